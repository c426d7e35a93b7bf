import { describe, expect, it } from 'vitest'
import type { LogicBlockDescriptor, LogicBlockDescriptorVariable } from '~/types/logic'
import { configValueErrors, hasIoPointer, isConfigVisible, readConfigNumber, validateBlock } from '~/utils/block-validation'
import { bindModuleType, moduleChoices, registerChoices, scheduleChoices } from '~/utils/block-props'
import { blockTexts } from '~/composables/blockTexts'
import { blockToNode, nodeToBlock } from '~/utils/logic-nodes'
import { LogicBlockDescriptorVariableType as T, LogicBlockDescriptorVariableValidationType as R, LogicBlockIOType, LogicBlockType, ScheduleSubtype } from '~/utils/enums'
import en from '~/i18n/locales/en.json'

// The English texts with their placeholders filled, as the interface shows them.
function t(key: string, values: Record<string, unknown> = {}): string {
  let node: unknown = en
  for (const part of key.split('.')) node = (node as Record<string, unknown>)?.[part]
  if (typeof node !== 'string') return key
  return node.replace(/\{(\w+)\}/g, (_, k: string) => String(values[k]))
}

// Sparse, as descriptor files give them: the core fills in the defaults.
const v = (id: string, type: T, extra: Partial<LogicBlockDescriptorVariable> = {}) => ({ id, type, ...extra }) as LogicBlockDescriptorVariable

const descriptor = {
  id: { provider: 'Acme', name: 'Mixer', version: 2 },
  name: 'Mixer',
  group: LogicBlockType.Process,
  ioType: LogicBlockIOType.Register,
  ioRegisterFilters: [{ moduleId: 3, registerIds: [0, 100, 101] }, { moduleId: 5, registerIds: [7] }],
  inputs: [{ id: 'a', type: T.Number }, { id: 'b', type: T.Boolean }],
  outputs: [{ id: 'o', type: T.String }],
  config: [
    v('mode', T.Enum, { values: ['off', 'heat', 'cool'] }),
    v('level', T.Number, { visibleWhen: { configId: 'mode', values: ['heat'] }, validation: { rules: [{ type: R.Gte, value: 5 }] } }),
    v('limit', T.Number),
    v('upper', T.Number, { validation: { rules: [{ type: R.Lt, configId: 'limit' }, { type: R.Neq, value: 3 }] } }),
    v('flag', T.Boolean, { validation: { rules: [{ type: R.Gte, value: 0 }, { type: R.Eq, value: 1 }] } }),
    v('label', T.String),
    v('title', T.String, { validation: { rules: [{ type: R.Required }] } }),
    v('by_text', T.String, { visibleWhen: { configId: 'label', values: ['show'] } }),
  ],
  state: [],
  locales: {},
} as unknown as LogicBlockDescriptor

