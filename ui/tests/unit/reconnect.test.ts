import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createReconnectLoop } from '~/composables/reconnect'

describe('reconnect loop', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => vi.useRealTimers())

  it('tries every second until the connection is open again', async () => {
    const call = vi.fn()
      .mockRejectedValueOnce({ kind: 'other', message: 'refused' })
      .mockRejectedValueOnce({ kind: 'other', message: 'refused' })
      .mockResolvedValue(false)
    const onDone = vi.fn()
    const loop = createReconnectLoop({ call, onDone })
    loop.start()
    await vi.advanceTimersByTimeAsync(2999)
    expect(onDone).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(onDone).toHaveBeenCalledExactlyOnceWith('reconnected')
    await vi.advanceTimersByTimeAsync(5000)
    expect(call).toHaveBeenCalledTimes(3)
    expect(loop.running).toBe(false)
  })

  it('stops when there is nothing to reconnect', async () => {
    const onDone = vi.fn()
    const loop = createReconnectLoop({ call: vi.fn().mockResolvedValue(true), onDone })
    loop.start()
    await vi.advanceTimersByTimeAsync(1000)
    expect(onDone).toHaveBeenCalledExactlyOnceWith('nothing')
  })

  it('runs one loop however many losses are reported', async () => {
    const call = vi.fn().mockRejectedValue('down')
    const loop = createReconnectLoop({ call, onDone: vi.fn() })
    expect(loop.start()).toBe(true)
    expect(loop.start()).toBe(false)
    await vi.advanceTimersByTimeAsync(3000)
    expect(call).toHaveBeenCalledTimes(3)
    loop.stop()
  })

  it('an answer after overlapping attempts finishes the loop once', async () => {
    let release: (v: boolean) => void = () => {}
    const call = vi.fn().mockImplementation(() => new Promise<boolean>((r) => { release = r }))
    const onDone = vi.fn()
    const loop = createReconnectLoop({ call, onDone })
    loop.start()
    await vi.advanceTimersByTimeAsync(2000)
    release(false)
    await vi.advanceTimersByTimeAsync(0)
    release(false)
    await vi.advanceTimersByTimeAsync(3000)
    expect(onDone).toHaveBeenCalledTimes(1)
  })
})
