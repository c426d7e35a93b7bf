import { describe, expect, it } from 'vitest'
import type { LogicBlockDescriptor } from '~/types/logic'
import { freeRoomName, linkOfConnection, nextTabNumber, placedNodeData } from '~/utils/logic-rooms'
import { LogicBlockDescriptorVariableType as T, LogicBlockIOType, LogicBlockType } from '~/utils/enums'

const rooms = (...names: string[]) => names.map((name) => ({ name }))

describe('room names and tab numbers', () => {
  it.each([
    [[], 'Group #0'],
    [['Kitchen', 'Group #1'], 'Group #0'],
    [['Group #0', 'Group #1', 'Group #3'], 'Group #2'],
    [['group #0', 'Group #00'], 'Group #0'],
  ])('the first free name among %j is %s', (names, expected) => {
    expect(freeRoomName(rooms(...names))).toBe(expected)
  })

  it('a new tab takes one more than the highest number in use, not the count', () => {
    expect(nextTabNumber([])).toBe(0)
    expect(nextTabNumber([{ id: 0 }, { id: 3 }])).toBe(4)
  })

  it('a connection becomes a link with the channel numbers of its port names', () => {
    expect(linkOfConnection({ output_id: 'a', input_id: 'b', output_class: 'output_12', input_class: 'input_3' }))
      .toEqual({ src: { blockId: 'a', channelId: 12 }, dst: { blockId: 'b', channelId: 3 } })
  })
})

describe('node data of a placed block', () => {
  const base = { id: { provider: 'Halvane', name: 'Heat', version: 2 }, name: 'Heat', inputs: [], outputs: [], locales: {} }
  // Sparse, as descriptor files give them: the core fills in the defaults.
  const process = {
    ...base, group: LogicBlockType.Process,
    config: [
      { id: 'limit', type: T.Number, default: '5' },
      { id: 'unset', type: T.Number },
      { id: 'plan', type: T.Schedule, default: '3' },
      { id: 'mode', type: T.OperationMode },
    ],
    state: [{ id: 'last', type: T.Number }],
  } as unknown as LogicBlockDescriptor
  const input = { ...base, group: LogicBlockType.Input, ioType: LogicBlockIOType.Register, config: [], state: [] } as unknown as LogicBlockDescriptor

  it('a new block takes the defaults, empty schedule and mode choices, and no binding for a process block', () => {
    expect(placedNodeData(process, 'room', 10, 20)).toEqual({
      provider: 'Halvane', type: 'Heat', version: 2, group: 'process', room: 'room', name: '', position: [10, 20],
      config: { limit: '5', plan: '', mode: '' }, state: { last: '' },
    })
    expect(placedNodeData(input, 'room', 0, 0)).toMatchObject({ ioType: 'register', ioRegister: {}, config: {} })
  })

  it('an imported block keeps its own name, binding and configuration', () => {
    const imported = {
      id: 'b1', descriptor_id: input.id!, group: LogicBlockType.Input, name: 'Hall sensor', config: { x: '1' },
      ioRegister: { type: 5, id: 'm1', register: 100 },
    }
    const data = placedNodeData(input, 'other', 3, 4, imported)
    expect(data).toMatchObject({ name: 'Hall sensor', config: { x: '1' }, ioRegister: { type: 5, id: 'm1', register: 100 }, room: 'other' })
    expect('ioRegister' in placedNodeData(input, 'other', 3, 4, { ...imported, ioRegister: undefined })).toBe(false)
  })
})