describe('block configuration checks', () => {
  it.each([
    [undefined, undefined], ['', undefined], ['   ', undefined], ['true', 1], ['false', 0],
    ['12', 12], [' 2.5 ', 2.5], ['-3abc', -3], ['.5', 0.5], ['1e3', 1000], ['abc', undefined],
  ])('reads %j as %j', (text, expected) => {
    expect(readConfigNumber(text === undefined ? {} : { x: text }, 'x')).toBe(expected)
  })

  it.each([
    // the ENUM's index picks the compared text; other indices, out of range or empty hide it
    [{ mode: '1', level: '2' }, true], [{ mode: '0', level: '2' }, false], [{ mode: '3', level: '2' }, false],
    [{ mode: '-1', level: '2' }, false], [{ mode: 'x', level: '2' }, false], [{ mode: '', level: '2' }, false], [{ level: '2' }, false],
  ])('level is visible with %j: %s', (config, expected) => {
    expect(isConfigVisible(descriptor.config[1]!, config, descriptor)).toBe(expected)
    expect(configValueErrors(config, descriptor, 'level', t)).toEqual(expected ? ['The value must be greater than or equal to 5'] : [])
  })

  it('compares a non-ENUM controlling value as its text, and hides a variable whose controller is missing', () => {
    expect(isConfigVisible(descriptor.config[7]!, { label: 'show' }, descriptor)).toBe(true)
    expect(isConfigVisible(descriptor.config[7]!, { label: 'shown' }, descriptor)).toBe(false)
    expect(isConfigVisible(v('x', T.Number, { visibleWhen: { configId: 'nope', values: ['1'] } }), { nope: '1' }, descriptor)).toBe(false)
  })

  it.each([
    // id, config, errors
    ['limit', {}, ['Value is required']], // a NUMBER needs a value without any rule
    ['label', {}, []], // a STRING only with a "required" rule
    ['title', { title: '  ' }, ['Value is required']],
    ['title', { title: 'x' }, []],
    ['flag', { flag: 'false' }, ['The value must be equal to 1']], // false reads 0: gte 0 holds, eq 1 fails
    ['flag', { flag: 'true' }, []],
    ['upper', { upper: '12' }, []], // the compared config is empty: the lt rule is skipped
    ['upper', { upper: '12', limit: '10' }, ['The value must be less than limit (10)']],
    ['upper', { upper: '3', limit: '10' }, ['The value must not be equal to 3']],
    ['missing', {}, []],
  ])('%s with %j', (id, config, expected) => {
    expect(configValueErrors(config, descriptor, id, t)).toEqual(expected)
  })

  it('validateBlock gathers the variables with errors and the register binding', () => {
    const config = { mode: '1', level: '7', limit: '1', upper: '0', flag: 'true', title: 't' }
    const bound = { type: 3, id: 'm1', register: 0 }
    expect(validateBlock({ ioType: LogicBlockIOType.Register, ioRegister: bound, config }, descriptor, t)).toEqual({ configErrors: {}, hasIoErrors: false, hasErrors: false })
    const r = validateBlock({ ioType: LogicBlockIOType.Register, ioRegister: { ...bound, id: '' } }, descriptor, t)
    expect(r.hasIoErrors).toBe(true)
    expect(Object.keys(r.configErrors)).toEqual(['mode', 'limit', 'upper', 'flag', 'title'])
    expect(r.hasErrors).toBe(true)
  })

  it.each([
    [{ ioType: LogicBlockIOType.Constant }, true],
    [{}, true],
    [{ ioType: LogicBlockIOType.Register }, false],
    [{ ioType: LogicBlockIOType.Register, ioRegister: { type: 3, id: 'm', register: 0 } }, true], // index 0 is a register
    [{ ioType: LogicBlockIOType.Register, ioRegister: { type: 0, id: 'm', register: null } }, false],
    [{ ioType: LogicBlockIOType.Register, ioRegister: { type: null, id: 'm', register: 1 } }, false],
    [{ ioType: LogicBlockIOType.Register, ioRegister: { type: 3, id: null, register: 1 } }, false],
  ])('hasIoPointer(%j) is %s', (block, expected) => {
    expect(hasIoPointer(block)).toBe(expected)
  })
})

describe('block properties choices', () => {
  const devices = [
    { id: 'm1', ntype: 3, label: 'Kitchen' },
    { id: 'm2', ntype: 5, label: null },
    { id: 'm3', ntype: 2, label: 'Hall' },
  ]

  it('offers the modules of the filtered types and the registers of the chosen module', () => {
    expect(moduleChoices(descriptor, devices)).toEqual([{ id: 'm1', label: 'Kitchen' }, { id: 'm2', label: 'm2' }])
    expect(registerChoices(descriptor, devices, 'm1')).toEqual([0, 100, 101])
    expect(registerChoices(descriptor, devices, 'm2')).toEqual([7])
    expect(registerChoices(descriptor, devices, 'm3')).toEqual([])
    expect(registerChoices(descriptor, devices, 'gone')).toEqual([])
    expect(registerChoices(descriptor, devices, null)).toEqual([])
  })

  it('takes the chosen module type into the binding', () => {
    const r = { type: null, id: 'm2', register: 0 }
    bindModuleType(r, devices)
    expect(r.type).toBe(5)
  })

  it('offers the schedules of a subtype', () => {
    const schedules = [{ i: 1, n: 'a', t: 0 }, { i: 2, n: 'b', t: 1 }]
    expect(scheduleChoices({}, schedules)).toEqual(schedules)
    expect(scheduleChoices({ subtype: ScheduleSubtype.OnOff }, schedules)).toEqual([schedules[1]])
    expect(scheduleChoices({ subtype: ScheduleSubtype.Climate }, null)).toEqual([])
  })
})

