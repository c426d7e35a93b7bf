// The reconnect loop after a lost hub connection: one loop at a time, one attempt every second
// until the core reports the connection open again (false) or that there is nothing to
// reconnect (true), in which case the user goes back to sign-in.

export const RECONNECT_INTERVAL_MS = 1000

export type ReconnectOutcome = 'reconnected' | 'nothing' | 'failed'

export async function reconnectOnce(call: () => Promise<unknown>): Promise<ReconnectOutcome> {
  console.log('reconnecting...')
  try {
    const nothing = await call()
    return nothing === true ? 'nothing' : 'reconnected'
  } catch (e) {
    console.error('reconnect failed', e)
    return 'failed'
  }
}

export function createReconnectLoop(options: {
  call: () => Promise<unknown>
  onDone: (outcome: 'reconnected' | 'nothing') => void
  interval?: number
}) {
  let timer: ReturnType<typeof setInterval> | null = null
  let finished = false

  const stop = () => {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  const tick = async () => {
    const outcome = await reconnectOnce(options.call)
    // Attempts overlap when one takes longer than the interval: only the first answer counts.
    if (outcome === 'failed' || finished || timer === null) return
    finished = true
    stop()
    options.onDone(outcome)
  }

  return {
    start() {
      if (timer !== null) return false
      finished = false
      timer = setInterval(tick, options.interval ?? RECONNECT_INTERVAL_MS)
      return true
    },
    stop,
    get running() {
      return timer !== null
    },
  }
}
