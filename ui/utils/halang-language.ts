// The block-script language for the script editor: its keywords, library namespaces, the
// tokenizer that colours it and the light and dark colour themes.

export const HALANG_ID = 'halang'
export const LIGHT_THEME = 'hlng-theme'
export const DARK_THEME = 'hlng-theme-dark'

export const HALANG_KEYWORDS = ['fn', 'if', 'else', 'return', 'while', 'or', 'and', 'break', 'true', 'false', 'xor', 'shl', 'shr', 'extern']

// Library namespaces and their tokens, in the order the tokenizer tries them.
export const HALANG_NAMESPACES: ReadonlyArray<readonly [string, string]> = [
  ['std', 'stdlib'], ['math', 'mathlib'], ['str', 'strlib'], ['time', 'timelib'], ['http', 'httplib'],
  ['input', 'inputlib'], ['output', 'outputlib'], ['callback', 'callbacklib'], ['config', 'configlib'],
  ['state', 'statelib'], ['array', 'arraylib'], ['json', 'jsonlib'], ['map', 'maplib'],
  ['register', 'registerlib'], ['schedule', 'schedulelib'], ['operation_mode', 'operlib'],
]

// A Monarch tokenizer: at each position the first rule of the state that matches wins.
export const halangTokenizer = {
  keywords: HALANG_KEYWORDS,
  tokenizer: {
    root: [
      ...HALANG_NAMESPACES.map(([ns, token]) => [new RegExp(`${ns}::\\w+`), token]),
      [/\/\/.*$/, 'comment'],
      [/"""/, 'string', '@rawstring'],
      [/"([^"\\]|\\.)*$/, 'string.invalid'],
      [/"/, 'string', '@string'],
      [/\d+/, 'number'],
      [/[a-zA-Z_$][\w$]*/, { cases: { '@keywords': 'keyword', '@default': 'identifier' } }],
    ],
    string: [
      [/[^\\"]+/, 'string'],
      [/\\./, 'string.escape'],
      [/"/, 'string', '@pop'],
    ],
    rawstring: [
      [/"""/, 'string', '@pop'],
      [/./, 'string'],
    ],
  },
}

interface ThemeRule { token: string; foreground?: string; fontStyle?: string }

function rules(comment: string): ThemeRule[] {
  return [
    { token: 'keyword', foreground: 'a855f7', fontStyle: 'medium' },
    ...HALANG_NAMESPACES.map(([, token]) => ({ token, foreground: '0ea5e9' })),
    { token: 'number', foreground: '16a34a' },
    { token: 'string', foreground: 'CE9178' },
    { token: 'comment', foreground: comment, fontStyle: 'italic' },
  ]
}

export const halangThemes = {
  [LIGHT_THEME]: { base: 'vs' as const, inherit: true, rules: rules('bbbbbb'), colors: { 'editor.background': '#fcfcfc' } },
  [DARK_THEME]: { base: 'vs-dark' as const, inherit: true, rules: rules('52525b'), colors: { 'editor.background': '#09090b' } },
}

export const FONT_MIN = 8
export const FONT_MAX = 32
export const FONT_START = 14

// The font size after a key press with Ctrl or Meta held; null when the key is not a zoom key.
export function zoomed(size: number, key: string): number | null {
  if (key === '+' || key === '=') return Math.min(size + 1, FONT_MAX)
  if (key === '-') return Math.max(size - 1, FONT_MIN)
  return null
}
