import { describe, expect, it } from 'vitest'
import { blockTitle, channelText, registerDefinitionRequest, rowSpacing } from '~/utils/block-view'
import { LogicBlockIOType } from '~/utils/enums'

describe('block view rules', () => {
  it.each([
    ['3', '3'], ['-12', '-12'], ['2.5', '2.50'], ['0.125', '0.13'], ['-9223372036854775807', '_'], ['9223372036854775807', '9223372036854775807'],
  ])('channel value %s shows as %s', (value, text) => {
    expect(channelText(value)).toBe(text)
  })

  it.each([
    ['10px', '5px'], ['12px', '4px'], ['14px', '3.5px'], ['16px', '2.5px'], ['18px', '1.9px'], ['15px', undefined], ['', undefined],
  ])('font size %s spaces rows by %s', (size, spacing) => {
    expect(rowSpacing(size)).toBe(spacing)
  })

  const descriptor = { ioType: LogicBlockIOType.Register, ioRegisterFilters: [{ moduleId: 3, registerIds: [100, 101] }] }

  it.each([
    [{}, { kind: 3, index: 100 }],
    [{ ioRegister: { type: 2, id: 'm', register: 0 } }, { kind: 2, index: 0 }], // index 0 is the block's, not the filter's first
    [{ ioRegister: { type: null, id: null, register: 101 } }, { kind: 3, index: 101 }],
  ])('a register block %j asks for %j', (block, request) => {
    expect(registerDefinitionRequest(block, descriptor)).toEqual(request)
  })

  it('asks for nothing without a register descriptor or register ids', () => {
    expect(registerDefinitionRequest({}, { ioType: LogicBlockIOType.Constant, ioRegisterFilters: descriptor.ioRegisterFilters })).toBeNull()
    expect(registerDefinitionRequest({}, { ioType: LogicBlockIOType.Register, ioRegisterFilters: [{ moduleId: 3, registerIds: [] }] })).toBeNull()
  })

  it.each([['', 'Mixer'], ['   ', 'Mixer'], ['Kitchen', 'Kitchen']])('a block named %j is titled %s', (name, title) => {
    expect(blockTitle({ name }, { name: 'Mixer' })).toBe(title)
  })
})
