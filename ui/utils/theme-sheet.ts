// The style sheet of the theme as the first page shows it, made at build time: the preset's
// variables and the styles of the components the sign-in page shows, for the default colours, in
// the order and with the texts PrimeVue's styled mode writes them into the document when it makes
// them itself (its style loaders give their text back when there is no document). The interface
// tells PrimeVue that these styles are loaded (see utils/studio-theme.ts).
import { Theme } from '@primeuix/themes'
import BaseStyle from '@primevue/core/base/style'
import BaseIconStyle from '@primevue/icons/baseicon/style'
import ButtonStyle from 'primevue/button/style'
import RippleStyle from 'primevue/ripple/style'
import SelectStyle from 'primevue/select/style'
import ToastStyle from 'primevue/toast/style'
import { DEFAULT_ACCENT, DEFAULT_SURFACE } from './enums'
import { studioPreset, THEME_OPTIONS } from './studio-preset'

type Loaded = { css?: { value: string } }
type Style = {
  name: string
  load: (css: unknown, options: { name: string }) => Loaded
  loadCSS: () => Loaded
  loadStyle: (options: { name: string }, style: unknown) => Loaded
}
type ThemeParts = { css?: string, style?: unknown }

// The components and the directive of the sign-in page and its layout, in the order they are
// first made there.
const COMPONENTS = [RippleStyle, SelectStyle, ButtonStyle, ToastStyle] as unknown as Style[]
const DIRECTIVES = new Set<unknown>([RippleStyle])

export type ThemeSheet = {
  css: string
  // Names as PrimeVue's registry of theme styles and its registry of core styles know them.
  themeNames: string[]
  coreNames: string[]
}

export function themeSheet(): ThemeSheet {
  Theme.setTheme({ preset: studioPreset(DEFAULT_ACCENT.color, DEFAULT_SURFACE.color), options: THEME_OPTIONS })
  const base = BaseStyle as unknown as Style & { getCommonTheme: () => Record<string, ThemeParts>, getLayerOrderThemeCSS: () => string }
  const texts: string[] = []
  // Each text was a style sheet of its own: one that ends in a statement without its semicolon
  // (the layer order) gets it, so that it still ends where the next begins.
  const add = (loaded: Loaded) => {
    const text = loaded.css?.value
    if (text) texts.push(/[;}]\s*$/.test(text) ? text : text + ';')
  }
  add(base.load(base.getLayerOrderThemeCSS(), { name: 'layer-order' }))
  const common = base.getCommonTheme()
  for (const part of ['primitive', 'semantic', 'global']) add(base.load(common[part]?.css, { name: `${part}-variables` }))
  add(base.loadStyle({ name: 'global-style' }, common.style))
  add((BaseIconStyle as unknown as Style).loadCSS())
  add(base.loadCSS())
  for (const style of COMPONENTS) add(style.loadCSS())
  for (const style of COMPONENTS) {
    const s = style as Style & { getComponentTheme: () => ThemeParts, getDirectiveTheme: () => ThemeParts }
    const parts = (DIRECTIVES.has(style) ? s.getDirectiveTheme() : s.getComponentTheme()) ?? {}
    add(s.load(parts.css, { name: `${s.name}-variables` }))
    add(s.loadStyle({ name: `${s.name}-style` }, parts.style))
  }
  return {
    css: texts.join('\n'),
    themeNames: ['layer-order', 'common', ...COMPONENTS.map((s) => s.name)],
    coreNames: ['base', (BaseIconStyle as unknown as Style).name, ...COMPONENTS.map((s) => s.name)],
  }
}