describe('block texts', () => {
  const locales = {
    de: { description: 'Mischer', inputs: [{ id: 'a', name: 'Eingang A', description: '' }], outputs: [], config: [], state: [] },
    en: { description: 'Mixer', inputs: [], outputs: [], config: [{ id: 'limit', name: 'Limit', description: 'Upper limit' }], state: [] },
  }

  it.each([
    ['de', 'Mischer', 'Eingang A', ''],
    ['en', 'Mixer', 'fallback', 'Limit'],
    ['pl', 'Mixer', 'fallback', 'Limit'], // no Polish entry: English
  ])('in %s', (lang, description, inputName, configName) => {
    const texts = blockTexts(() => lang)
    expect(texts.getBlockDescription({ locales })).toBe(description)
    expect(texts.getInputName({ locales }, { id: 'a', name: 'fallback' })).toBe(inputName)
    expect(texts.getConfigName({ locales }, { id: 'limit' })).toBe(configName)
  })

  it('without any entry every text is empty but names fall back to the variable', () => {
    const texts = blockTexts(() => 'en')
    expect(texts.getBlockDescription({ locales: {} })).toBe('')
    expect(texts.getConfigName({ locales: {} }, { id: 'x', name: 'n' })).toBe('')
    expect(texts.getStateName({ locales: {} }, { id: 'x', name: 'n' })).toBe('n')
    expect(blockTexts(() => 'pl').getBlockDescription({ locales: { de: locales.de } })).toBe('Mischer')
  })
})

describe('block and canvas node', () => {
  it('a block becomes a node with its links on its ports, and the node gives the block back', () => {
    const block = { id: 'b1', descriptor_id: { provider: 'Acme', name: 'Mixer', version: 2 }, group: LogicBlockType.Process, name: '', ioType: LogicBlockIOType.Register, ioRegister: { type: 3, id: 'm1', register: 0 } }
    const links = [
      { id: '1', src: { blockId: 'x', channelId: 1 }, dst: { blockId: 'b1', channelId: 2 } },
      { id: '2', src: { blockId: 'b1', channelId: 1 }, dst: { blockId: 'y', channelId: 1 } },
      { id: '3', src: { blockId: 'z', channelId: 1 }, dst: { blockId: 'b1', channelId: 4 } },
    ]
    const node = blockToNode.convert(block, { block_id: 'b1', pos_x: 40, pos_y: 60 }, 'room1', links, descriptor)
    expect(node).toMatchObject({ id: 'b1', name: 'acme_mixer_2', class: 'block block-process', html: 'Block', typenode: 'vue', pos_x: 40, pos_y: 60 })
    expect(node.inputs).toEqual({
      input_1: { connections: [], kind: 'NUMBER' },
      input_2: { connections: [{ node: 'x', channel: 'output_1' }], kind: 'BOOLEAN' },
      input_4: { connections: [{ node: 'z', channel: 'output_1' }] },
    })
    expect(node.outputs).toEqual({ output_1: { connections: [{ node: 'y', channel: 'input_1' }], kind: 'STRING' } })
    expect(node.data).toMatchObject({ provider: 'Acme', type: 'Mixer', version: 2, room: 'room1', position: [40, 60], config: {} })
    const back = nodeToBlock.convert({ ...node, pos_x: 80 })
    expect(back.block).toEqual({ ...block, config: {}, state: {} })
    expect(back.member).toEqual({ block_id: 'b1', pos_x: 80, pos_y: 60 })
    expect(back.room).toBe('room1')
  })
})
