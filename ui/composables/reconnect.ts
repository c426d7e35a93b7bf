// The reconnect loop after a lost hub connection. One loop runs at a time in the window, whichever
// layout reported the loss. Tries wait 1, 2, 4 ... at most 30 s after the previous one has ended
// (so no two overlap); a refused connection is tried again. The loop ends when the core reports
// the connection open again (false), that there is nothing to reconnect (true), or that the hub
// refuses the session (its token renewal answered 401 or 403): then it cannot succeed.
import { commands } from '~/utils/bus'
import { isProblemError } from '~/utils/errors'

export const RECONNECT_FIRST_DELAY_MS = 1000
export const RECONNECT_LONGEST_DELAY_MS = 30_000

export type ReconnectOutcome = 'reconnected' | 'nothing' | 'refused' | 'failed'
export type ReconnectEnd = Exclude<ReconnectOutcome, 'failed'>

// The wait before try number `attempt` (0 for the first).
export function reconnectDelay(attempt: number): number {
  return Math.min(RECONNECT_FIRST_DELAY_MS * 2 ** Math.min(attempt, 30), RECONNECT_LONGEST_DELAY_MS)
}

function sessionRefused(e: unknown): boolean {
  if (!isProblemError(e)) return false
  const status = (e.message as { status?: unknown }).status
  return status === 401 || status === 403
}

export async function reconnectOnce(call: () => Promise<unknown>): Promise<ReconnectOutcome> {
  console.log('reconnecting...')
  try {
    const nothing = await call()
    return nothing === true ? 'nothing' : 'reconnected'
  } catch (e) {
    console.error('reconnect failed', e)
    return sessionRefused(e) ? 'refused' : 'failed'
  }
}

export function createReconnectLoop(options: {
  call: () => Promise<unknown>
  onDone: (outcome: ReconnectEnd) => void
  delay?: (attempt: number) => number
}) {
  const delay = options.delay ?? reconnectDelay
  let timer: ReturnType<typeof setTimeout> | null = null
  // Each start and stop begins a new run; an answer that belongs to an earlier run is dropped.
  let run = 0
  let running = false

  const stop = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
    running = false
    run += 1
  }

  const schedule = (mine: number, attempt: number) => {
    timer = setTimeout(async () => {
      timer = null
      const outcome = await reconnectOnce(options.call)
      if (mine !== run) return
      if (outcome === 'failed') return schedule(mine, attempt + 1)
      stop()
      options.onDone(outcome)
    }, delay(attempt))
  }

  return {
    // False when a loop already runs: it goes on as it is.
    start() {
      if (running) return false
      running = true
      run += 1
      schedule(run, 0)
      return true
    },
    stop,
    get running() {
      return running
    },
  }
}

let windowLoop: ReturnType<typeof createReconnectLoop> | null = null

// The window's one loop; `onDone` of the first caller is kept, so it must not capture a page.
export function useReconnectLoop(onDone: (outcome: ReconnectEnd) => void) {
  windowLoop ??= createReconnectLoop({ call: () => commands.hhub_reconnect(), onDone })
  return windowLoop
}

// Ends the window's loop, if one runs (signing out).
export function stopReconnecting() {
  windowLoop?.stop()
}
