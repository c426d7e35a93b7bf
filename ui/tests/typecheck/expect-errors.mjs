// The type check refuses wrong calls: runs vue-tsc over tests/typecheck/wrong-calls.ts alone and
// passes when it fails with exactly the errors the fixture marks (`// refused: TSnnnn` at the end
// of a line), no more and no fewer.
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const ui = join(here, '..', '..')
const fixture = 'tests/typecheck/wrong-calls.ts'

const expected = []
readFileSync(join(ui, fixture), 'utf8')
  .split('\n')
  .forEach((text, i) => {
    const mark = /\/\/ refused: (TS\d+)\s*$/.exec(text)
    if (mark) expected.push(`${i + 1} ${mark[1]}`)
  })

let output
let failed = false
try {
  output = execFileSync(join(ui, 'node_modules/.bin/vue-tsc'), ['--noEmit', '-p', join(here, 'tsconfig.json')], {
    cwd: ui,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  })
} catch (e) {
  failed = true
  output = `${e.stdout ?? ''}${e.stderr ?? ''}`
}

const found = []
const others = []
for (const line of output.split('\n')) {
  const m = /^(.*)\((\d+),\d+\): error (TS\d+):/.exec(line)
  if (!m) continue
  if (m[1].endsWith(fixture)) found.push(`${m[2]} ${m[3]}`)
  else others.push(line)
}

const missing = expected.filter((e) => !found.includes(e))
const unexpected = found.filter((f) => !expected.includes(f))
const faults = []
if (expected.length === 0) faults.push('the fixture marks no refused line')
if (!failed) faults.push('vue-tsc passed the fixture')
for (const m of missing) faults.push(`line ${m.replace(' ', ': no ')} error`)
for (const u of unexpected) faults.push(`line ${u.replace(' ', ': unexpected ')} error`)
for (const o of others) faults.push(`an error outside the fixture: ${o}`)
if (faults.length > 0) {
  console.error(faults.join('\n'))
  console.error(output)
  process.exit(1)
}
console.log(`vue-tsc refused the ${expected.length} marked calls of ${fixture} and nothing else`)
