// The logic page's block canvas with 4 blocks and with 200 blocks and 300 links, in Debian's
// chromium against the built interface (HALVANE_UI_DIST), the test bridge standing in for the
// core: the time from the navigation until every block's view and every link is drawn, and the
// frames the browser paints while one linked block is dragged by 20 pointer moves (frames counted
// by requestAnimationFrame from the press to the release, per second of the drag).
//
//   cd ui && HALVANE_UI_DIST=../build/ui/output/public node ../bench/browser/logic_canvas.mjs [rounds]
//   cd ui && HALVANE_BENCH_HEADED=1 HALVANE_UI_DIST=... xvfb-run -a node ../bench/browser/logic_canvas.mjs
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'
import { launchChromium, serve } from '../../ui/tests/behaviour/harness.mjs'

const { chromium } = createRequire(path.join(process.cwd(), 'package.json'))('playwright-core')

const behaviour = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui/tests/behaviour')
const dist = process.env.HALVANE_UI_DIST
if (!dist) throw new Error('HALVANE_UI_DIST must name the built interface')

const ROUNDS = Number(process.argv[2] ?? 5)
const MOVES = 20

const NUM = 'NUMBER'
const MIX = {
  id: { provider: 'Halvane', name: 'Mix', version: 1 }, name: 'Mix', group: 'process',
  inputs: [{ id: 'i1', type: NUM, abbrev: 'i1' }, { id: 'i2', type: NUM, abbrev: 'i2' }],
  outputs: [{ id: 'o1', type: NUM, abbrev: 'o1' }],
  config: [], state: [], locales: { en: { description: 'Mix block', inputs: [], outputs: [], config: [], state: [] } },
}

// Blocks on a grid of 10 columns; link k joins block k to the next one (first input) for the
// first blocks and block k to the one 50 further (second input) for the rest.
function configuration(blocks, links) {
  const ids = Array.from({ length: blocks }, (_, i) => `b${i}`)
  const link = (from, to, input) => ({ id: `${from}-${to}-${input}`, src: { blockId: from, channelId: 1 }, dst: { blockId: to, channelId: input } })
  const all = []
  for (let k = 0; k < links; k++) {
    if (k < blocks) all.push(link(ids[k], ids[(k + 1) % blocks], 1))
    else all.push(link(ids[k - blocks], ids[(k - blocks + 50) % blocks], 2))
  }
  return {
    descriptors: [{ descriptor: MIX, local: false }],
    logic: {
      rooms: [{ id: 'r-main', name: 'Main', create_date: '2026-01-01T10:00:00Z',
        blocks: ids.map((id, i) => ({ block_id: id, pos_x: 40 + (i % 10) * 300, pos_y: 60 + Math.floor(i / 10) * 240 })) }],
      blocks: ids.map((id) => ({ id, descriptor_id: MIX.id, group: MIX.group, name: '', config: {} })),
      links: all,
      history: [],
    },
  }
}

// In the page from its first script: the moment every block has its view and every link its path.
function watchDrawn([blocks, links]) {
  window.__drawn = null
  const check = () => {
    const views = document.querySelectorAll('#drawflow .drawflow-node .block-view-header').length
    const paths = [...document.querySelectorAll('#drawflow svg.connection .main-path')].filter((p) => p.getAttribute('d')).length
    if (views === blocks && paths === links) window.__drawn = performance.now()
    else requestAnimationFrame(check)
  }
  requestAnimationFrame(check)
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

async function round(browser, base, blocks, links) {
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } })
  await context.addInitScript({ path: path.join(behaviour, 'bridge.js') })
  await context.addInitScript({ path: path.join(behaviour, 'bridge-logic.js') })
  await context.addInitScript((c) => localStorage.setItem('__halvane_test_control', JSON.stringify(c)), configuration(blocks, links))
  await context.addInitScript(watchDrawn, [blocks, links])
  const page = await context.newPage()
  await page.goto(`${base}/logic`)
  await page.waitForFunction(() => window.__drawn !== null, null, { timeout: 120000 })
  const drawn = await page.evaluate(() => window.__drawn)
  // The block b0: linked to two blocks downstream and two upstream.
  const box = await page.locator('#node-b0 .block-view-header').boundingBox()
  const x = box.x + box.width / 2
  const y = box.y + box.height / 2
  await page.evaluate(() => {
    window.__frames = 0
    window.__counting = true
    const tick = () => { if (!window.__counting) return; window.__frames++; requestAnimationFrame(tick) }
    requestAnimationFrame(tick)
  })
  await page.mouse.move(x, y)
  const t0 = await page.evaluate(() => { window.__frames = 0; return performance.now() })
  await page.mouse.down()
  for (let i = 1; i <= MOVES; i++) await page.mouse.move(x + i * 6, y + i * 3)
  await page.mouse.up()
  const { frames, t1 } = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
    window.__counting = false
    resolve({ frames: window.__frames, t1: performance.now() })
  })))
  const moved = await page.evaluate(() => document.querySelector('#node-b0').style.left)
  await context.close()
  if (moved === '40px') throw new Error('the block did not move')
  const seconds = (t1 - t0) / 1000
  return { drawn, dragMs: t1 - t0, fps: frames / seconds }
}

const server = await serve(dist)
const base = `http://127.0.0.1:${server.address().port}`
// HALVANE_BENCH_HEADED=1 shows the window (under xvfb-run: painted in software, as the studio's is).
const browser = process.env.HALVANE_BENCH_HEADED === '1'
  ? await chromium.launch({ executablePath: process.env.HALVANE_CHROMIUM || '/usr/bin/chromium', headless: false,
    args: ['--no-sandbox', '--no-first-run', '--disable-gpu', '--disable-background-networking'] })
  : await launchChromium()
try {
  const cases = [[4, 3], [200, 300]]
  const results = new Map(cases.map((c) => [c[0], []]))
  // Alternating, so that both sizes see the same machine.
  for (let r = 0; r < ROUNDS; r++) for (const [b, l] of cases) results.get(b).push(await round(browser, base, b, l))
  const row = (b, l) => {
    const xs = results.get(b)
    return { drawn: median(xs.map((x) => x.drawn)), drag: median(xs.map((x) => x.dragMs)), fps: median(xs.map((x) => x.fps)) }
  }
  const small = row(4, 3)
  const big = row(200, 300)
  console.log(`logic page canvas, median of ${ROUNDS} alternating rounds:`)
  for (const [name, v] of [['4 blocks, 3 links', small], ['200 blocks, 300 links', big]]) {
    console.log(`  ${name.padEnd(22)} drawn after ${v.drawn.toFixed(0)} ms; drag of ${MOVES} moves ${v.drag.toFixed(0)} ms, ${v.fps.toFixed(1)} frames/s`)
  }
  console.log(`  ratios: drag frame rate 200/4 = ${(big.fps / small.fps).toFixed(2)} (goal at least 0.8), ` +
    `time to drawn 200/4 = ${(big.drawn / small.drawn).toFixed(2)} (goal at most 1.5)`)
} finally {
  await browser.close()
  server.close()
}
