import { describe, expect, it } from 'vitest'
import {
  buildLocales, codeForCore, defaultDescriptor, exportFileName, exportText, importDescriptor, leftPaneWidth, listForm, newRule,
  rightPaneWidth, ruleText, splitValues, upsert, type EditBlock,
} from '~/utils/beditor'
import { zoomed } from '~/utils/halang-language'
import { LogicBlockDescriptorVariableValidationType as RuleType, LogicBlockIOType, LogicBlockType } from '~/utils/enums'

const block = (change: Partial<EditBlock>): EditBlock => ({ ...defaultDescriptor(), ...change })
const io = (id: string) => ({ id, name: id, type: 'NUMBER', abbrev: id, description: '', default: '0', unit: '', min: '', max: '', required: false }) as EditBlock['inputs'][0]

describe('the working descriptor', () => {
  it('starts with its keys in order and an empty identity name', () => {
    expect(Object.keys(defaultDescriptor())).toEqual(['id', 'name', 'group', 'description', 'inputs', 'outputs', 'config', 'state', 'ioRegisterFilters', 'local'])
    expect(defaultDescriptor().id).toEqual({ provider: 'hlvn', name: '', version: 1 })
  })

  it.each([
    ['registers of a process block', block({ group: LogicBlockType.Process, ioType: LogicBlockIOType.Register }), 'registers', 'not_applicable'],
    ['registers without an I/O type', block({ group: LogicBlockType.Output }), 'registers', 'not_applicable'],
    ['registers of a constant', block({ group: LogicBlockType.Input, ioType: LogicBlockIOType.Constant }), 'registers', 'not_applicable'],
    ['registers of a register output', block({ group: LogicBlockType.Output, ioType: LogicBlockIOType.Register }), 'registers', 'empty'],
    ['inputs of an input block, even with entries', block({ inputs: [io('a')] }), 'inputs', 'not_applicable'],
    ['outputs of an output block', block({ group: LogicBlockType.Output, outputs: [io('a')] }), 'outputs', 'not_applicable'],
    ['outputs of an input block with one', block({ outputs: [io('a')] }), 'outputs', 'list'],
    ['configuration, always', block({ group: LogicBlockType.Process }), 'config', 'empty'],
  ] as const)('shows %s as %s', (_name, d, list, form) => {
    expect(listForm(d, list)).toBe(form)
  })

  it('replaces an opened entry where its id stands, appends a new one, and drops a save whose entry is gone', () => {
    const list = [io('a'), io('b')]
    upsert(list, io('c'), list[1]!)
    upsert(list, io('d'), null)
    upsert(list, io('e'), io('gone'))
    expect(list.map((e) => e.id)).toEqual(['a', 'c', 'd'])
  })
})

describe('files', () => {
  it.each([
    ['Heat Pump Control', 'heat_pump control.json'],
    ['Lamp', 'lamp.json'],
    ['', '.json'],
  ])('proposes %j as %j', (name, file) => {
    expect(exportFileName(name)).toBe(file)
  })

  it('exports every key but the identity, indented by two spaces', () => {
    const text = exportText(block({ name: 'Lamp', outputs: [io('q')] }))
    expect(JSON.parse(text)).not.toHaveProperty('id')
    expect(JSON.parse(text).outputs[0].id).toBe('q')
    expect(text.split('\n')[1]).toBe('  "name": "Lamp",')
  })

  it('imports any object with a fresh identity and fills the lists it lacks', () => {
    const d = importDescriptor('{"id": {"provider": "acme", "name": "x", "version": 7}, "name": "Lamp", "group": "output", "outputs": [{"id": "q"}]}')
    expect(d.id).toEqual({ provider: '', name: 'Lamp', version: 1 })
    expect(d.outputs).toEqual([{ id: 'q' }])
    expect([d.inputs, d.config, d.state, d.ioRegisterFilters]).toEqual([[], [], [], []])
  })

  it.each(['{"name": ', '[1, 2]', 'null', '"text"'])('refuses %j as an import', (text) => {
    expect(() => importDescriptor(text)).toThrow()
  })

  it('builds one locale of the current language from the entries in order', () => {
    const d = block({ description: 'Switches', outputs: [{ ...io('q'), name: 'Out', description: 'the lamp' }] })
    expect(buildLocales(d, 'de')).toEqual({
      de: { description: 'Switches', inputs: [], outputs: [{ id: 'q', name: 'Out', description: 'the lamp' }], config: [], state: [] },
    })
  })

  it('hands the core the script trimmed with one line feed', () => {
    expect(codeForCore('   ')).toBe('\n')
    expect(codeForCore('\n fn main() {}\n\n')).toBe('fn main() {}\n')
  })
})

describe('validation rules', () => {
  const config = [{ id: 'limit' }]
  it.each([
    ['a number', RuleType.Gte, '12', { rule: { type: 'gte', value: 12 } }],
    ['the leading number of a text', RuleType.Lt, '12abc', { rule: { type: 'lt', value: 12 } }],
    ['an exponent', RuleType.Eq, '1e3', { rule: { type: 'eq', value: 1000 } }],
    ['the id of a configuration entry', RuleType.Lte, 'limit', { rule: { type: 'lte', value: null, configId: 'limit' } }],
    ['an unknown id', RuleType.Lte, 'other', { invalid: true }],
    ['an empty value', RuleType.Gt, '', { invalid: true }],
    ['required', RuleType.Required, '', { rule: { type: 'required' } }],
  ])('adds %s', (_name, type, text, outcome) => {
    expect(newRule(type, text, config, [])).toEqual(outcome)
  })

  it('adds no second required rule', () => {
    expect(newRule(RuleType.Required, '', config, [{ type: RuleType.Required }])).toEqual({ skip: true })
  })

  it.each([
    [{ type: RuleType.Gte, value: 5 }, 'temp ≥ 5'],
    [{ type: RuleType.Neq, value: null, configId: 'limit' }, 'temp ≠ limit'],
    [{ type: RuleType.Required }, 'required'],
  ])('writes %j as %j', (rule, text) => {
    expect(ruleText(rule, 'temp', 'required')).toBe(text)
  })

  it('splits values at every comma without trimming', () => {
    expect(splitValues('a, b')).toEqual(['a', ' b'])
    expect(splitValues('')).toEqual([])
  })
})

describe('pane widths and zoom', () => {
  it.each([
    // start, movement, container, other pane, expected
    ['left: widened', leftPaneWidth, 256, 100, 1200, 288, 356],
    ['left: at least 150', leftPaneWidth, 256, -200, 1200, 288, 150],
    ['left: leaves 150 for the middle', leftPaneWidth, 256, 900, 1200, 288, 1200 - 150 - 296 - 8],
    ['left: the upper limit wins below 150', leftPaneWidth, 256, 0, 500, 288, 500 - 150 - 296 - 8],
    ['right: dragging left widens it', rightPaneWidth, 288, -100, 1200, 256, 388],
    ['right: at least 150', rightPaneWidth, 288, 300, 1200, 256, 150],
    ['right: leaves 150 for the middle', rightPaneWidth, 288, -900, 1200, 256, 1200 - 256 - 150 - 16],
  ] as const)('%s', (_name, width, start, dx, container, other, expected) => {
    expect(width(start, dx, container, other)).toBe(expected)
  })

  it.each([
    [14, '=', 15], [14, '+', 15], [32, '=', 32], [14, '-', 13], [8, '-', 8], [14, 'a', null],
  ])('zooms %i with %j to %j', (size, key, expected) => {
    expect(zoomed(size, key)).toBe(expected)
  })
})
