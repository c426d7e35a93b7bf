// The interface's languages and how the current one is chosen.
import en from './locales/en.json'
import de from './locales/de.json'
import pl from './locales/pl.json'

export const LANGUAGES = ['en', 'pl', 'de'] as const
export type Language = (typeof LANGUAGES)[number]

export const FALLBACK_LANGUAGE: Language = 'en'

export const messages = { en, de, pl }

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
