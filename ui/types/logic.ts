// Block descriptors and the logic configuration with the keys the core reads and writes
// (declared from the core's records in types/generated.ts).
import type { LogicBlockDescriptorVariableValidationRule } from './generated'

export type {
  BlockRegisterEvent as LogicRegisterEvent,
  BlockStateEvent as LogicStateEvent,
  Command as EditorCommand,
  IOPointer,
  LocaleEntry,
  LogicBlock,
  LogicBlockDescriptor,
  LogicBlockDescriptorDeviceFilter as DeviceFilter,
  LogicBlockDescriptorId,
  LogicBlockDescriptorIO as LogicBlockDescriptorIo,
  LogicBlockDescriptorVariable,
  LogicBlockDescriptorWithOwner,
  LogicBlockLink,
  LogicBlockLocales,
  LogicConfig,
  LogicGroup,
  LogicGroupMember,
  VirtualIOPointer,
} from './generated'

// A validation rule as the block editor writes it: null for the value of a rule against a
// configuration entry, which the core takes as none.
export type ValidationRule = Omit<LogicBlockDescriptorVariableValidationRule, 'value'> & { value?: number | null }
