// The interface's declarations of the command bus against the core's command table: every built
// command has its row with the same named arguments in the same order and optionality, no
// pending one has a row, and the core has no command the interface does not declare.
import { execFileSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { commandTable } from '~/utils/bus'

interface CoreRow {
  name: string
  runs: 'sync' | 'task'
  args: { key: string; optional: boolean }[]
}

function coreTable(): CoreRow[] {
  const program = process.env.HALVANE_COMMAND_TABLE
  if (!program) throw new Error('HALVANE_COMMAND_TABLE must name the command_table test program')
  return JSON.parse(execFileSync(program, { encoding: 'utf8' })) as CoreRow[]
}

const declared = Object.entries(commandTable).map(([name, spec]) => ({
  name,
  status: spec.status,
  args: Object.entries(spec.args).map(([key, a]) => ({ key, optional: a.optional })),
}))

describe('command declarations', () => {
  const core = coreTable()
  const rows = new Map(core.map((r) => [r.name, r]))

  it('declares the 96 commands of the bus, each once', () => {
    expect(declared).toHaveLength(96)
    expect(new Set(core.map((r) => r.name)).size).toBe(core.length)
  })

  it('gives every built command the arguments of its row', () => {
    const built = declared.filter((d) => d.status === 'built')
    expect(built.length).toBeGreaterThan(0)
    for (const d of built) {
      const row = rows.get(d.name)
      expect(row, `${d.name} is declared built but the core has no row for it`).toBeDefined()
      expect(d.args, `arguments of ${d.name}`).toEqual(row!.args)
    }
  })

  it('has no row for a pending command and no row the interface does not declare', () => {
    const pending = declared.filter((d) => d.status === 'pending').map((d) => d.name)
    expect(pending.filter((name) => rows.has(name))).toEqual([])
    const names = new Set(declared.map((d) => d.name))
    expect(core.map((r) => r.name).filter((name) => !names.has(name))).toEqual([])
  })
})
