// Written by the test program command_table from the core's command table: do not edit.
// `build/bin/command_table --write ui` writes it anew; Ui.CommandTable fails while it differs.
//
// The records, enumerations and forms that the commands and events carry, with their JSON keys.

export enum Appearance {
  Light = 'Light',
  Dark = 'Dark',
  System = 'System',
}

export interface BlockRegisterEvent {
  block_id: string
  value: string
}

export interface BlockStateEvent {
  pointer: VirtualIOPointer
  direction: 'input' | 'output'
  value: string
}

export interface CloudTelemetry {
  s: number
  c: boolean
  cc: number
  wsd: number
  n?: string
  ns: number
  ct: number
  r: CloudTelemetryTraffic
  w: CloudTelemetryTraffic
  tp: CloudTelemetryThroughput
  ts: CloudTelemetryTimestamps
  nd: Record<string, CloudTelemetryNodeHistory>
  er: CloudTelemetryError[]
}

export interface CloudTelemetryError {
  t: number
  e: number
  st?: number
}

export interface CloudTelemetryNodeHistory {
  f: number
  l: number
}

export interface CloudTelemetryThroughput {
  i: number
  o: number
}

export interface CloudTelemetryTimestamps {
  c?: number
  cc?: number
  e?: number
  s?: number
  r?: number
  ns?: number
}

export interface CloudTelemetryTraffic {
  i: CloudTelemetryTrafficDirection
  o: CloudTelemetryTrafficDirection
}

export interface CloudTelemetryTrafficDirection {
  m: number
  b: number
}

export interface Command {
  cmd: CommandType
  data: unknown
}

export interface CommandError {
  kind: 'problem' | 'other'
  message: unknown
}

export enum CommandType {
  CreateBlock = 'CreateBlock',
  DeleteBlock = 'DeleteBlock',
  UpdateBlock = 'UpdateBlock',
  CreateLink = 'CreateLink',
  DeleteLink = 'DeleteLink',
  CreateGroup = 'CreateGroup',
  UpdateGroup = 'UpdateGroup',
  DeleteGroup = 'DeleteGroup',
}

export enum FirmwareGroup {
  Prod = 'prod',
  Beta = 'beta',
  Dev = 'dev',
}

export interface FirmwareListEntry {
  filename: string
  version: string
  version_hash: string
  rel_date: string
  component: number
  ver_num: number
}

export interface Group {
  i: number
  n: string
  a: Policy[]
  d: Policy[]
}

export interface HubServerInfo {
  address: string
  alias: string
  user: string
  id: string
}

export interface IOPointer {
  type: number | null
  id: string | null
  register: number | null
}

export interface Incident {
  date: string
  severity: string
  module: string
  description: string
  counter: number
  data?: IncidentData[]
}

export interface IncidentData {
  title: string
  description: string
  value: number
}

export interface Label {
  i: string
  d: string
}

export interface LocalTelemetry {
  cc: number
  r: CloudTelemetryTraffic
  w: CloudTelemetryTraffic
  tp: CloudTelemetryThroughput
  ts: LocalTelemetryTimestamps
}

export interface LocalTelemetryTimestamps {
  c?: number
  s?: number
  r?: number
}

export interface LocaleEntry {
  id: string
  name: string
  description: string
}

export interface LogicBlock {
  id: string
  descriptor_id: LogicBlockDescriptorId
  d_id?: string
  group: LogicBlockType
  name: string
  ioType?: LogicBlockIOType
  ioRegister?: IOPointer
  config?: Record<string, string>
}

export interface LogicBlockDescriptor {
  id: LogicBlockDescriptorId
  name: string
  group: LogicBlockType
  ioType?: LogicBlockIOType
  ioRegisterFilters: LogicBlockDescriptorDeviceFilter[]
  inputs: LogicBlockDescriptorIO[]
  outputs: LogicBlockDescriptorIO[]
  config: LogicBlockDescriptorVariable[]
  state: LogicBlockDescriptorVariable[]
  locales: Record<string, LogicBlockLocales>
}

export interface LogicBlockDescriptorDeviceFilter {
  moduleId: number
  registerIds: number[]
}

export interface LogicBlockDescriptorIO {
  abbrev: string
  id: string
  type: LogicBlockDescriptorVariableType
  subtype?: ScheduleSubtype
  default: string
  values: string[]
  unit?: string
  min?: string
  max?: string
  visibleWhen?: LogicBlockDescriptorVariableVisibleWhen
  validation?: LogicBlockDescriptorVariableValidation
}

