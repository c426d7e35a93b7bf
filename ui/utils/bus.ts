// The interface's one road to the core: command calls and event subscriptions over the bridge
// that the studio's window injects as window.__HALVANE__.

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

// Calls a command with one object of named arguments; resolves with its JSON result
// (null for commands that return nothing) and rejects with the command's error value.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>
}

// Subscribes to an event the core pushes; resolves with the function that ends the subscription.
export function listen<T>(event: string, handler: (e: BusEvent<T>) => void): Promise<Unlisten> {
  return bridge().listen(event, handler as (e: BusEvent<unknown>) => void)
}
