// Behaviour of the node canvas in Chromium: the component on a fixture page of its own (built
// here with Vite), driven with the mouse and keys. The geometry asserted is the canvas's: nodes
// snap to 20 px, paths run from the centre of an output port to the centre of an input port.
// Ports sit 20 px outside the node's border box edge, 5 px under the 20 px header, 20 × 12 px
// each, 5 px apart; a node's border is 1 px, so output 1 of a node at (x, y) has its centre at
// (x + 209, y + 32) and input 1 at (x − 9, y + 32). Screenshots go to build/e2e for a person.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { useHarness } from './harness.mjs'
import { buildCanvasFixture } from './canvas-fixture/build.mjs'

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'halvane-canvas-'))
const h = useHarness({ serveDir: () => buildCanvasFixture(out) })
const shots = process.env.HALVANE_UI_DIST ? path.resolve(process.env.HALVANE_UI_DIST, '../../../e2e') : out
let page

beforeEach(async () => {
  page = await h.newPage()
  await page.goto(h.base + '/index.html')
  await page.waitForFunction(() => window.__ready)
})

const events = (...names) => page.evaluate((n) => window.__events.filter(([e]) => n.includes(e)), names)
const clearEvents = () => page.evaluate(() => { window.__events.length = 0 })
const attr = (selector, name) => page.locator(selector).getAttribute(name)
const paths = () => page.evaluate(() => [...document.querySelectorAll('svg.connection')].map((s) => [s.getAttribute('class'), s.querySelector('.main-path').getAttribute('d')]))

async function centre(selector) {
  const b = await page.locator(selector).boundingBox()
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 }
}

async function dragFromTo(from, to) {
  await page.mouse.move(from.x, from.y)
  await page.mouse.down()
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 })
  await page.mouse.move(to.x, to.y, { steps: 4 })
  await page.mouse.up()
}

async function shot(name, dark = false) {
  fs.mkdirSync(shots, { recursive: true })
  if (dark) await page.evaluate(() => document.documentElement.classList.add('dark'))
  await page.screenshot({ path: path.join(shots, `${name}${dark ? '-dark' : ''}.png`) })
}

