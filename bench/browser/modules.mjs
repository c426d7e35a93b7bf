// The cost of a "device" event on the modules page with 50 modules on the board, in Debian's
// chromium against the built interface (HALVANE_UI_DIST), the test bridge standing in for the core.
// The page applies events to its live list at once and shows them on its next tick; a figure
// counts the event handlers and the tick that follows (its update of the page and the layout).
//
//   cd ui && HALVANE_UI_DIST=../build/ui/output/public node ../bench/browser/modules.mjs
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchChromium, serve } from '../../ui/tests/behaviour/harness.mjs'

const behaviour = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui/tests/behaviour')
const dist = process.env.HALVANE_UI_DIST
if (!dist) throw new Error('HALVANE_UI_DIST must name the built interface')

const MODULES = 50
const BURST = 1000
const ROUNDS = 7

const ver = (major, minor) => Number((BigInt(major) << 56n) | (BigInt(minor) << 48n))
const mod = (id) => ({
  id, label: id, uptime: 1, last_seen: 1_700_000_000, ntype: 3, firmware_val: ver(1, 0), firmware_str: '1.0.0', firmware_hash: 'a',
  firmware_load_time: 0, hardware_val: 0, hardware_str: '', production_date: 0, registers: {}, configs: {}, register_aliases: {},
})
const ids = Array.from({ length: MODULES }, (_, i) => `io-${i}`)
const control = { modules: ids.map(mod) }
const stored = {
  'module-layout': 'grid',
  'module-grid-placements': ids.map((id, i) => ({ moduleId: id, col: (i % 9) * 4, row: Math.floor(i / 9) })),
}

// Times every run of the page's interval callbacks together with the updates they cause: Vue
// flushes in a microtask queued during the callback, so a microtask queued after it runs once the
// flush is done; reading a layout size there adds the style and layout work.
function timeTicks() {
  window.__tickTimes = []
  const plain = window.setInterval.bind(window)
  window.setInterval = (fn, ms, ...rest) => plain(() => {
    const t0 = performance.now()
    fn(...rest)
    queueMicrotask(() => {
      void document.body.offsetHeight
      window.__tickTimes.push(performance.now() - t0)
    })
  }, ms)
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const server = await serve(dist)
const browser = await launchChromium()
try {
  const context = await browser.newContext()
  await context.addInitScript({ path: path.join(behaviour, 'bridge.js') })
  await context.addInitScript({ path: path.join(behaviour, 'bridge-modules.js') })
  await context.addInitScript(([c, s]) => {
    localStorage.setItem('__halvane_test_control', JSON.stringify(c))
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, JSON.stringify(v))
  }, [control, stored])
  await context.addInitScript(timeTicks)
  const page = await context.newPage()
  await page.goto(`http://127.0.0.1:${server.address().port}/modules`)
  await page.locator('[data-testid="modules-page"][data-ready="true"]').waitFor()
  if ((await page.locator('.board-module').count()) !== MODULES) throw new Error('the board does not hold every module')

  // Emits events right after a tick and returns the handlers' time and the next tick's time.
  const round = (count, seed) => page.evaluate(async ([ids, count, seed]) => {
    const ticks = window.__tickTimes
    const seen = ticks.length
    while (ticks.length === seen) await new Promise((r) => setTimeout(r, 5))
    const base = window.__halvaneTest.control().modules[0]
    const t0 = performance.now()
    for (let k = 0; k < count; k++) {
      const registers = { 0: String(k % 2) }
      for (let b = 0; b < 8; b++) registers[100 + b] = String(((k + seed) >> b) & 1)
      window.__halvaneTest.emit('device', { ...base, id: ids[(k * 7 + seed) % ids.length], registers })
    }
    const handlers = performance.now() - t0
    const after = ticks.length
    while (ticks.length === after) await new Promise((r) => setTimeout(r, 5))
    return { handlers, tick: ticks[after] }
  }, [ids, count, seed])

  const bursts = []
  const singles = []
  const idle = []
  for (let r = 0; r < ROUNDS; r++) {
    bursts.push(await round(BURST, r))
    singles.push(await round(1, r))
    idle.push(await round(0, r))
  }
  const perEvent = bursts.map((b) => (b.handlers + b.tick) / BURST)
  console.log(`modules page, ${MODULES} modules on the board, median of ${ROUNDS} rounds:`)
  console.log(`  burst of ${BURST} "device" events: ${(median(perEvent) * 1000).toFixed(1)} us per event applied ` +
    `(handlers ${median(bursts.map((b) => b.handlers)).toFixed(2)} ms, next tick ${median(bursts.map((b) => b.tick)).toFixed(2)} ms); goal under 1 ms`)
  console.log(`  one event: handler ${(median(singles.map((s) => s.handlers)) * 1000).toFixed(1)} us, ` +
    `next tick ${median(singles.map((s) => s.tick)).toFixed(2)} ms`)
  console.log(`  tick without events: ${median(idle.map((s) => s.tick)).toFixed(2)} ms`)
} finally {
  await browser.close()
  server.close()
}
