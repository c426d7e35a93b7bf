// The markers of the generated declarations (utils/bus.generated.ts): values at run time (a
// command's kind, whether an argument may be left out) that carry a type at compile time (what
// the argument, the result or the event's payload holds).
declare const carried: unique symbol

export interface ArgSpec<T, Optional extends boolean> {
  readonly optional: Optional
  readonly [carried]?: T
}
export interface Returns<T> {
  readonly [carried]?: T
}
export interface Payload<T> {
  readonly [carried]?: T
}
export type ArgSpecs = Record<string, ArgSpec<unknown, boolean>>

// Synchronous commands run one at a time in call order; tasks run side by side; the shell answers
// its own plugin commands on the window's thread.
export type CommandKind = 'sync' | 'task' | 'shell'

export interface CommandSpec<A extends ArgSpecs, R> {
  readonly runs: CommandKind
  readonly args: A
  readonly result: Returns<R>
}

export const arg = <T>(): ArgSpec<T, false> => ({ optional: false })
export const optional = <T>(): ArgSpec<T, true> => ({ optional: true })
export const returns = <T>(): Returns<T> => ({})
export const payload = <T>(): Payload<T> => ({})
export const sync = <A extends ArgSpecs, R>(args: A, result: Returns<R>): CommandSpec<A, R> => ({
  runs: 'sync',
  args,
  result,
})
export const task = <A extends ArgSpecs, R>(args: A, result: Returns<R>): CommandSpec<A, R> => ({
  runs: 'task',
  args,
  result,
})
export const shell = <A extends ArgSpecs, R>(args: A, result: Returns<R>): CommandSpec<A, R> => ({
  runs: 'shell',
  args,
  result,
})
