import { describe, expect, it } from 'vitest'
import en from '~/i18n/locales/en.json'
import de from '~/i18n/locales/de.json'
import pl from '~/i18n/locales/pl.json'

type Tree = { [key: string]: string | Tree }

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === 'string') out.set(prefix + k, v)
    else for (const [kk, vv] of flatten(v, `${prefix}${k}.`)) out.set(kk, vv)
  }
  return out
}

// Names and loan words that stay as they are in every language.
const SAME_IN_ALL = new Set(['OK', 'Online', 'Offline', 'Cloud', 'Halang', 'HBus', 'IAAM', 'DHCP', 'Token', 'Firmware', 'Name', 'Version', 'Alias', 'Register', 'Block', 'Code', 'Min', 'Max'])
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

const english = flatten(en as Tree)
const others = { de: flatten(de as Tree), pl: flatten(pl as Tree) }

describe('message table', () => {
  it.each(Object.entries(others))('%s has exactly the keys of English', (_lang, texts) => {
    expect([...texts.keys()].sort()).toEqual([...english.keys()].sort())
  })

  it.each(Object.entries(others))('%s texts carry the placeholders of English and are translated', (_lang, texts) => {
    const problems: string[] = []
    for (const [key, text] of texts) {
      const source = english.get(key)!
      const missing = placeholders(source).filter((p) => !placeholders(text).includes(p))
      if (missing.length) problems.push(`${key}: missing {${missing.join('}, {')}}`)
      if (text === source && !SAME_IN_ALL.has(text)) problems.push(`${key}: copy of the English text`)
      if (text.trim() === '') problems.push(`${key}: empty`)
    }
    expect(problems).toEqual([])
  })

  it('no text uses the message syntax beyond named placeholders', () => {
    for (const texts of [english, others.de, others.pl]) {
      for (const [key, text] of texts) {
        const outside = text.replace(/\{\w+\}/g, '')
        expect(outside, key).not.toMatch(/[{}@$|]/)
      }
    }
  })

  it('keeps the quoted texts of the shell', () => {
    expect(others.de.get('connection_lost.title')).toBe('Verbindung verloren')
    expect(others.pl.get('connection_lost.details')).toBe('Nawiązywanie połączenia, proszę czekać...')
    expect(others.de.get('error_page.back')).toBe('Zurück zur Startseite')
    expect(others.pl.get('rest.instance.9')).toBe('Generic')
    expect(english.get('login.secure_conn')).toBe('Secure connection • End-to-end encryption')
    for (const texts of [english, others.de, others.pl]) {
      expect(texts.get('rest.instance.4')).toBe('Halang')
      expect(texts.get('rest.instance.7')).toBe('HBus')
    }
  })
})
