import { describe, expect, it, vi } from 'vitest'
import { createI18n } from 'vue-i18n'
import en from '~/i18n/locales/en.json'
import de from '~/i18n/locales/de.json'
import pl from '~/i18n/locales/pl.json'
import { isUnauthorizedError, problemTexts, showCommandError } from '~/utils/errors'
import { detectLanguage, layoutLanguage } from '~/i18n/languages'

function translator(locale: 'en' | 'de' | 'pl') {
  const i18n = createI18n({ legacy: false, locale, fallbackLocale: 'en', messages: { en, de, pl }, missingWarn: false, fallbackWarn: false })
  return (key: string, values?: Record<string, unknown>) => i18n.global.t(key, values ?? {})
}

const t = translator('en')

describe('problem texts', () => {
  it.each([
    [{ instance: 1, code: 1, status: 401 }, 'Authentication', 'Incorrect credentials'],
    [{ instance: 3, status: 404 }, 'Endpoint', 'Not Found'],
    [{ instance: 3, code: 0, status: 404 }, 'Endpoint', 'Not Found'],
    [{ instance: 6, code: 12, status: 500 }, 'KV store', 'MBed error occurred 12'],
    [{ instance: 9, code: -5, status: 400 }, 'Error', 'Could not decode the request body'],
    [{ instance: 2, status: 409 }, 'Token', 'rest.status.409'],
  ])('%j gives %s / %s', (problem, title, detail) => {
    expect(problemTexts(problem, t)).toEqual({ title, detail, status: problem.status })
  })

  it('falls back to English for a language without the text', () => {
    const de = translator('de')
    expect(problemTexts({ instance: 1, code: 1, status: 401 }, de)).toEqual({
      title: 'Authentifizierung', detail: 'Falsche Zugangsdaten', status: 401,
    })
    expect(de('no.such.key')).toBe('no.such.key')
  })
})

describe('error values', () => {
  it('only problems with status 401 are unauthorized', () => {
    expect(isUnauthorizedError({ kind: 'problem', message: { status: 401, instance: 1 } })).toBe(true)
    expect(isUnauthorizedError({ kind: 'other', message: { status: 401 } })).toBe(false)
    expect(isUnauthorizedError({ kind: 'problem', message: null })).toBe(false)
    expect(isUnauthorizedError('401')).toBe(false)
  })

  it.each([
    [{ kind: 'problem', message: { instance: 1, code: 2, status: 403 } }, 'Authentication', 'Access denied'],
    [{ kind: 'other', message: 'session not initialized' }, 'Error', 'session not initialized'],
    [{ kind: 'other', message: { a: 1 } }, 'Error', '{"a":1}'],
    ['invalid args `mode` for command `settings_update_mode`', 'Error', 'invalid args `mode` for command `settings_update_mode`'],
  ])('%j is shown as one error notice', (value, summary, detail) => {
    const toast = { add: vi.fn() }
    showCommandError(value, toast, t)
    expect(toast.add).toHaveBeenCalledExactlyOnceWith({ severity: 'error', summary, detail, life: 4000 })
  })
})

describe('language choice', () => {
  it('start takes the first preferred language the interface has', () => {
    expect(detectLanguage(['fr-FR', 'de-AT', 'en'])).toBe('de')
    expect(detectLanguage(['fr'])).toBe('en')
  })

  it('layouts take only English or Polish from the webview', () => {
    expect(layoutLanguage('pl-PL')).toBe('pl')
    expect(layoutLanguage('de-DE')).toBeNull()
    expect(layoutLanguage('en')).toBe('en')
  })
})
