// The interface's one road to the core: every command of the command bus with its named
// arguments and its result, every plugin command of the shell that the interface uses, and every
// event the core pushes, over the bridge that the studio's window injects as window.__HALVANE__.
//
// Pages call the typed functions: `commands.settings_update_lang({ lang })`,
// `listen('incident', (e) => e.payload.module)`. A command is "built" when the core's command
// table has its row and "pending" until then; a test compares the built ones, names and argument
// keys, with the core's table, so each new row flips its entry here.
import type { Appearance, CurrentHub, HubServerInfo } from '~/types/settings'
import type {
  Group,
  Label,
  MdnsDevice,
  OperationMode,
  Policy,
  Role,
  Schedule,
  Telemetry,
  Timezone,
  User,
} from '~/types/hub'
import type {
  FirmwareListEntry,
  FirmwareProgress,
  Incident,
  Module,
  ModuleDefinition,
  ModuleType,
  RegisterDefinition,
  UpdateAction,
} from '~/types/modules'
import type {
  EditorCommand,
  LogicBlockDescriptor,
  LogicBlockDescriptorId,
  LogicBlockDescriptorWithOwner,
  LogicConfig,
  LogicRegisterEvent,
  LogicStateEvent,
} from '~/types/logic'
import type { FirmwareGroup } from '~/utils/enums'

export interface BusEvent<T> {
  event: string
  payload: T
}

export type Unlisten = () => void

interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
  listen(event: string, handler: (e: BusEvent<unknown>) => void): Promise<Unlisten>
}

function bridge(): Bridge {
  const b = (window as unknown as { __HALVANE__?: Bridge }).__HALVANE__
  if (!b) throw new Error('the studio bridge is not available')
  return b
}

// ---- declarations ----------------------------------------------------------------------------

// Markers that are a value at run time (whether an argument may be left out) and a type at
// compile time (what the argument or the result holds).
declare const carried: unique symbol
export interface ArgSpec<T, Optional extends boolean> {
  readonly optional: Optional
  readonly [carried]?: T
}
export interface Returns<T> {
  readonly [carried]?: T
}
type ArgSpecs = Record<string, ArgSpec<unknown, boolean>>

export type CommandStatus = 'built' | 'pending'

export interface CommandSpec<A extends ArgSpecs, R> {
  readonly status: CommandStatus
  readonly args: A
  readonly result: Returns<R>
}

const arg = <T>(): ArgSpec<T, false> => ({ optional: false })
const optional = <T>(): ArgSpec<T, true> => ({ optional: true })
const returns = <T>(): Returns<T> => ({})
const built = <A extends ArgSpecs, R>(args: A, result: Returns<R>): CommandSpec<A, R> => ({ status: 'built', args, result })

// A command whose success restarts the application: its call is never answered.
type Restarts = never

