// Enumerations of the interface; those shared with the core are declared from its records in
// types/generated.ts, with exactly the values the commands send and receive.
export {
  Appearance as AppearanceMode,
  CommandType,
  FirmwareGroup,
  LogicBlockDescriptorVariableType,
  LogicBlockDescriptorVariableValidationType,
  LogicBlockIOType,
  LogicBlockType,
  ScheduleSubtype,
} from '../types/generated'

export enum FontSize {
  VerySmall = '10px',
  Small = '12px',
  Medium = '14px',
  Large = '16px',
  VeryLarge = '18px',
}

export enum ErrorDialogIcon {
  Face = 0,
  Stop = 1,
}

export enum BlockIoDirection {
  Input = 'input',
  Output = 'output',
}

export enum ScheduleSubtypeNumber {
  Climate = 0,
  OnOff = 1,
}

export const scheduleSubtypeNumber: Readonly<Record<string, number>> = Object.freeze({
  CLIMATE: ScheduleSubtypeNumber.Climate,
  ON_OFF: ScheduleSubtypeNumber.OnOff,
})

// Theme colours that the settings page offers, in the order shown.
export enum AccentColor {
  Orange = 'orange',
  Pink = 'pink',
  Indigo = 'indigo',
  Violet = 'violet',
  Sky = 'sky',
  Emerald = 'emerald',
  Fuchsia = 'fuchsia',
}

export enum SurfaceColor {
  Slate = 'slate',
  Navy = 'navy',
  Gray = 'gray',
  Zinc = 'zinc',
  Neutral = 'neutral',
  Stone = 'stone',
}

export const accentColors: ReadonlyArray<{ id: AccentColor; color: string }> = [
  { id: AccentColor.Orange, color: '#f97316' },
  { id: AccentColor.Pink, color: '#ec4899' },
  { id: AccentColor.Indigo, color: '#6366f1' },
  { id: AccentColor.Violet, color: '#8b5cf6' },
  { id: AccentColor.Sky, color: '#0ea5e9' },
  { id: AccentColor.Emerald, color: '#10b981' },
  { id: AccentColor.Fuchsia, color: '#d946ef' },
]

export const surfaceColors: ReadonlyArray<{ id: SurfaceColor; color: string }> = [
  { id: SurfaceColor.Slate, color: '#64748b' },
  { id: SurfaceColor.Navy, color: '#546b8c' },
  { id: SurfaceColor.Gray, color: '#6b7280' },
  { id: SurfaceColor.Zinc, color: '#71717a' },
  { id: SurfaceColor.Neutral, color: '#737373' },
  { id: SurfaceColor.Stone, color: '#78716c' },
]

export const DEFAULT_ACCENT = { id: AccentColor.Sky, color: '#0ea5e9' }
export const DEFAULT_SURFACE = { id: SurfaceColor.Slate, color: '#64748b' }
