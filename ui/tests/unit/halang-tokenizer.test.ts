// The block-script tokenizer as Monaco runs it: each script of the table is split into runs of
// [text, token] per line ('' for text without a token; Monaco joins neighbouring runs of one token).
import { describe, expect, it } from 'vitest'
import * as monaco from 'monaco-editor/editor/editor.api'
import { HALANG_ID, HALANG_NAMESPACES, halangTokenizer } from '~/utils/halang-language'

monaco.languages.register({ id: HALANG_ID })
monaco.languages.setMonarchTokensProvider(HALANG_ID, halangTokenizer as unknown as monaco.languages.IMonarchLanguage)

type Run = [string, string]

function runs(script: string): Run[][] {
  const lines = script.split('\n')
  return monaco.editor.tokenize(script, HALANG_ID).map((tokens, n) => tokens.map((token, i) => {
    const end = tokens[i + 1]?.offset ?? lines[n]!.length
    const type = token.type.replace(/\.halang$/, '')
    return [lines[n]!.slice(token.offset, end), type === 'source' ? '' : type] as Run
  }))
}

const id = (text: string): Run => [text, 'identifier']
const kw = (text: string): Run => [text, 'keyword']
const num = (text: string): Run => [text, 'number']
const str = (text: string): Run => [text, 'string']
const none = (text: string): Run => [text, '']

describe('block-script tokenizer', () => {
  it.each<[string, string, Run[][]]>([
    ['a library name', 'std::print(x)', [[['std::print', 'stdlib'], none('('), id('x'), none(')')]]],
    ['a namespace without "::" and a word', 'std x std::', [[id('std'), none(' '), id('x'), none(' '), id('std'), none('::')]]],
    ['a word that ends in a namespace', 'mystd::print', [[id('mystd'), none('::'), id('print')]]],
    ['namespaces outside the library', 'var::is_bool(base64::encode(s))',
      [[id('var'), none('::'), id('is_bool'), none('('), id('base64'), none('::'), id('encode'), none('('), id('s'), none('))')]]],
    ['a line comment after code', 'x = 1 // set "x"', [[id('x'), none(' = '), num('1'), none(' '), ['// set "x"', 'comment']]]],
    ['a block comment is no comment', '/* off */', [[none('/* '), id('off'), none(' */')]]],
    ['hexadecimal, fraction, exponent and minus', '0x1F 3.25 -5 1e3',
      [[num('0'), id('x1F'), none(' '), num('3'), none('.'), num('25'), none(' -'), num('5'), none(' '), num('1'), id('e3')]]],
    ['an unterminated string', 'let s = "open \\" end', [[id('let'), none(' '), id('s'), none(' = '), ['"open \\" end', 'string.invalid']]]],
    ['an escaped quote does not end a string', '"a\\"b" + 1', [[str('"a'), ['\\"', 'string.escape'], str('b"'), none(' + '), num('1')]]],
    ['slashes inside a string', '"a // b"', [[str('"a // b"')]]],
    ['an empty string', 'f("")', [[id('f'), none('('), str('""'), none(')')]]],
    ['a triple-quoted string over lines', 'x = """one\ntwo " three\nend""" y',
      [[id('x'), none(' = '), str('"""one')], [str('two " three')], [str('end"""'), none(' '), id('y')]]],
    ['keywords and longer words', 'true false and or xor shl shr extern fn iffy trueish fn_x $v2',
      [[kw('true'), none(' '), kw('false'), none(' '), kw('and'), none(' '), kw('or'), none(' '), kw('xor'), none(' '), kw('shl'), none(' '),
        kw('shr'), none(' '), kw('extern'), none(' '), kw('fn'), none(' '), id('iffy'), none(' '), id('trueish'), none(' '), id('fn_x'),
        none(' '), id('$v2')]]],
    ['a function', 'fn main() {\n  if a { return 2 } else { break }\n}',
      [[kw('fn'), none(' '), id('main'), none('() {')],
        [none('  '), kw('if'), none(' '), id('a'), none(' { '), kw('return'), none(' '), num('2'), none(' } '), kw('else'), none(' { '), kw('break'), none(' }')],
        [none('}')]]],
  ])('%s', (_name, script, expected) => {
    expect(runs(script)).toEqual(expected)
  })

  it('gives each library namespace its own token', () => {
    for (const [ns, token] of HALANG_NAMESPACES) expect(runs(`${ns}::f_1`)).toEqual([[[`${ns}::f_1`, token]]])
  })
})