// Every command of the command bus, its named arguments in declared order and its result.
export const commandTable = {
  // Application and settings.
  is_prod: built({}, returns<true>()),
  settings_get_mode: built({}, returns<Appearance>()),
  settings_update_mode: built({ mode: arg<Appearance>() }, returns<null>()),
  settings_get_logger_verbose: built({}, returns<boolean>()),
  settings_update_logger_verbose: built({ verbose: arg<boolean>() }, returns<null>()),
  settings_get_data_dir: built({}, returns<string>()),
  settings_get_hhubs: built({}, returns<HubServerInfo[]>()),
  settings_update_hhub: built({ hhub: arg<HubServerInfo>() }, returns<null>()),
  settings_delete_hhub: built({ hhub: arg<HubServerInfo>() }, returns<null>()),
  settings_get_lang: built({}, returns<string | null>()),
  settings_update_lang: built({ lang: arg<string>() }, returns<null>()),
  settings_get_blocks_dir: built({}, returns<string | null>()),
  settings_update_blocks_dir: built({ dir: arg<string>() }, returns<null>()),
  settings_get_font_size: built({}, returns<string>()),
  settings_update_font_size: built({ size: arg<string>() }, returns<null>()),
  settings_export_storage: built({}, returns<string>()),
  settings_import_storage: built({ data: arg<string>() }, returns<Restarts>()),
  settings_clear_storage: built({}, returns<Restarts>()),

  // Hub connection and discovery.
  hhub_signin: built(
    { host: arg<string>(), port: arg<number>(), username: arg<string>(), password: arg<string>() },
    returns<null>(),
  ),
  hhub_cloud_connect: built({ hhub: optional<HubServerInfo>(), token: optional<string>() }, returns<null>()),
  hhub_connect: built({ hhub: arg<HubServerInfo>() }, returns<null>()),
  // false: connected again; true: nothing to reconnect.
  hhub_reconnect: built({}, returns<boolean>()),
  hhub_disconnect: built({}, returns<null>()),
  current_connection_info: built({}, returns<string>()),
  current_hhub_id: built({}, returns<CurrentHub>()),
  get_servers: built({}, returns<MdnsDevice[]>()),

  // Block authoring and logic editing.
  compile_code: built({ code: arg<string>() }, returns<number>()),
  check_block_descriptor: built({ descriptor: arg<LogicBlockDescriptor>() }, returns<null>()),
  save_block: built(
    { provider: arg<string>(), version: arg<number>(), descriptor: arg<LogicBlockDescriptor>(), code: arg<string>() },
    returns<null>(),
  ),
  logic_list_block_descriptors: built({}, returns<LogicBlockDescriptorWithOwner[]>()),
  // The JSON text of the rooms.
  logic_get_rooms: built({}, returns<string>()),
  // The JSON text of {blocks, links}.
  logic_get_linked_blocks: built({}, returns<string>()),
  logic_execute_command: built({ command: arg<EditorCommand>() }, returns<null>()),
  logic_undo_command: built({}, returns<null>()),
  // The JSON text of the new room.
  logic_clear_configuration: built({}, returns<string>()),

  // Logic execution, simulation, synchronisation and deployment.
  logic_execute: built({ blockId: arg<string>(), value: optional<string>() }, returns<null>()),
  logic_execute_all_constant_blocks: built({}, returns<null>()),
  logic_synchronize_blocks_state: built({ blockId: arg<string>() }, returns<null>()),
  logic_scheduled_exec_start: built({}, returns<null>()),
  logic_scheduled_exec_stop: built({}, returns<null>()),
  logic_scheduled_exec_reset: built({}, returns<null>()),
  logic_get_script_code: built({ id: arg<LogicBlockDescriptorId>() }, returns<string | null>()),
  logic_get_full_config: built({}, returns<LogicConfig>()),
  // config: the JSON text of a LogicConfig.
  logic_set_full_config: built({ config: arg<string>() }, returns<null>()),
  logic_get: built({}, returns<null>()),
  logic_synchronize: built({}, returns<null>()),
  // The transaction id, 0 to 255.
  logic_deploy_start: built({}, returns<number>()),
  logic_deploy_config: built({ txId: arg<number>() }, returns<null>()),
  logic_deploy_programs: built({ txId: arg<number>() }, returns<null>()),
  logic_deploy_end: built({ txId: arg<number>() }, returns<null>()),

  // Logic configuration.
  logic_config_get_modes: built({}, returns<OperationMode[]>()),
  logic_config_add_mode: built({ name: arg<string>() }, returns<null>()),
  logic_config_update_mode_name: built({ id: arg<number>(), name: arg<string>() }, returns<null>()),
  logic_config_delete_mode: built({ id: arg<number>() }, returns<null>()),
  logic_config_get_schedules: built({}, returns<Schedule[]>()),
  logic_config_add_schedule: built(
    { scheduleType: arg<number>(), name: arg<string>(), value: arg<number>() },
    returns<null>(),
  ),
  logic_config_update_schedule: built({ schedule: arg<Schedule>() }, returns<null>()),
  logic_config_delete_schedule: built({ id: arg<number>() }, returns<null>()),

  // Modules, events and firmware.
  modules_find_all: built({}, returns<Module[]>()),
  modules_find: built({ id: arg<string>() }, returns<Module>()),
  modules_find_by: built({ nodeType: arg<number>() }, returns<Module[]>()),
  modules_get_types: built({}, returns<ModuleType[]>()),
  modules_get_registers: built({ module: arg<number>() }, returns<number[]>()),
  modules_definition: built({ kind: arg<number>() }, returns<ModuleDefinition>()),
  modules_register_definition: built({ kind: arg<number>(), index: arg<number>() }, returns<RegisterDefinition>()),
  modules_get_timezones: built({}, returns<Timezone[]>()),
  modules_get_cloud_telemetry: built({}, returns<Telemetry>()),
  modules_reboot: built({ module: arg<string>() }, returns<null>()),
  // The hub's HTTP status.
  modules_locate: built({ id: arg<string>() }, returns<number>()),
  modules_update_label: built({ id: arg<string>(), label: arg<string>() }, returns<number>()),
  modules_update_register_name: built(
    { id: arg<string>(), registerIndex: arg<number>(), name: arg<string>() },
    returns<null>(),
  ),
  // value: a decimal integer as text.
  modules_write_register: built(
    { module: arg<string>(), register: arg<number>(), value: arg<string>() },
    returns<null>(),
  ),
  modules_write_config: built(
    { module: arg<string>(), format: arg<number>(), key: arg<number>(), value: optional<string>() },
    returns<null>(),
  ),
  events_get_all: built({ lang: arg<string>() }, returns<Incident[]>()),
  get_firmware_list: built({}, returns<FirmwareListEntry[]>()),
  get_update_action: built({ current: arg<number>(), update: arg<number>() }, returns<UpdateAction>()),
  refresh_firmware: built({ group: arg<FirmwareGroup>() }, returns<null>()),
  update_firmware: built({ filename: arg<string>(), group: arg<FirmwareGroup>() }, returns<null>()),

  // Users and access management.
  users_get_users: built({}, returns<User[]>()),
  users_add_user: built(
    { username: arg<string>(), displayName: arg<string>(), password: arg<string>() },
    returns<null>(),
  ),
  users_delete_user: built({ username: arg<string>() }, returns<null>()),
  users_update_user_disp_name: built({ username: arg<string>(), displayName: arg<string>() }, returns<null>()),
  users_update_user_password: built({ username: arg<string>(), password: arg<string>() }, returns<null>()),
  users_update_user_flags: built({ username: arg<string>(), flags: arg<number>() }, returns<null>()),
  users_update_user_groups: built({ username: arg<string>(), groups: arg<Group[]>() }, returns<null>()),
  users_generate_token: built({ username: arg<string>() }, returns<string>()),
  users_get_groups: built({}, returns<Group[]>()),
  // The new group's id.
  users_add_group: built({ name: arg<string>() }, returns<number>()),
  users_update_group_name: built({ id: arg<number>(), name: arg<string>() }, returns<null>()),
  users_update_group_policies: built(
    { id: arg<number>(), allow: arg<Policy[]>(), deny: arg<Policy[]>() },
    returns<null>(),
  ),
  users_delete_group: built({ id: arg<number>() }, returns<null>()),
  users_get_labels: built({}, returns<Label[]>()),
  users_add_label: built({ name: arg<string>(), description: arg<string>() }, returns<null>()),
  users_update_label_description: built({ id: arg<string>(), description: arg<string>() }, returns<null>()),
  users_delete_label: built({ name: arg<string>() }, returns<null>()),
  users_get_roles: built({}, returns<Role[]>()),
}

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  directory?: boolean
  multiple?: boolean
  defaultPath?: string
  filters?: DialogFilter[]
}

