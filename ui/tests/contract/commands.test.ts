// The interface's declarations of the command bus against the core's tables, as the test program
// command_table writes them: the committed declarations files are the ones it writes, and each
// command's kind, named arguments (order, optionality, type) and result, and each event's
// payload, are the core's.
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { commandTable, eventTable } from '~/utils/bus'

interface CoreArg {
  key: string
  optional: boolean
  type: string
}
interface CoreCommand {
  name: string
  runs: 'sync' | 'task'
  args: CoreArg[]
  result: string
}
interface CoreTables {
  commands: CoreCommand[]
  events: { name: string; payload: string }[]
}

function commandTableProgram(...args: string[]): string {
  const program = process.env.HALVANE_COMMAND_TABLE
  if (!program) throw new Error('HALVANE_COMMAND_TABLE must name the command_table test program')
  return execFileSync(program, args, { encoding: 'utf8' })
}

const generatedFiles = ['utils/bus.generated.ts', 'types/generated.ts']
// The interface's folder, where the test runs.
const ui = process.cwd()
const committed = (file: string) => readFileSync(join(ui, file), 'utf8')

// Splits at the commas outside angle brackets, parentheses and braces.
function topLevel(text: string): string[] {
  const parts: string[] = []
  let depth = 0
  let start = 0
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if ('<({['.includes(c)) depth++
    else if ('>)}]'.includes(c)) depth--
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i).trim())
      start = i + 1
    }
  }
  if (text.slice(start).trim() !== '') parts.push(text.slice(start).trim())
  return parts
}

// The committed declarations as the core's table lists them, read from the file's rows.
function declaredTables(text: string): CoreTables {
  const commands: CoreCommand[] = []
  const events: CoreTables['events'] = []
  for (const line of text.split('\n')) {
    const command = /^ {2}(\w+): (sync|task)\(\{(.*)\}, returns<(.*)>\(\)\),$/.exec(line)
    if (command) {
      const args = topLevel(command[3]).map((a) => {
        const m = /^(\w+): (arg|optional)<(.*)>\(\)$/.exec(a)
        if (!m) throw new Error(`unreadable argument ${a} of ${command[1]}`)
        return { key: m[1], optional: m[2] === 'optional', type: m[3] }
      })
      commands.push({ name: command[1], runs: command[2] as 'sync' | 'task', args, result: command[4] })
    }
    const event = /^ {2}(\w+): payload<(.*)>\(\),$/.exec(line)
    if (event) events.push({ name: event[1], payload: event[2] })
  }
  return { commands, events }
}

describe('command declarations', () => {
  const core = JSON.parse(commandTableProgram()) as CoreTables
  const declared = declaredTables(committed('utils/bus.generated.ts'))

  it.each(generatedFiles)('commits %s as the core writes it', (file) => {
    expect(committed(file), `${file} differs from the core's table: build/bin/command_table --write ui`).toBe(
      commandTableProgram('--print', file),
    )
  })

  it("gives each command the core's kind, arguments and result", () => {
    expect(declared.commands.map((c) => c.name)).toEqual(core.commands.map((c) => c.name))
    const rows = new Map(core.commands.map((c) => [c.name, c]))
    for (const d of declared.commands) expect(d, d.name).toEqual(rows.get(d.name))
    expect(new Set(core.commands.map((c) => c.name)).size).toBe(core.commands.length)
  })

  it('gives each event the payload the core raises it with', () => {
    expect(declared.events).toEqual(core.events)
  })

  it('offers at run time the kinds, arguments and events it declares', () => {
    const runtime = Object.entries(commandTable).map(([name, spec]) => ({
      name,
      runs: spec.runs,
      args: Object.entries(spec.args).map(([key, a]) => ({ key, optional: a.optional })),
    }))
    expect(runtime).toEqual(
      declared.commands.map((c) => ({
        name: c.name,
        runs: c.runs,
        args: c.args.map((a) => ({ key: a.key, optional: a.optional })),
      })),
    )
    expect(Object.keys(eventTable)).toEqual(core.events.map((e) => e.name))
  })
})
