// Plain rules of the block views: channel value texts, row spacing by the interface font size,
// and which register definition a register block asks for.
import type { LogicBlock, LogicBlockDescriptor } from '~/types/logic'

// The text a channel carries for "no value".
export const NO_VALUE = '-9223372036854775807'

export function channelText(value: string): string {
  if (value === NO_VALUE) return '_'
  const text = value.trim()
  if (/^[+-]?\d+$/.test(text)) return value
  const n = Number(text)
  return text !== '' && Number.isFinite(n) ? n.toFixed(2) : value
}

const spacing: Readonly<Record<string, string>> = { '10px': '5px', '12px': '4px', '14px': '3.5px', '16px': '2.5px', '18px': '1.9px' }

// Space above and below each input and output row for the root element's font size.
export function rowSpacing(fontSize: string): string | undefined {
  return spacing[fontSize]
}

// The module type and register index whose definition a register block shows, or null when its
// descriptor names none.
export function registerDefinitionRequest(block: Pick<LogicBlock, 'ioRegister'>, descriptor: Pick<LogicBlockDescriptor, 'ioType' | 'ioRegisterFilters'>): { kind: number; index: number } | null {
  const filter = descriptor.ioRegisterFilters?.[0]
  if (descriptor.ioType !== 'register' || !filter || filter.registerIds.length === 0) return null
  const r = block.ioRegister
  const kind = r?.type !== undefined && r?.type !== null ? r.type : filter.moduleId
  const index = r?.register !== undefined && r?.register !== null ? r.register : filter.registerIds[0]!
  return { kind, index }
}

export function blockTitle(block: Pick<LogicBlock, 'name'>, descriptor: Pick<LogicBlockDescriptor, 'name'>): string {
  return block.name && block.name.trim() !== '' ? block.name : descriptor.name
}
