// The studio's theme as the PrimeVue plugin takes it: the client's plugin imports it, so that it
// is part of the interface's code rather than of every page document's inline configuration.
import Aura from '@primeuix/themes/aura'
import { definePreset } from '@primeuix/themes'
import { componentTokens, darkTextTokens, lightTextTokens } from './theme-tokens'

// The studio's theme: Aura with the sky palette as primary and slate as surface in both schemes.
const HalvanePreset = definePreset(Aura, {
  semantic: {
    primary: {
      50: '{sky.50}', 100: '{sky.100}', 200: '{sky.200}', 300: '{sky.300}', 400: '{sky.400}',
      500: '{sky.500}', 600: '{sky.600}', 700: '{sky.700}', 800: '{sky.800}', 900: '{sky.900}', 950: '{sky.950}',
    },
    colorScheme: {
      light: { text: lightTextTokens, surface: { 0: '#ffffff', 50: '{slate.50}', 100: '{slate.100}', 200: '{slate.200}', 300: '{slate.300}', 400: '{slate.400}', 500: '{slate.500}', 600: '{slate.600}', 700: '{slate.700}', 800: '{slate.800}', 900: '{slate.900}', 950: '{slate.950}' } },
      dark: { text: darkTextTokens, surface: { 0: '#ffffff', 50: '{slate.50}', 100: '{slate.100}', 200: '{slate.200}', 300: '{slate.300}', 400: '{slate.400}', 500: '{slate.500}', 600: '{slate.600}', 700: '{slate.700}', 800: '{slate.800}', 900: '{slate.900}', 950: '{slate.950}' } },
    },
  },
  components: componentTokens,
})

export default {
  preset: HalvanePreset,
  options: {
    darkModeSelector: '.dark',
    cssLayer: { name: 'primevue', order: 'tailwind-base, primevue, tailwind-utilities' },
  },
}