describe('node canvas', () => {
  it('a dragged node snaps to the grid and its connection follows it', async () => {
    const title = await centre('#node-b .fixture-title')
    await dragFromTo(title, { x: title.x + 31, y: title.y - 29 })
    // 400 + 31 = 431 → 440, 100 − 29 = 71 → 80
    assert.equal(await attr('#node-b', 'style'), 'left: 440px; top: 80px;')
    assert.deepEqual(await page.evaluate(() => [window.__canvas.getNodeFromId('b').pos_x, window.__canvas.getNodeFromId('b').pos_y]), [440, 80])
    assert.deepEqual(await paths(), [['connection node_in_node-b node_out_node-a output_1 input_1 channel-int', ' M 249 72 C 340 72 340 112 431  112']])
    assert.deepEqual(await events('nodeMoved'), [['nodeMoved', 'b']])
    assert.match(await attr('#node-b', 'class'), /\bselected\b/)
    await shot('canvas-drag')
    await shot('canvas-drag', true)
  })

  it('connects two ports of one kind, and refuses another kind, the same node and a repeat', async () => {
    await clearEvents()
    await dragFromTo(await centre('#node-b .output_1'), await centre('#node-c .input_1'))
    const created = { output_id: 'b', input_id: 'c', output_class: 'output_1', input_class: 'input_1' }
    assert.deepEqual(await events('connectionStart', 'connectionCreated', 'connectionCancel'), [
      ['connectionStart', { output_id: 'b', output_class: 'output_1' }],
      ['connectionCreated', created],
    ])
    // b at (400, 100), c at (700, 300): d = (691 − 609) · 0.5 = 41
    assert.deepEqual((await paths())[1], ['connection node_in_node-c node_out_node-b output_1 input_1 channel-int', ' M 609 132 C 650 132 650 332 691  332'])
    assert.deepEqual(await page.evaluate(() => window.__canvas.getNodeFromId('c').inputs.input_1.connections), [{ node: 'b', channel: 'output_1' }])

    await clearEvents()
    const refused = []
    for (const [from, to] of [['#node-a .output_2', '#node-b .input_1'], ['#node-b .output_1', '#node-b .input_1'], ['#node-b .output_1', '#node-c .input_1']]) {
      await dragFromTo(await centre(from), await centre(to))
      refused.push(await events('connectionCreated', 'connectionCancel'))
      await clearEvents()
    }
    // another kind: nothing; the same node and a repeat: cancelled
    assert.deepEqual(refused, [[], [['connectionCancel', true]], [['connectionCancel', true]]])
    assert.equal((await paths()).length, 2)

    // a second output may end at the same input
    await dragFromTo(await centre('#node-a .output_1'), await centre('#node-c .input_1'))
    assert.equal((await paths()).length, 3)
    await shot('canvas-connect')
  })

  it('a pressed connection is selected and Delete removes it at both ends', async () => {
    await clearEvents()
    // the middle of the curve from (249, 72) to (391, 132)
    await page.mouse.click(320, 102)
    const link = { output_id: 'a', input_id: 'b', output_class: 'output_1', input_class: 'input_1' }
    assert.deepEqual(await events('connectionSelected'), [['connectionSelected', link]])
    assert.equal(await attr('svg.connection .main-path', 'class'), 'main-path selected')
    await page.keyboard.press('Delete')
    assert.deepEqual(await events('connectionRemoved', 'nodeRemoved'), [['connectionRemoved', link]])
    assert.equal((await paths()).length, 0)
    assert.deepEqual(await page.evaluate(() => [window.__canvas.getNodeFromId('a').outputs.output_1.connections, window.__canvas.getNodeFromId('b').inputs.input_1.connections]), [[], []])
    assert.equal(await page.locator('.drawflow-node').count(), 3)
  })

  it('zoom to fit shows every node within the margin', async () => {
    await page.evaluate(() => window.__canvas.zoom_to_fit())
    // box 40..900 × 40..351 (the nodes are 51 px high): z = min(900 / 860, 600 / 311, 1.6)
    const z = 900 / 860
    const x = 500 - 470 * z - 500 * (1 - z)
    const y = 350 - 195.5 * z - 350 * (1 - z)
    assert.deepEqual(await page.evaluate(() => [window.__canvas.zoom, window.__canvas.canvas_x, window.__canvas.canvas_y]), [z, x, y])
    assert.equal(await page.evaluate(() => window.__canvas.precanvas.style.transform),
      `translate(${x.toPrecision(6)}px, ${y.toPrecision(6)}px) scale(${z.toPrecision(6)})`)
    assert.deepEqual((await events('zoom')).at(-1), ['zoom', z])
    for (const id of ['a', 'b', 'c']) {
      const b = await page.locator(`#node-${id}`).boundingBox()
      assert.ok(b.x >= 49 && b.y >= 49 && b.x + b.width <= 951 && b.y + b.height <= 651, `node ${id} inside: ${JSON.stringify(b)}`)
    }
    // a press on the moved view still finds the node under the pointer
    const title = await centre('#node-a .fixture-title')
    await page.mouse.click(title.x, title.y)
    assert.deepEqual((await events('nodeSelected')).at(-1), ['nodeSelected', { id: 'a', ctrl: false }])
    await shot('canvas-fit')
  })

  it('a large room renders only what the view reaches; panning brings the rest with its paths in place', async () => {
    // 100 nodes on 10 columns 260 px apart and rows 120 px apart; node k feeds node k + 1
    await page.goto(h.base + '/index.html?scene=grid&nodes=100&links=100')
    await page.waitForFunction(() => window.__ready)
    const rendered = (ids) => page.evaluate((list) => list.map((id) => document.querySelector(`#node-${id}`).checkVisibility()), ids)
    const link = (from, to) => `svg.connection.node_out_node-${from}.node_in_node-${to}`
    const linkShown = (from, to) => page.evaluate((sel) => document.querySelector(sel).checkVisibility(), link(from, to))
    assert.deepEqual(await rendered(['n0', 'n4', 'n5', 'n9', 'n60', 'n70', 'n99']), [true, true, false, false, true, false, false])
    // a link between two nodes out of view has its path all the same, from their ports' places
    assert.equal(await linkShown('n98', 'n99'), false)
    assert.equal(await attr(`${link('n98', 'n99')} .main-path`, 'd'), ' M 2289 1112 C 2310 1112 2310 1112 2331  1112')
    // one that crosses the view from the far column to the next row is rendered
    assert.equal(await linkShown('n9', 'n10'), true)
    assert.ok((await paths()).every(([, d]) => d), 'every link has its path')

    // two drags on the empty canvas move the view by 1400 × 1000 px
    for (let i = 0; i < 2; i++) {
      assert.match(await page.evaluate(() => document.elementFromPoint(990, 690).className), /drawflow/)
      await dragFromTo({ x: 990, y: 690 }, { x: 290, y: 190 })
    }
    assert.deepEqual(await page.evaluate(() => [window.__canvas.canvas_x, window.__canvas.canvas_y]), [-1400, -1000])
    assert.deepEqual(await rendered(['n0', 'n4', 'n5', 'n9', 'n95', 'n99']), [false, false, false, false, true, true])
    assert.equal(await linkShown('n98', 'n99'), true)
    assert.equal(await attr(`${link('n98', 'n99')} .main-path`, 'd'), ' M 2289 1112 C 2310 1112 2310 1112 2331  1112')
    const a = await page.locator('#node-n98 .outputs > .output_1').boundingBox()
    const b = await page.locator('#node-n99 .inputs > .input_1').boundingBox()
    // on the screen the path still ends at the centres of the two ports
    assert.deepEqual([a.x + a.width / 2, a.y + a.height / 2, b.x + b.width / 2, b.y + b.height / 2], [2289 - 1400, 112, 2331 - 1400, 112])
    await shot('canvas-panned')
  })

  it('a node that grew since it was laid out stays rendered while its lower part is in view', async () => {
    await page.goto(h.base + '/index.html?scene=grid&nodes=100&links=100')
    await page.waitForFunction(() => window.__ready)
    await page.evaluate(() => { document.querySelector('#node-n0 .fixture-node').style.height = '600px' })
    assert.match(await page.evaluate(() => document.elementFromPoint(230, 690).className), /drawflow/)
    await dragFromTo({ x: 230, y: 690 }, { x: 230, y: 0 })
    // n0 now ends above the view's top edge by the height it had, and below it by the one it has
    assert.deepEqual(await page.evaluate(() => [window.__canvas.canvas_y, document.querySelector('#node-n0').checkVisibility()]), [-690, true])
  })
})
