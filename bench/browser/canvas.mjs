// Browser benchmark of the node canvas: a room of 1,000 nodes and 2,000 connections in Debian's
// chromium, the time to the first drawn frame and the time per frame while a node is dragged.
// Run by ./studio bench with the working directory ui/ (where vite and playwright-core resolve);
// the canvas is shown on the fixture page of its behaviour tests, built here.
//   node ../bench/browser/canvas.mjs [rounds]
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

const require = createRequire(path.join(process.cwd(), 'package.json'))
const { chromium } = require('playwright-core')
const { buildCanvasFixture } = await import(pathToFileURL(path.join(process.cwd(), 'tests/behaviour/canvas-fixture/build.mjs')).href)

const NODES = 1000
const LINKS = 2000
const FRAMES = 240
const rounds = Number(process.argv[2] ?? 5)

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'halvane-canvas-bench-'))
await buildCanvasFixture(out)
const server = http.createServer((req, res) => {
  const file = path.join(out, new URL(req.url, 'http://x').pathname.replace(/\/$/, '/index.html'))
  if (!file.startsWith(out) || !fs.existsSync(file)) { res.writeHead(404); res.end(); return }
  res.writeHead(200, { 'Content-Type': file.endsWith('.js') ? 'text/javascript' : file.endsWith('.css') ? 'text/css' : 'text/html' })
  fs.createReadStream(file).pipe(res)
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const url = `http://127.0.0.1:${server.address().port}/index.html?scene=grid&nodes=${NODES}&links=${LINKS}`

const browser = await chromium.launch({
  executablePath: process.env.HALVANE_CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)] }
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))] }

const results = []
for (let r = 0; r < rounds; r++) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } })
  await page.goto(url)
  await page.waitForFunction(() => window.__ready, null, { timeout: 120000 })
  const firstDraw = await page.evaluate(() => window.__firstDrawMs)
  const counts = await page.evaluate(() => [document.querySelectorAll('.drawflow-node').length, document.querySelectorAll('svg.connection').length])
  // Drag node n0 (two outputs, two inputs wired) one pixel a frame: each frame moves it, lays out
  // its connections and lets the browser draw; the work is the handler plus style and layout.
  const frames = await page.evaluate((count) => new Promise((resolve) => {
    const el = document.querySelector('#node-n0 .drawflow_content_node')
    const container = document.querySelector('.parent-drawflow')
    const b = el.getBoundingClientRect()
    let x = b.left + 20
    const y = b.top + 10
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: x, clientY: y, button: 0 }))
    const work = []
    const intervals = []
    let last = 0
    let n = 0
    function frame(ts) {
      if (last) intervals.push(ts - last)
      last = ts
      const t0 = performance.now()
      x += 1
      container.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x, clientY: y + (n % 2) }))
      void document.querySelector('#node-n0').getBoundingClientRect().left
      work.push(performance.now() - t0)
      if (++n < count) requestAnimationFrame(frame)
      else {
        container.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: x, clientY: y }))
        resolve({ work, intervals })
      }
    }
    requestAnimationFrame(frame)
  }), FRAMES)
  results.push({ firstDraw, counts, work: median(frames.work), work95: pct(frames.work, 0.95), interval: median(frames.intervals), interval95: pct(frames.intervals, 0.95) })
  await page.close()
}
await browser.close()
server.close()
fs.rmSync(out, { recursive: true, force: true })

const f = (v) => v.toFixed(2)
console.log(`canvas: ${results[0].counts[0]} nodes, ${results[0].counts[1]} connections, ${rounds} rounds (medians over rounds)`)
console.log(`  first draw              ${f(median(results.map((x) => x.firstDraw)))} ms  (rounds: ${results.map((x) => f(x.firstDraw)).join(', ')})`)
console.log(`  drag, work per frame    ${f(median(results.map((x) => x.work)))} ms median, ${f(median(results.map((x) => x.work95)))} ms 95th percentile`)
console.log(`  drag, frame interval    ${f(median(results.map((x) => x.interval)))} ms median, ${f(median(results.map((x) => x.interval95)))} ms 95th percentile (goal: under 16 ms per frame)`)