export interface LogicBlockDescriptorId {
  provider: string
  name: string
  version: number
}

export interface LogicBlockDescriptorVariable {
  id: string
  type: LogicBlockDescriptorVariableType
  subtype?: ScheduleSubtype
  default: string
  values: string[]
  unit?: string
  min?: string
  max?: string
  visibleWhen?: LogicBlockDescriptorVariableVisibleWhen
  validation?: LogicBlockDescriptorVariableValidation
}

export enum LogicBlockDescriptorVariableType {
  Boolean = 'BOOLEAN',
  Number = 'NUMBER',
  String = 'STRING',
  Enum = 'ENUM',
  Schedule = 'SCHEDULE',
  OperationMode = 'OPERATION_MODE',
}

export interface LogicBlockDescriptorVariableValidation {
  rules: LogicBlockDescriptorVariableValidationRule[]
}

export interface LogicBlockDescriptorVariableValidationRule {
  type: LogicBlockDescriptorVariableValidationType
  value?: number
  configId?: string
}

export enum LogicBlockDescriptorVariableValidationType {
  Gte = 'gte',
  Lte = 'lte',
  Gt = 'gt',
  Lt = 'lt',
  Eq = 'eq',
  Neq = 'neq',
  Required = 'required',
}

export interface LogicBlockDescriptorVariableVisibleWhen {
  configId: string
  values: string[]
}

export interface LogicBlockDescriptorWithOwner {
  descriptor: LogicBlockDescriptor
  local: boolean
}

export enum LogicBlockIOType {
  Register = 'register',
  Scheduler = 'scheduler',
  OperationMode = 'operation_mode',
  Constant = 'constant',
}

export interface LogicBlockLink {
  id: string
  src: VirtualIOPointer
  dst: VirtualIOPointer
}

export interface LogicBlockLocales {
  description: string
  inputs: LocaleEntry[]
  outputs: LocaleEntry[]
  config: LocaleEntry[]
  state: LocaleEntry[]
}

export enum LogicBlockType {
  Input = 'input',
  Process = 'process',
  Output = 'output',
}

export interface LogicConfig {
  groups: LogicGroup[]
  blocks: LogicBlock[]
  links: LogicBlockLink[]
}

export interface LogicGroup {
  id: string
  name: string
  create_date: string
  blocks: LogicGroupMember[]
}

export interface LogicGroupMember {
  block_id: string
  pos_x: number
  pos_y: number
}

export interface MdnsDevice {
  host: string
  port: number
  address: string
  txt: string[]
}

export interface Module {
  id: string
  label: string | null
  uptime: number
  last_seen: number
  ntype: number
  firmware_val: number
  firmware_str: string
  firmware_hash: string
  firmware_load_time: number
  hardware_val: number
  hardware_str: string
  production_date: number
  registers: Record<string, string>
  register_aliases: Record<string, string>
  configs: Record<string, string>
}

export interface ModuleDefinition {
  kind: number
  registers: RegisterDefinition[]
  configs: RegisterDefinition[]
}

export interface ModuleType {
  t: number
  name: string
  id: string
}

export interface OperationMode {
  i: number
  n: string
}

export interface Policy {
  r: string
  l: string[]
}

export interface RegisterDefinition {
  index: number
  metadata: RegisterMetadata
}

export interface RegisterMetadata {
  unit: number
  access_mode: number[]
  format: number
  min_value: number | null
  max_value: number | null
  has_graph: boolean
  enum_values?: string[]
  visible_when?: VisibleWhen
}

export interface Role {
  i: string
  r: string[]
  p: string[]
}

export interface Schedule {
  i: number
  t: number
  n: string
  v: number
  m: number[]
  e: ScheduleEntry[]
}

export interface ScheduleEntry {
  i?: number
  m: number
  st: number
  et: number
  a: boolean
  t: number
  v: number
}

export enum ScheduleSubtype {
  Climate = 'CLIMATE',
  OnOff = 'ON_OFF',
}

export interface Telemetry {
  cloud: CloudTelemetry
  local: LocalTelemetry
}

export interface Timezone {
  i: number
  n: string
}

export enum UpdateAction {
  Upgrade = 'Upgrade',
  Downgrade = 'Downgrade',
  NoChange = 'NoChange',
}

export interface User {
  i: string
  n: string
  f: number
  g: number[]
}

export interface VirtualIOPointer {
  blockId: string
  channelId: number
}

export interface VisibleWhen {
  config_index_offset: number
  values: number[]
}
