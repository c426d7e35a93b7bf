import { defineNuxtConfig } from 'nuxt/config'
import Aura from '@primeuix/themes/aura'
import { definePreset } from '@primeuix/themes'
import { componentTokens, lightTextTokens } from './utils/theme-tokens'

// The studio's theme: Aura with the sky palette as primary and slate as surface in both schemes.
const HalvanePreset = definePreset(Aura, {
  semantic: {
    primary: {
      50: '{sky.50}', 100: '{sky.100}', 200: '{sky.200}', 300: '{sky.300}', 400: '{sky.400}',
      500: '{sky.500}', 600: '{sky.600}', 700: '{sky.700}', 800: '{sky.800}', 900: '{sky.900}', 950: '{sky.950}',
    },
    colorScheme: {
      light: { text: lightTextTokens, surface: { 0: '#ffffff', 50: '{slate.50}', 100: '{slate.100}', 200: '{slate.200}', 300: '{slate.300}', 400: '{slate.400}', 500: '{slate.500}', 600: '{slate.600}', 700: '{slate.700}', 800: '{slate.800}', 900: '{slate.900}', 950: '{slate.950}' } },
      dark: { surface: { 0: '#ffffff', 50: '{slate.50}', 100: '{slate.100}', 200: '{slate.200}', 300: '{slate.300}', 400: '{slate.400}', 500: '{slate.500}', 600: '{slate.600}', 700: '{slate.700}', 800: '{slate.800}', 900: '{slate.900}', 950: '{slate.950}' } },
    },
  },
  components: componentTokens,
})

// The CMake build points these at the build directory, so the source tree stays clean and two
// build directories never share generated files.
const buildDir = process.env.HALVANE_UI_BUILD_DIR || '.nuxt'
const outputDir = process.env.HALVANE_UI_OUTPUT_DIR || '.output'

export default defineNuxtConfig({
  // A single-page build: the studio serves the generated files from inside the executable.
  ssr: false,
  telemetry: false,
  devtools: { enabled: false },
  compatibilityDate: '2025-07-01',
  buildDir,
  app: {
    baseURL: '/',
    buildAssetsDir: '/assets/',
    head: {
      meta: [{ name: 'viewport', content: 'width=device-width, initial-scale=1' }],
    },
  },
  runtimeConfig: {
    public: { versionTag: '0.5.5' },
  },
  css: ['~/assets/main.css'],
  modules: ['@primevue/nuxt-module'],
  primevue: {
    options: {
      pt: {
        dialog: { title: { class: 'page-title' } },
        message: { text: { style: 'font-size: 0.875rem' } },
        column: { columnTitle: { style: 'font-weight: 500' } },
        tabpanel: { headerTitle: { class: 'display-face' } },
        tag: { root: { style: 'font-weight: 600' } },
      },
      theme: {
        preset: HalvanePreset,
        options: {
          darkModeSelector: '.dark',
          cssLayer: { name: 'primevue', order: 'tailwind-base, primevue, tailwind-utilities' },
        },
      },
    },
  },
  nitro: {
    preset: 'static',
    output: { dir: outputDir },
  },
  vite: {
    build: { assetsInlineLimit: 0 },
  },
})
