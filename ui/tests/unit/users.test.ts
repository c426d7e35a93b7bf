import { describe, expect, it } from 'vitest'
import { toggledLockFlags } from '~/utils/users'

describe('toggledLockFlags', () => {
  it('changes bit 0 only and stays an unsigned 32-bit number', () => {
    const cases: [number, number][] = [
      [0, 1],
      [6, 7],
      [7, 6],
      [0x80000000, 0x80000001],
      [0xffffffff, 0xfffffffe],
    ]
    for (const [flags, toggled] of cases) expect([flags, toggledLockFlags(flags)]).toEqual([flags, toggled])
  })
})
