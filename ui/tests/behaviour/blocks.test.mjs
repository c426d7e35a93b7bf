// Behaviour of the block views and the properties panel in Chromium, on the canvas fixture's block
// scene: a register input block bound to a decimal register, a process block with an unchecked
// configuration and an output block, with the core's events and commands played by the test bridge.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { useHarness } from './harness.mjs'
import { buildCanvasFixture } from './canvas-fixture/build.mjs'

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'halvane-blocks-'))
const h = useHarness({ bridges: ['bridge-canvas.js'], serveDir: () => buildCanvasFixture(out) })
const shots = process.env.HALVANE_UI_DIST ? path.resolve(process.env.HALVANE_UI_DIST, '../../../e2e') : out
let page

beforeEach(async () => {
  page = await h.newPage()
  await page.goto(h.base + '/index.html?scene=blocks')
  await page.waitForFunction(() => window.__ready)
  await page.locator('#node-b1 .block-view-register').filter({ hasText: '21.50' }).waitFor()
})

const text = (selector) => page.locator(selector).innerText()
const state = (blockId, channelId, direction, value) => h.emit('logic_state', { pointer: { blockId, channelId }, direction, value })

describe('block views', () => {
  it('draw title, register value, footer and the validation mark', async () => {
    assert.equal(await text('#node-b1 .block-view-header'), 'RegisterIn')
    assert.equal(await text('#node-b1 .block-view-register'), '(21.50 °C)')
    assert.equal(await text('#node-b1 .block-view-footer'), 'RegisterIn ver: 1')
    assert.equal(await text('#node-b3 .block-view-header'), 'Hall lamp')
    // the process block's limit is empty: its header is marked
    assert.match(await page.locator('#node-b2 .block-view-header').getAttribute('class'), /block-view-invalid/)
    assert.doesNotMatch(await page.locator('#node-b1 .block-view-header').getAttribute('class'), /block-view-invalid/)
    const calls = await h.calls()
    assert.deepEqual(calls.filter((c) => c.cmd === 'modules_register_definition').map((c) => c.args), [{ kind: 5, index: 100 }])
    assert.deepEqual(calls.filter((c) => c.cmd === 'logic_synchronize_blocks_state').map((c) => c.args.blockId).sort(), ['b1', 'b2', 'b3'])
    fs.mkdirSync(shots, { recursive: true })
    await page.screenshot({ path: path.join(shots, 'blocks.png') })
  })

  it('show channel values only while simulating, and animate an output once per new value', async () => {
    await state('b2', 1, 'input', '2.5')
    await state('b2', 2, 'input', '1')
    assert.equal(await page.locator('#node-b2 .block-view-inputs').innerText(), 'in\nen')
    await page.evaluate(() => window.__simulate(true))
    await page.locator('#node-b2 .block-view-inputs').filter({ hasText: '(2.50)' }).waitFor()
    assert.equal(await page.locator('#node-b2 .block-view-inputs .block-view-dot.on').count(), 1)
    await state('b2', 1, 'input', '-9223372036854775807')
    await page.locator('#node-b2 .block-view-inputs').filter({ hasText: '(_)' }).waitFor()

    const run = () => page.locator('svg.node_out_node-b2.output_1 circle.run').count()
    // [running, follows a path] of each link's circle
    const circles = () => page.evaluate(() => [...document.querySelectorAll('svg.connection circle')]
      .map((c) => [c.classList.contains('run'), c.style.getPropertyValue('offset-path').startsWith('path(')]))
    assert.deepEqual(await circles(), [[false, false], [false, false]])
    await state('b2', 1, 'output', '0')
    assert.equal(await run(), 1)
    assert.deepEqual(await circles(), [[false, false], [true, true]])
    assert.equal(await page.locator('#node-b2 .block-view-outputs .block-view-dot:not(.on)').count(), 1)
    await page.waitForFunction(() => !document.querySelector('svg.node_out_node-b2 circle.run'), null, { timeout: 3000 })
    assert.deepEqual(await circles(), [[false, false], [false, false]])
    await state('b2', 1, 'output', '0')
    assert.equal(await run(), 0)
    await state('b2', 1, 'output', '1')
    assert.equal(await run(), 1)
    assert.equal(await page.locator('#node-b2 .block-view-outputs .block-view-dot.on').count(), 1)
    await page.screenshot({ path: path.join(shots, 'blocks-simulation.png') })
  })

  it('the properties panel edits the pressed block, checks it and sends it to the core', async () => {
    await page.locator('#node-b2 .block-view-header').click()
    await page.locator('#panel .block-props-header').filter({ hasText: 'Threshold' }).waitFor()
    assert.equal(await text('[data-config="limit"] .block-props-error'), 'Value is required')
    await page.locator('#cfg-limit').fill('-2')
    await page.locator('#cfg-limit').blur()
    await page.locator('[data-config="limit"] .block-props-error').filter({ hasText: 'greater than or equal to 0' }).waitFor()
    await page.locator('#cfg-limit').fill('7')
    await page.locator('#cfg-limit').blur()
    await page.locator('#name').fill('Boiler')
    await page.locator('#node-b2 .block-view-header').filter({ hasText: 'Boiler' }).waitFor()
    assert.equal(await page.locator('[data-config="limit"] .block-props-error').count(), 0)
    assert.doesNotMatch(await page.locator('#node-b2 .block-view-header').getAttribute('class'), /block-view-invalid/)
    const updates = (await h.calls()).filter((c) => c.cmd === 'logic_execute_command').map((c) => c.args.command)
    assert.ok(updates.length >= 2)
    assert.deepEqual(updates.at(-1), {
      cmd: 'UpdateBlock',
      data: { id: 'b2', descriptor_id: { provider: 'Halvane', name: 'Threshold', version: 3 }, group: 'process', name: 'Boiler', config: { mode: '0', limit: '7' }, state: { last: '' } },
    })
    assert.equal(await page.evaluate(() => window.__canvas.getNodeFromId('b2').data.config.limit), '7')
    await page.screenshot({ path: path.join(shots, 'blocks-properties.png') })
  })
})
