// The interface's one road to the core, over the bridge that the studio's window injects as
// window.__HALVANE__: every command of the command bus and every event the core pushes, as
// utils/bus.generated.ts declares them from the core's own tables, and the plugin commands of the
// shell that the interface uses.
//
// Pages call the typed functions: `commands.settings_update_lang({ lang })`,
// `plugins['plugin:os|platform']()`, `listen('incident', (e) => e.payload.module)`. The command and
// event declarations and the records they carry (types/generated.ts) are written by the test
// program command_table; Ui.CommandTable fails while the committed files differ from what it writes.
import { commandTable, eventTable } from '~/utils/bus.generated'
import { arg, returns, shell, type ArgSpec, type ArgSpecs, type CommandSpec, type Payload } from '~/utils/bus-spec'

export { commandTable, eventTable }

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

// A command whose success restarts the application: its call is never answered.
type Restarts = never

// The shell's own commands that the window "main" is granted and the interface uses; the shell
// answers them itself, on the window's thread.
export const pluginTable = {
  'plugin:window|minimize': shell({ label: arg<string>() }, returns<null>()),
  'plugin:window|toggle_maximize': shell({ label: arg<string>() }, returns<null>()),
  'plugin:window|close': shell({ label: arg<string>() }, returns<null>()),
  'plugin:window|start_dragging': shell({ label: arg<string>() }, returns<null>()),
  'plugin:os|platform': shell({}, returns<string>()),
  'plugin:dialog|open': shell({ options: arg<OpenDialogOptions>() }, returns<string | null>()),
  'plugin:dialog|save': shell({ options: arg<SaveDialogOptions>() }, returns<string | null>()),
  'plugin:path|resolve_directory': shell({ directory: arg<number>() }, returns<string>()),
  'plugin:fs|read_text_file': shell({ path: arg<string>() }, returns<string>()),
  'plugin:fs|write_text_file': shell({ path: arg<string>(), contents: arg<string>() }, returns<null>()),
  'plugin:clipboard-manager|write_text': shell({ text: arg<string>() }, returns<null>()),
  'plugin:process|restart': shell({}, returns<Restarts>()),
}

// Every event the core pushes to the window and its payload.
export type Events = { [E in keyof typeof eventTable]: (typeof eventTable)[E] extends Payload<infer T> ? T : never }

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