export interface SaveDialogOptions {
  defaultPath?: string
  filters?: DialogFilter[]
}

// The shell's own commands that the window "main" is granted and the interface uses.
export const pluginTable = {
  'plugin:window|minimize': built({ label: arg<string>() }, returns<null>()),
  'plugin:window|toggle_maximize': built({ label: arg<string>() }, returns<null>()),
  'plugin:window|close': built({ label: arg<string>() }, returns<null>()),
  'plugin:window|start_dragging': built({ label: arg<string>() }, returns<null>()),
  'plugin:os|platform': built({}, returns<string>()),
  'plugin:dialog|open': built({ options: arg<OpenDialogOptions>() }, returns<string | null>()),
  'plugin:dialog|save': built({ options: arg<SaveDialogOptions>() }, returns<string | null>()),
  'plugin:path|resolve_directory': built({ directory: arg<number>() }, returns<string>()),
  'plugin:fs|read_text_file': built({ path: arg<string>() }, returns<string>()),
  'plugin:fs|write_text_file': built({ path: arg<string>(), contents: arg<string>() }, returns<null>()),
  'plugin:clipboard-manager|write_text': built({ text: arg<string>() }, returns<null>()),
  'plugin:process|restart': built({}, returns<Restarts>()),
}

// Every event the core pushes to the window and its payload.
export interface Events {
  mdns: MdnsDevice
  device: Module
  // The payload is not read.
  disconnected: unknown
  incident: Incident
  progress: FirmwareProgress
  logic_state: LogicStateEvent
  logic_register: LogicRegisterEvent
}

