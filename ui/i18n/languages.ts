// The interface's languages and how the current one is chosen. English, the fallback of every
// text, is part of the interface's code; the other message files are loaded when first chosen.
import en from './locales/en.json'

export const LANGUAGES = ['en', 'pl', 'de'] as const
export type Language = (typeof LANGUAGES)[number]

export const FALLBACK_LANGUAGE: Language = 'en'

export const messages = { en }

const loaders: Record<Exclude<Language, 'en'>, () => Promise<{ default: object }>> = {
  de: () => import('./locales/de.json'),
  pl: () => import('./locales/pl.json'),
}

// What a change of language needs of vue-i18n's composer.
interface Composer {
  readonly availableLocales: readonly string[]
  locale: { value: string }
  setLocaleMessage(locale: string, message: never): void
}

// The texts of a language, loaded once.
export async function loadLanguage(i18n: Composer, lang: Language): Promise<void> {
  if (lang === 'en' || i18n.availableLocales.includes(lang)) return
  i18n.setLocaleMessage(lang, (await loaders[lang]()).default as never)
}

let chosen = 0

// Makes `lang` the interface's language once its texts are there; of several changes under way
// the last one asked for wins.
export async function setLanguage(i18n: Composer, lang: Language): Promise<void> {
  const mine = ++chosen
  await loadLanguage(i18n, lang)
  if (mine === chosen) i18n.locale.value = lang
}

// Shown in the settings page's language list, in this order.
export const languageChoices: ReadonlyArray<{ code: Language; name: string }> = [
  { code: 'de', name: 'Deutsch' },
  { code: 'en', name: 'English' },
  { code: 'pl', name: 'Polski' },
]

export function isLanguage(code: unknown): code is Language {
  return typeof code === 'string' && (LANGUAGES as readonly string[]).includes(code)
}

// The part of a webview language tag before the first "-": "pl-PL" gives "pl".
export function languagePart(tag: string | undefined | null): string {
  return (tag ?? '').split('-')[0]!.toLowerCase()
}

// The first of the webview's preferred languages that the interface has, else English.
export function detectLanguage(preferred: ReadonlyArray<string>): Language {
  for (const tag of preferred) {
    const part = languagePart(tag)
    if (isLanguage(part)) return part
  }
  return FALLBACK_LANGUAGE
}

// What the layouts take from the webview's language: only English or Polish.
export function layoutLanguage(tag: string | undefined | null): Language | null {
  const part = languagePart(tag)
  return part === 'en' || part === 'pl' ? part : null
}
