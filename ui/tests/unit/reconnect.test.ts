import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createReconnectLoop, reconnectDelay } from '~/composables/reconnect'

const refusedConnection = { kind: 'other', message: 'error on WSS connection attempt: Connection refused' }
const problem = (status: number) => ({ kind: 'problem', message: { status, instance: 9 } })

describe('reconnect loop', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => vi.useRealTimers())

  it('waits 1, 2, 4 ... at most 30 s between tries', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 40].map(reconnectDelay)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000])
  })

  it('backs off while the hub cannot be reached: at most 6 tries in a minute, none overlapping', async () => {
    let open = 0
    let most = 0
    const call = vi.fn().mockImplementation(async () => {
      most = Math.max(most, ++open)
      await new Promise((r) => setTimeout(r, 500))
      open -= 1
      throw refusedConnection
    })
    const loop = createReconnectLoop({ call, onDone: vi.fn() })
    loop.start()
    await vi.advanceTimersByTimeAsync(999)
    expect(call).toHaveBeenCalledTimes(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(call).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(59_000)
    expect(call.mock.calls.length).toBeLessThanOrEqual(6)
    expect(call.mock.calls.length).toBeGreaterThanOrEqual(5)
    expect(most).toBe(1)
    loop.stop()
  })

  it.each([
    ['the connection is open again', false, 'reconnected'],
    ['there is nothing to reconnect', true, 'nothing'],
  ] as const)('stops when %s', async (_name, answer, outcome) => {
    const call = vi.fn().mockRejectedValueOnce(refusedConnection).mockResolvedValue(answer)
    const onDone = vi.fn()
    const loop = createReconnectLoop({ call, onDone })
    loop.start()
    await vi.advanceTimersByTimeAsync(3000)
    expect(onDone).toHaveBeenCalledExactlyOnceWith(outcome)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(call).toHaveBeenCalledTimes(2)
    expect(loop.running).toBe(false)
  })

  it.each([401, 403])('stops at once when the hub refuses the session (%i)', async (status) => {
    const call = vi.fn().mockRejectedValue(problem(status))
    const onDone = vi.fn()
    createReconnectLoop({ call, onDone }).start()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(call).toHaveBeenCalledTimes(1)
    expect(onDone).toHaveBeenCalledExactlyOnceWith('refused')
  })

  it('goes on after other problems of the hub', async () => {
    const call = vi.fn().mockRejectedValueOnce(problem(500)).mockResolvedValue(false)
    const onDone = vi.fn()
    createReconnectLoop({ call, onDone }).start()
    await vi.advanceTimersByTimeAsync(3000)
    expect(onDone).toHaveBeenCalledExactlyOnceWith('reconnected')
  })

  it('runs one loop however many losses are reported', async () => {
    const call = vi.fn().mockRejectedValue(refusedConnection)
    const loop = createReconnectLoop({ call, onDone: vi.fn() })
    expect(loop.start()).toBe(true)
    expect(loop.start()).toBe(false)
    await vi.advanceTimersByTimeAsync(7000)
    expect(call).toHaveBeenCalledTimes(3)
    loop.stop()
  })

  it('a stopped loop tries no more, and an answer that comes after the stop is dropped', async () => {
    let release: (v: boolean) => void = () => {}
    const call = vi.fn().mockImplementation(() => new Promise<boolean>((r) => { release = r }))
    const onDone = vi.fn()
    const loop = createReconnectLoop({ call, onDone })
    loop.start()
    await vi.advanceTimersByTimeAsync(1000)
    loop.stop()
    release(false)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(onDone).not.toHaveBeenCalled()
    expect(call).toHaveBeenCalledTimes(1)
  })
})
