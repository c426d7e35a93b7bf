// Theme colours, the dark flag and the root font size: everything that changes the look at once.
import { Theme, $dt } from '@primeuix/themes'
import { useDark, useLocalStorage } from '@vueuse/core'
import { AppearanceMode, DEFAULT_ACCENT, DEFAULT_SURFACE, FontSize } from '~/utils/enums'
import { studioPreset } from '~/utils/studio-preset'

export const THEME_KEYS = {
  accent: 'theme-accent',
  surface: 'theme-surface',
  accentId: 'theme-accent-id',
  surfaceId: 'theme-surface-id',
} as const

export function useThemeStore() {
  return {
    accent: useLocalStorage(THEME_KEYS.accent, DEFAULT_ACCENT.color),
    surface: useLocalStorage(THEME_KEYS.surface, DEFAULT_SURFACE.color),
    accentId: useLocalStorage<string>(THEME_KEYS.accentId, DEFAULT_ACCENT.id),
    surfaceId: useLocalStorage<string>(THEME_KEYS.surfaceId, DEFAULT_SURFACE.id),
  }
}

// The colours of the preset in use. A new preset makes PrimeVue rebuild every style sheet of the
// theme and of each shown component, so the same colours again change nothing.
let appliedColors = ''
const colorsOf = (accent: string, surface: string) => `${accent} ${surface}`

// The preset of the stored colours, which the PrimeVue plugin starts with, so that the look the
// user left is the first one built.
export function storedPreset() {
  const accent = localStorage.getItem(THEME_KEYS.accent) ?? DEFAULT_ACCENT.color
  const surface = localStorage.getItem(THEME_KEYS.surface) ?? DEFAULT_SURFACE.color
  appliedColors = colorsOf(accent, surface)
  return studioPreset(accent, surface)
}

// Whether the stored colours are the default ones, of which the build made the theme's style sheet.
export function storedColorsAreDefault(): boolean {
  return appliedColors === colorsOf(DEFAULT_ACCENT.color, DEFAULT_SURFACE.color)
}

export function applyThemeColors(accent: string, surface: string): void {
  const colors = colorsOf(accent, surface)
  if (colors === appliedColors) return
  appliedColors = colors
  Theme.setPreset(studioPreset(accent, surface))
}

// The current primary colour as the theme resolves it (used by tests and by swatches).
export function primaryColor(): string {
  return String($dt('primary.500').value ?? '')
}

let dark: ReturnType<typeof useDark> | null = null

// The dark flag: the class "dark" on the root element, remembered under "vueuse-color-scheme".
export function useDarkFlag() {
  if (!dark) dark = useDark({ selector: 'html', attribute: 'class', valueDark: 'dark', valueLight: '' })
  return dark
}

function systemPrefersDark(): boolean {
  return typeof window !== 'undefined' && !!window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches
}

// Sets the shared appearance mode and the dark flag to match it.
export function applyAppearanceMode(mode: AppearanceMode): void {
  useAppearanceMode().value = mode
  const flag = useDarkFlag()
  if (mode === AppearanceMode.Dark) flag.value = true
  else if (mode === AppearanceMode.Light) flag.value = false
  else flag.value = systemPrefersDark()
}

export function isAppearanceMode(value: unknown): value is AppearanceMode {
  return value === AppearanceMode.Light || value === AppearanceMode.Dark || value === AppearanceMode.System
}

export function applyFontSize(size: string): void {
  document.documentElement.style.fontSize = size
}

export const fontSizes: ReadonlyArray<{ value: FontSize; key: string }> = [
  { value: FontSize.VerySmall, key: 'settings.fonts.very_small' },
  { value: FontSize.Small, key: 'settings.fonts.small' },
  { value: FontSize.Medium, key: 'settings.fonts.medium' },
  { value: FontSize.Large, key: 'settings.fonts.large' },
  { value: FontSize.VeryLarge, key: 'settings.fonts.very_large' },
]