// ---- typed functions -------------------------------------------------------------------------

type ValueOf<S> = S extends ArgSpec<infer T, boolean> ? T : never
type RequiredKeys<A> = { [K in keyof A]: A[K] extends ArgSpec<unknown, false> ? K : never }[keyof A]
type OptionalKeys<A> = { [K in keyof A]: A[K] extends ArgSpec<unknown, true> ? K : never }[keyof A]
type Simplify<T> = { [K in keyof T]: T[K] }

// The argument object of a command: required keys, and optional keys that may be left out or null.
export type ArgsOf<S> =
  S extends CommandSpec<infer A, unknown>
    ? Simplify<{ [K in RequiredKeys<A>]: ValueOf<A[K]> } & { [K in OptionalKeys<A>]?: ValueOf<A[K]> | null }>
    : never
export type ResultOf<S> = S extends CommandSpec<ArgSpecs, infer R> ? R : never

// A command with no required argument may be called without an argument object.
type Caller<S> =
  RequiredKeys<S extends CommandSpec<infer A, unknown> ? A : never> extends never
    ? (args?: ArgsOf<S>) => Promise<ResultOf<S>>
    : (args: ArgsOf<S>) => Promise<ResultOf<S>>

type Callers<Table> = { [K in keyof Table]: Caller<Table[K]> }

export type CommandName = keyof typeof commandTable

function callers<Table extends Record<string, CommandSpec<ArgSpecs, unknown>>>(table: Table): Callers<Table> {
  const out: Record<string, (args?: Record<string, unknown>) => Promise<unknown>> = {}
  for (const name of Object.keys(table)) {
    // Commands without arguments are called with an empty object, as the bus treats alike.
    out[name] = (args) => bridge().invoke(name, args ?? {})
  }
  return out as Callers<Table>
}

// One function per command: resolves with its JSON result (null for commands that return
// nothing) and rejects with the command's error value or text.
export const commands = callers(commandTable)

// One function per plugin command of the shell.
export const plugins = callers(pluginTable)

// Subscribes to an event the core pushes; resolves with the function that ends the subscription.
export function listen<E extends keyof Events>(event: E, handler: (e: BusEvent<Events[E]>) => void): Promise<Unlisten> {
  return bridge().listen(event, handler as (e: BusEvent<unknown>) => void)
}
