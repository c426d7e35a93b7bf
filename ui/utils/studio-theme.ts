// The studio's theme as the PrimeVue plugin takes it: the client's plugin imports it, so that it
// is part of the interface's code rather than of every page document's inline configuration. The
// preset is the one of the stored theme colours (see composables/theme.ts).
import { storedPreset } from '~/composables/theme'

export default {
  preset: storedPreset(),
  options: {
    darkModeSelector: '.dark',
    cssLayer: { name: 'primevue', order: 'tailwind-base, primevue, tailwind-utilities' },
  },
}
