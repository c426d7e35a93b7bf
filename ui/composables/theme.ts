// Theme colours, the dark flag and the root font size: everything that changes the look at once.
import Aura from '@primeuix/themes/aura'
import { definePreset, palette, Theme, $dt, type ColorScale } from '@primeuix/themes'
import { useDark, useLocalStorage } from '@vueuse/core'
import { markRaw } from 'vue'
import { AppearanceMode, DEFAULT_ACCENT, DEFAULT_SURFACE, FontSize } from '~/utils/enums'
import { componentTokens, darkTextTokens, lightTextTokens } from '~/utils/theme-tokens'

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

// The studio's preset for an accent and a surface colour: Aura with the shades of both colours.
// It is kept out of Vue's reactivity: PrimeVue holds the theme in its reactive configuration and
// watches that deeply, which would otherwise walk and wrap the whole preset on every change.
export function studioPreset(accent: string, surface: string) {
  // A colour (not a token reference) always gives a scale of shades.
  const surfacePalette = { ...(palette(surface) as ColorScale), 0: '#ffffff' }
  return markRaw(definePreset(Aura, {
    semantic: {
      primary: palette(accent),
      colorScheme: {
        light: {
          text: lightTextTokens,
          surface: surfacePalette,
          content: { background: '{surface.50}', borderColor: '{surface.100}' },
          formField: { borderColor: '{surface.100}' },
        },
        dark: {
          text: { ...darkTextTokens, color: '{surface.100}' },
          surface: surfacePalette,
        },
      },
    },
    components: componentTokens,
  }))
}

// The colours of the preset in use. A new preset makes PrimeVue rebuild every style sheet of the
// theme and of each shown component, so the same colours again change nothing.
let appliedColors = ''

// The preset of the stored colours, which the PrimeVue plugin starts with, so that the look the
// user left is the first one built.
export function storedPreset() {
  const accent = localStorage.getItem(THEME_KEYS.accent) ?? DEFAULT_ACCENT.color
  const surface = localStorage.getItem(THEME_KEYS.surface) ?? DEFAULT_SURFACE.color
  appliedColors = `${accent} ${surface}`
  return studioPreset(accent, surface)
}

export function applyThemeColors(accent: string, surface: string): void {
  const colors = `${accent} ${surface}`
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
