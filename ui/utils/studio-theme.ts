// The studio's theme as the PrimeVue plugin takes it: the client's plugin imports it, so that it
// is part of the interface's code rather than of every page document's inline configuration. The
// preset is the one of the stored colours (see composables/theme.ts).
import { Theme, ThemeUtils } from '@primeuix/themes'
import Base from '@primevue/core/base'
import { storedColorsAreDefault, storedPreset } from '~/composables/theme'
import { THEME_OPTIONS, THEME_SHEET_ID } from '~/utils/studio-preset'

type Registry = { isStyleNameLoaded: (name: string) => boolean }

// PrimeVue builds the theme's style sheets when a component is first made, unless its registry
// says they are loaded. The page document's theme sheet (utils/theme-sheet.ts) holds those of
// the sign-in page for the default colours: its theme styles count as loaded while the theme in
// use is the one of those colours that the start made, its core styles (which no colour changes)
// always. Any other colours, set at start or later, make every style sheet as before, written
// after the document's.
function takeThemeSheet(preset: object) {
  const link = document.getElementById(THEME_SHEET_ID)
  if (!link) return
  const names = (attribute: string) => new Set((link.getAttribute(attribute) ?? '').split(' ').filter(Boolean))
  const themeNames = names('data-theme-names')
  const coreNames = names('data-core-names')
  const loaded = (registry: Registry, held: (name: string) => boolean) => {
    const own = registry.isStyleNameLoaded.bind(registry)
    registry.isStyleNameLoaded = (name: string) => own(name) || held(name)
  }
  if (storedColorsAreDefault()) loaded(Theme as Registry, (name) => Theme.getPreset() === preset && themeNames.has(name))
  loaded(Base as Registry, (name) => coreNames.has(name))
}

// PrimeVue empties its registry of core styles each time a component or a directive is made, so
// the next one writes the base style's text (and a directive's own) into the document again,
// unchanged; each such write restyles and repaints the whole window. No colour changes a core
// style, so a name once loaded stays loaded.
function coreStylesKept() {
  (Base as { clearLoadedStyleNames: () => void }).clearLoadedStyleNames = () => {}
}

// The theme's tokens (every token of the preset with its resolution, wanted only when a token's
// value is asked for) are made when first read instead of with each preset.
function tokensWhenRead() {
  const utils = ThemeUtils as unknown as { createTokens: (...args: unknown[]) => Record<string, unknown> }
  const create = utils.createTokens.bind(utils)
  utils.createTokens = (...args: unknown[]) => {
    let tokens: Record<string, unknown> | undefined
    const made = () => (tokens ??= create(...args))
    return new Proxy({}, {
      get: (_, key) => Reflect.get(made(), key),
      has: (_, key) => Reflect.has(made(), key),
      ownKeys: () => Reflect.ownKeys(made()),
      getOwnPropertyDescriptor: (_, key) => Reflect.getOwnPropertyDescriptor(made(), key),
    })
  }
}

tokensWhenRead()
coreStylesKept()
const preset = storedPreset()
takeThemeSheet(preset)

export default { preset, options: THEME_OPTIONS }
