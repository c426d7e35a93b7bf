// Block descriptors and the logic configuration with the keys the core reads and writes.
import type {
  BlockIoDirection,
  CommandType,
  LogicBlockDescriptorVariableType,
  LogicBlockDescriptorVariableValidationType,
  LogicBlockIOType,
  LogicBlockType,
  ScheduleSubtype,
} from '~/utils/enums'

export interface LogicBlockDescriptorId {
  provider: string
  name: string
  version: number
}

export interface ValidationRule {
  type: LogicBlockDescriptorVariableValidationType
  value?: number | null
  configId?: string
}

export interface LogicBlockDescriptorVariable {
  id: string
  type: LogicBlockDescriptorVariableType
  subtype?: ScheduleSubtype
  default?: string
  values?: string[]
  unit?: string
  min?: string
  max?: string
  visibleWhen?: { configId: string; values: string[] }
  validation?: { rules: ValidationRule[] }
  // The block editor's form may carry these; the core drops them.
  name?: string
  description?: string
}

export interface LogicBlockDescriptorIo extends LogicBlockDescriptorVariable {
  abbrev?: string
}

export interface DeviceFilter {
  moduleId: number
  registerIds: number[]
}

export interface LocaleEntry {
  id: string
  name: string
  description: string
}

export interface LogicBlockLocales {
  description: string
  inputs: LocaleEntry[]
  outputs: LocaleEntry[]
  config: LocaleEntry[]
  state: LocaleEntry[]
}

export interface LogicBlockDescriptor {
  id?: LogicBlockDescriptorId
  name: string
  group: LogicBlockType
  ioType?: LogicBlockIOType | null
  ioRegisterFilters?: DeviceFilter[]
  inputs?: LogicBlockDescriptorIo[]
  outputs?: LogicBlockDescriptorIo[]
  config: LogicBlockDescriptorVariable[]
  state: LogicBlockDescriptorVariable[]
  locales: Record<string, LogicBlockLocales>
}

export interface LogicBlockDescriptorWithOwner {
  descriptor: LogicBlockDescriptor
  local: boolean
}

export interface LogicGroupMember {
  block_id: string
  pos_x: number
  pos_y: number
}

// A room.
export interface LogicGroup {
  id: string
  name: string
  create_date: string
  blocks: LogicGroupMember[]
}

export interface IOPointer {
  type: number | null
  id: string | null
  register: number | null
}

export interface VirtualIOPointer {
  blockId: string
  channelId: number
}

export interface LogicBlock {
  id: string
  descriptor_id: LogicBlockDescriptorId
  group: LogicBlockType
  name: string
  ioType?: LogicBlockIOType
  ioRegister?: IOPointer
  config?: Record<string, string>
}

export interface LogicBlockLink {
  id: string
  src: VirtualIOPointer
  dst: VirtualIOPointer
}

export interface LogicConfig {
  groups: LogicGroup[]
  blocks: LogicBlock[]
  links: LogicBlockLink[]
}

// One editor command: a block, a block id, a link, a room or a room id as its data.
export interface EditorCommand {
  cmd: CommandType
  data: unknown
}

// Payload of "logic_state": a channel value an execution set.
export interface LogicStateEvent {
  pointer: VirtualIOPointer
  direction: BlockIoDirection
  value: string | null
}

// Payload of "logic_register": a register value an execution wrote, as decimal text.
export interface LogicRegisterEvent {
  block_id: string
  value: string
}
