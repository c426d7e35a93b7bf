// The studio's preset for an accent and a surface colour, and the theme options PrimeVue is given:
// shared by the interface and by the build, which makes the style sheet of the default colours
// from them (see utils/theme-sheet.ts), so this module imports nothing through the app's aliases.
import Aura from '@primeuix/themes/aura'
import { definePreset, palette, type ColorScale } from '@primeuix/themes'
import { markRaw } from 'vue'
import { componentTokens, darkTextTokens, lightPrimaryTokens, lightTextTokens } from './theme-tokens'

// The page documents' link to the theme's style sheet of the default colours.
export const THEME_SHEET_ID = 'studio-theme'

export const THEME_OPTIONS = {
  darkModeSelector: '.dark',
  cssLayer: { name: 'primevue', order: 'tailwind-base, primevue, tailwind-utilities' },
}

// Aura with the shades of both colours. The preset is kept out of Vue's reactivity: PrimeVue holds
// the theme in its reactive configuration and watches that deeply, which would otherwise walk and
// wrap the whole preset on every change.
export function studioPreset(accent: string, surface: string) {
  // A colour (not a token reference) always gives a scale of shades.
  const surfacePalette = { ...(palette(surface) as ColorScale), 0: '#ffffff' }
  return markRaw(definePreset(Aura, {
    semantic: {
      primary: palette(accent),
      colorScheme: {
        light: {
          primary: lightPrimaryTokens,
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
