// Behaviour of the logic page in Chromium, with bridge-logic.js keeping the configuration as the
// core does: rooms as tabs, blocks placed, linked, moved and removed, the rooms editor, importing a
// block of another room, the properties panel, undo, and the configuration's restore, import,
// export and clear. Assertions read the editor commands the page sent and the bridge's store.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { useHarness } from './harness.mjs'
import { lowContrastInBoth } from './contrast.mjs'

const h = useHarness({ bridges: ['bridge-logic.js'] })
let page

beforeEach(async () => {
  page = await h.newPage()
})

const NUM = 'NUMBER'
const BOOL = 'BOOLEAN'
const descriptor = (name, group, inputs, outputs, extra = {}) => ({
  id: { provider: 'Halvane', name, version: 1 }, name, group,
  inputs: inputs.map((type, i) => ({ id: `i${i + 1}`, type, abbrev: `i${i + 1}` })),
  outputs: outputs.map((type, i) => ({ id: `o${i + 1}`, type, abbrev: `o${i + 1}` })),
  config: [], state: [], locales: { en: { description: `${name} block`, inputs: [], outputs: [], config: [], state: [] } }, ...extra,
})
const REGISTER_IN = descriptor('RegisterIn', 'input', [], [NUM], { ioType: 'register' })
const THRESHOLD = descriptor('Threshold', 'process', [NUM, BOOL], [BOOL], {
  config: [{ id: 'mode', type: 'ENUM', values: ['low', 'high'], default: '1' }, { id: 'day', type: 'SCHEDULE' }],
  state: [{ id: 'last', type: NUM }],
})
const LAMP = descriptor('Lamp', 'output', [BOOL], [], { ioType: 'register' })
const MINE = descriptor('Mine', 'process', [NUM], [NUM])
const DESCRIPTORS = [
  { descriptor: THRESHOLD, local: false }, { descriptor: LAMP, local: false }, { descriptor: REGISTER_IN, local: false }, { descriptor: MINE, local: true },
]

const block = (id, d, extra = {}) => ({ id, descriptor_id: d.id, group: d.group, name: '', config: {}, ...extra })
const link = (from, out, to, inp) => ({ id: `${from}-${to}`, src: { blockId: from, channelId: out }, dst: { blockId: to, channelId: inp } })
const KITCHEN = { id: 'r-kitchen', name: 'Kitchen', create_date: '2026-01-01T10:00:00Z', blocks: [
  { block_id: 'b1', pos_x: 40, pos_y: 60 }, { block_id: 'b2', pos_x: 340, pos_y: 60 }, { block_id: 'b4', pos_x: 40, pos_y: 300 },
  { block_id: 'gone', pos_x: 600, pos_y: 300 },
] }
const HALL = { id: 'r-hall', name: 'Hall', create_date: '2026-01-02T10:00:00Z', blocks: [
  { block_id: 'b2', pos_x: 40, pos_y: 40 }, { block_id: 'b3', pos_x: 400, pos_y: 40 },
] }
const LOGIC = {
  // the store returns rooms by creation date: Hall is given first on purpose
  rooms: [HALL, KITCHEN],
  blocks: [block('b1', REGISTER_IN, { ioType: 'register' }), block('b2', THRESHOLD, { name: 'Limit', config: { mode: '0', day: '' } }),
    block('b3', LAMP, { ioType: 'register', name: 'Hall lamp' }), block('b4', MINE)],
  links: [link('b1', 1, 'b2', 1)],
  history: [],
}

async function open(control = {}) {
  await page.addInitScript((c) => {
    if (sessionStorage.getItem('__seeded')) return
    sessionStorage.setItem('__seeded', '1')
    localStorage.setItem('__halvane_test_control', JSON.stringify(c))
  }, { descriptors: DESCRIPTORS, logic: LOGIC, ...control })
  await page.goto(h.base + '/logic')
  await page.waitForFunction(() => window.__halvaneTest.calls.some((c) => c.cmd === 'logic_config_get_modes'))
}
const control = () => page.evaluate(() => JSON.parse(localStorage.getItem('__halvane_test_control')))
const setControl = async (change) => h.control({ ...(await control()), ...change })
const stored = async () => (await control()).logic
const edits = async () => (await h.calls()).filter((c) => c.cmd === 'logic_execute_command').map((c) => c.args.command)
const forget = () => page.evaluate(() => { window.__halvaneTest.calls.length = 0 })
const nodes = () => page.locator('#drawflow .drawflow-node').evaluateAll((els) => els.map((e) => e.id.slice(5)).sort())
const connections = () => page.locator('#drawflow svg.connection').evaluateAll((els) => els.map((e) => [...e.classList].slice(1, 5).join(' ')).sort())
const tabs = () => page.locator('.logic-tabstrip [role="tab"]').evaluateAll((els) => els.map((e) => [e.dataset.tab, e.innerText.trim(), e.getAttribute('aria-selected')]))
const tab = (name) => page.locator('.logic-tabstrip [role="tab"]').filter({ hasText: name })
const header = (id) => page.locator(`#node-${id} .block-view-header`)
const settle = () => page.evaluate(() => new Promise((r) => setTimeout(r, 150)))

async function showTab(name) {
  await tab(name).click()
  await page.waitForFunction((n) => document.querySelector('.logic-tabstrip [aria-selected="true"]')?.textContent?.includes(n), name)
  await settle()
}

async function centre(locator) {
  const b = await locator.boundingBox()
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 }
}

async function dragFromTo(from, to) {
  await page.mouse.move(from.x, from.y)
  await page.mouse.down()
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 })
  await page.mouse.move(to.x, to.y, { steps: 4 })
  await page.mouse.up()
}

// The canvas position a press at the client point lands on (zoom 1 after a reload).
const canvasPoint = (p) => page.evaluate(({ x, y }) => {
  const r = document.querySelector('#drawflow .drawflow').getBoundingClientRect()
  return [Math.round(x - r.left), Math.round(y - r.top)]
}, p)

async function waitForEdits(n) {
  await page.waitForFunction((k) => window.__halvaneTest.calls.filter((c) => c.cmd === 'logic_execute_command').length >= k, n)
  await settle()
}

describe('rooms and blocks', () => {
  it('shows each room as a tab in creation order with its blocks and the links between them', async () => {
    await open()
    assert.deepEqual(await tabs(), [['0', 'Kitchen', 'true'], ['1', 'Hall', 'false']])
    assert.deepEqual(await nodes(), ['b1', 'b2', 'b4'])
    // the member whose block is gone is neither drawn nor counted
    assert.equal(await page.getByTestId('block-count').innerText(), '3 Blocks')
    assert.deepEqual(await connections(), ['node_in_node-b2 node_out_node-b1 output_1 input_1'])
    await showTab('Hall')
    assert.deepEqual(await nodes(), ['b2', 'b3'])
    assert.deepEqual(await connections(), [])
    assert.equal(await header('b3').innerText(), 'Hall lamp')
    assert.equal(await page.getByTestId('block-count').innerText(), '2 Blocks')
  })

  it('places a library block where the pointer is pressed; Escape places nothing', async () => {
    await open()
    const pick = async (name) => {
      await page.getByTestId('add-block').click()
      await page.locator('#block-search-list .block-search-row').filter({ hasText: name }).click()
      await page.getByTestId('add-block-dialog').waitFor({ state: 'hidden' })
    }
    await pick('Lamp')
    await page.mouse.move(700, 500)
    await page.locator('[data-drag="block_halvane_lamp_1"]').waitFor()
    await page.keyboard.press('Escape')
    await page.mouse.click(700, 500)
    await settle()
    assert.deepEqual(await edits(), [])

    await pick('Threshold')
    await page.mouse.move(650, 450, { steps: 3 })
    const [x, y] = await canvasPoint({ x: 650, y: 450 })
    await page.mouse.click(650, 450)
    await waitForEdits(2)
    const [create, update] = await edits()
    assert.equal(create.cmd, 'CreateBlock')
    const id = create.data.id
    assert.deepEqual(create.data, {
      id, descriptor_id: THRESHOLD.id, group: 'process', name: '', config: { mode: '1', day: '' }, state: { last: '' },
    })
    assert.deepEqual(update, { cmd: 'UpdateGroup', data: { ...KITCHEN, blocks: [...KITCHEN.blocks, { block_id: id, pos_x: x, pos_y: y }] } })
    assert.equal(await page.getByTestId('block-count').innerText(), '4 Blocks')
    assert.equal(await header(id).innerText(), 'Threshold')
    assert.ok((await stored()).blocks.some((b) => b.id === id))
  })

  it('links an output to an input; a link the core refuses is reported and not kept', async () => {
    await open()
    await showTab('Hall')
    await dragFromTo(await centre(page.locator('#node-b2 .output_1')), await centre(page.locator('#node-b3 .input_1')))
    await waitForEdits(1)
    assert.deepEqual(await edits(), [{ cmd: 'CreateLink', data: { src: { blockId: 'b2', channelId: 1 }, dst: { blockId: 'b3', channelId: 1 } } }])
    assert.deepEqual((await stored()).links.map((l) => l.id), ['b1-b2', 'b2:1-b3:1'])

    await showTab('Kitchen')
    await setControl({ refuse: ['CreateLink'] })
    await forget()
    await dragFromTo(await centre(page.locator('#node-b4 .output_1')), await centre(page.locator('#node-b2 .input_1')))
    assert.match(await h.notice('Error'), /refused CreateLink/)
    await settle()
    assert.deepEqual(await connections(), ['node_in_node-b2 node_out_node-b1 output_1 input_1'])
    assert.deepEqual((await edits()).map((c) => c.cmd), ['CreateLink'])
    assert.equal((await stored()).links.length, 2)
  })

  it('removing a block shown in two rooms deletes it only when it leaves the last one', async () => {
    await open()
    await header('b2').click()
    await page.keyboard.press('Delete')
    await waitForEdits(2)
    const kitchenWithout = { ...KITCHEN, blocks: KITCHEN.blocks.filter((m) => m.block_id !== 'b2') }
    assert.deepEqual(await edits(), [
      { cmd: 'DeleteLink', data: { src: { blockId: 'b1', channelId: 1 }, dst: { blockId: 'b2', channelId: 1 } } },
      { cmd: 'UpdateGroup', data: kitchenWithout },
    ])
    await showTab('Hall')
    assert.deepEqual(await nodes(), ['b2', 'b3'])
    await forget()
    await header('b2').click()
    await page.keyboard.press('Delete')
    await waitForEdits(2)
    assert.deepEqual(await edits(), [{ cmd: 'UpdateGroup', data: { ...HALL, blocks: [HALL.blocks[1]] } }, { cmd: 'DeleteBlock', data: 'b2' }])
    const s = await stored()
    assert.deepEqual(s.blocks.map((b) => b.id).sort(), ['b1', 'b3', 'b4'])
    assert.deepEqual(s.links, [])
  })

  it('dragging three selected blocks sends a room update for each with every snapped position', async () => {
    await open()
    await page.keyboard.down('Control')
    for (const id of ['b1', 'b2', 'b4']) await header(id).click({ modifiers: ['Control'] })
    await page.keyboard.up('Control')
    assert.equal(await page.locator('#drawflow .drawflow-node.selected').count(), 3)
    const from = await centre(header('b1'))
    await dragFromTo(from, { x: from.x + 31, y: from.y + 29 })
    await waitForEdits(3)
    const snap = (v) => Math.round(v / 20) * 20
    const moved = KITCHEN.blocks.map((m) => (m.block_id === 'gone' ? m : { ...m, pos_x: snap(m.pos_x + 31), pos_y: snap(m.pos_y + 29) }))
    const sent = await edits()
    assert.equal(sent.length, 3)
    for (const c of sent) assert.deepEqual(c, { cmd: 'UpdateGroup', data: { ...KITCHEN, blocks: moved } })
  })

  it('a refused edit is reported and the canvas is drawn again from the core; undo redraws from the core', async () => {
    await open({ refuse: ['UpdateGroup'] })
    await page.getByTestId('add-block').click()
    await page.locator('#block-search-list .block-search-row').filter({ hasText: 'Lamp' }).click()
    await page.mouse.move(600, 480, { steps: 2 })
    await page.mouse.click(600, 480)
    assert.match(await h.notice('Error'), /refused UpdateGroup/)
    await page.waitForFunction(() => document.querySelectorAll('#drawflow .drawflow-node').length === 3)
    assert.deepEqual(await nodes(), ['b1', 'b2', 'b4'])
    assert.equal(await page.getByTestId('block-count').innerText(), '3 Blocks')

    await setControl({ refuse: [] })
    await showTab('Hall')
    await dragFromTo(await centre(page.locator('#node-b2 .output_1')), await centre(page.locator('#node-b3 .input_1')))
    await page.waitForFunction(() => document.querySelectorAll('#drawflow svg.connection').length === 1)
    await waitForEdits(3)
    await forget()
    await page.getByTestId('undo').click()
    await page.waitForFunction(() => window.__halvaneTest.calls.some((c) => c.cmd === 'logic_get_linked_blocks'))
    await page.waitForFunction(() => document.querySelectorAll('#drawflow svg.connection').length === 0)
    assert.deepEqual((await h.calls()).map((c) => c.cmd).filter((c) => c.startsWith('logic_undo') || c === 'logic_get_linked_blocks'),
      ['logic_undo_command', 'logic_get_linked_blocks'])
    assert.deepEqual((await stored()).links.map((l) => l.id), ['b1-b2'])
    assert.deepEqual(await nodes(), ['b2', 'b3'])
  })
})

describe('rooms editor', () => {
  const dialog = () => page.getByTestId('rooms-dialog')
  const row = (name) => dialog().locator(`.groups-row[data-room="${name}"]`)
  const errorText = async () => {
    const text = await page.locator('.dialog-message').innerText()
    await page.getByRole('button', { name: 'Close' }).last().click()
    return text
  }

  it('adds rooms under the first free name, never sharing a tab number, and renames them', async () => {
    await open()
    await page.getByTestId('groups').click()
    await row('Kitchen').waitFor()
    await dialog().getByTestId('group-add').click()
    await row('Group #0').waitFor()
    await dialog().getByTestId('group-add').click()
    await row('Group #1').waitFor()
    await row('Group #0').locator('.group-delete').click()
    await row('Group #0').waitFor({ state: 'detached' })
    await dialog().getByTestId('group-add').click()
    await row('Group #0').waitFor()
    await page.waitForFunction(() => document.querySelectorAll('.logic-tabstrip [role="tab"]').length === 4)
    assert.deepEqual(await tabs(), [['0', 'Kitchen', 'true'], ['1', 'Hall', 'false'], ['3', 'Group #1', 'false'], ['4', 'Group #0', 'false']])
    assert.deepEqual((await edits()).map((c) => [c.cmd, c.data.name ?? c.data]).map(([c, n]) => [c, typeof n === 'string' && n.startsWith('id-') ? 'id' : n]),
      [['CreateGroup', 'Group #0'], ['CreateGroup', 'Group #1'], ['DeleteGroup', 'id'], ['CreateGroup', 'Group #0']])

    await forget()
    const rename = async (from, to) => {
      await row(from).locator('.editable-value').click()
      await row(from).locator('.editable-input').fill(to)
      await row(from).locator('.editable-input').press('Enter')
    }
    await rename('Kitchen', 'Kitchen')
    await rename('Kitchen', 'Hall')
    assert.equal(await errorText(), 'Another group with the same name already exists.')
    await rename('Kitchen', 'Cellar')
    await tab('Cellar').waitFor()
    assert.deepEqual(await edits(), [{ cmd: 'UpdateGroup', data: { ...KITCHEN, name: 'Cellar' } }])
  })

  it('deleting the shown room shows the first remaining one and deletes the blocks only it showed', async () => {
    await open()
    await showTab('Hall')
    await page.getByTestId('groups').click()
    await row('Hall').locator('.group-delete').click()
    await row('Hall').waitFor({ state: 'detached' })
    await waitForEdits(2)
    assert.deepEqual(await edits(), [{ cmd: 'DeleteGroup', data: 'r-hall' }, { cmd: 'DeleteBlock', data: 'b3' }])
    assert.deepEqual(await tabs(), [['0', 'Kitchen', 'true']])
    assert.deepEqual(await nodes(), ['b1', 'b2', 'b4'])

    await forget()
    await row('Kitchen').locator('.group-delete').click()
    assert.equal(await errorText(), 'Cannot delete the group. At least one group must exist.')
    assert.deepEqual(await edits(), [])
  })
})

describe('importing a block of another room', () => {
  it('places it with its links and no new block, and refuses a block the room already shows', async () => {
    await open()
    await showTab('Hall')
    await page.getByTestId('import-block').click()
    const rows = page.getByTestId('import-block-dialog').locator('.import-row')
    await rows.first().waitFor()
    assert.deepEqual(await rows.locator('.import-name').allInnerTexts(), ['Hall lamp', 'Limit', 'Mine', 'RegisterIn'])
    await rows.filter({ hasText: 'Limit' }).click()
    assert.match(await h.notice('Import block'), /The block is already imported/)
    await rows.filter({ hasText: 'RegisterIn' }).click()
    await page.getByTestId('import-block-dialog').waitFor({ state: 'hidden' })
    await page.mouse.move(500, 520, { steps: 2 })
    const [x, y] = await canvasPoint({ x: 500, y: 520 })
    await page.mouse.click(500, 520)
    await waitForEdits(1)
    assert.deepEqual(await edits(), [{ cmd: 'UpdateGroup', data: { ...HALL, blocks: [...HALL.blocks, { block_id: 'b1', pos_x: x, pos_y: y }] } }])
    assert.deepEqual(await connections(), ['node_in_node-b2 node_out_node-b1 output_1 input_1'])
  })
})

describe('properties panel', () => {
  it('closes when an undo removes the block it shows, so no edit goes to a block that is gone', async () => {
    await open()
    await page.getByTestId('add-block').click()
    await page.locator('#block-search-list .block-search-row').filter({ hasText: 'Lamp' }).click()
    await page.mouse.move(600, 480, { steps: 2 })
    await page.mouse.click(600, 480)
    await page.waitForFunction(() => document.querySelectorAll('#drawflow .drawflow-node').length === 4)
    const added = (await nodes()).find((id) => !['b1', 'b2', 'b4'].includes(id))
    await header(added).click()
    await page.getByTestId('side-panel').locator('#name').waitFor()
    await waitForEdits(2)
    await forget()
    await page.getByTestId('undo').click()
    await page.waitForFunction(() => document.querySelectorAll('#drawflow .drawflow-node').length === 3)
    await page.getByTestId('select-placeholder').waitFor()
    assert.equal(await page.getByTestId('side-panel').locator('#name').count(), 0)
  })

  it('shows the selected block, sends its changes and gives every room the new data', async () => {
    await open()
    await page.getByTestId('select-placeholder').waitFor()
    await header('b2').click()
    const name = page.getByTestId('side-panel').locator('#name')
    await name.fill('Frost guard')
    await waitForEdits(1)
    const [update] = await edits()
    assert.equal(update.cmd, 'UpdateBlock')
    assert.equal(update.data.name, 'Frost guard')
    assert.ok((await h.calls()).some((c) => c.cmd === 'logic_scheduled_exec_reset'))
    await showTab('Hall')
    await page.locator('#node-b2 .block-view-header').filter({ hasText: 'Frost guard' }).waitFor()
    assert.equal((await stored()).blocks.find((b) => b.id === 'b2').name, 'Frost guard')

    // a multiple selection shows no properties
    await header('b2').click()
    await name.waitFor()
    await page.keyboard.down('Control')
    await header('b3').click()
    await page.keyboard.up('Control')
    await page.getByTestId('select-placeholder').waitFor()
  })

  it('a press and a drag of a block, and then of other blocks, add and rewrite no style sheet', async () => {
    await open()
    await page.getByTestId('select-placeholder').waitFor()
    // the side bar's pages are fetched ahead, with their style sheets, soon after the page opens
    await page.waitForLoadState('networkidle')
    // and the side panel's styles are in place before any press
    await page.waitForFunction(() => !!document.querySelector('style[data-primevue-style-id="inputtext-style"]'))
    await page.evaluate(() => {
      // every change to the document's style sheets restyles and repaints the whole window
      const seen = window.__styleChanges = []
      const what = (n) => n.nodeType === 1 ? `${n.tagName.toLowerCase()} ${n.getAttribute('data-primevue-style-id') ?? (n.getAttribute('href') && `${n.rel} ${n.getAttribute('href')}`) ?? n.id}` : `text of ${what(n.parentNode)}`
      new MutationObserver((records) => {
        for (const r of records) {
          const target = r.target.nodeType === 1 ? r.target : r.target.parentNode
          // links that only fetch ahead style nothing
          const styling = (n) => n.nodeType === 1 && (n.tagName !== 'LINK' || n.rel === 'stylesheet')
          if (target === document.head) for (const n of [...r.addedNodes, ...r.removedNodes].filter(styling)) seen.push(`${r.addedNodes.length ? 'added' : 'removed'} ${what(n)}`)
          else seen.push(`${r.type} ${what(target)}`)
        }
      }).observe(document.head, { childList: true, subtree: true, characterData: true, attributes: true })
    })
    const from = await centre(header('b2'))
    await dragFromTo(from, { x: from.x + 60, y: from.y + 40 })
    await page.getByTestId('side-panel').locator('#cfg-mode').waitFor()
    await waitForEdits(1)
    for (const id of ['b1', 'b4']) {
      await header(id).click()
      await page.waitForFunction((n) => document.querySelector('#drawflow .drawflow-node.selected')?.id === `node-${n}`, id)
    }
    await page.getByTestId('side-panel').locator('#name').waitFor()
    await settle()
    assert.deepEqual(await page.evaluate(() => window.__styleChanges), [])
    const moved = (await stored()).rooms.find((r) => r.id === 'r-kitchen').blocks.find((m) => m.block_id === 'b2')
    assert.deepEqual([moved.pos_x, moved.pos_y], [400, 100])
  })

  it('a property change the core refuses is reported and the block drawn again as the core holds it', async () => {
    await open({ refuse: ['UpdateBlock'] })
    await header('b2').click()
    const name = page.getByTestId('side-panel').locator('#name')
    await name.fill('Frost guard')
    assert.match(await h.notice('Error'), /refused UpdateBlock/)
    await header('b2').filter({ hasText: 'Limit' }).waitFor()
    await page.waitForFunction(() => document.querySelector('[data-testid="side-panel"] #name')?.value === 'Limit')
    assert.equal((await stored()).blocks.find((b) => b.id === 'b2').name, 'Limit')
  })

  it('shows the block type in the info mode with its script', async () => {
    await open({ scripts: { Threshold: 'output::set("o1", true)\n' } })
    await header('b2').click()
    await page.getByTestId('mode-info').click()
    const info = page.getByTestId('block-info')
    assert.match(await info.innerText(), /Provider\s+Halvane[\s\S]*Version\s+1[\s\S]*Threshold block[\s\S]*inputs\s+i1 -/)
    await info.getByTestId('source-code').click()
    // shown read-only in the script editor, coloured as a block script
    const dialog = page.getByTestId('source-dialog')
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="source-dialog"] .view-line span span')]
      .some((s) => s.textContent === 'output::set' && getComputedStyle(s).color === 'rgb(14, 165, 233)'))
    await dialog.locator('.view-lines').click()
    await page.keyboard.type('x')
    assert.equal((await dialog.locator('.view-lines').innerText()).replace(/\u00a0/g, ' ').trim(), 'output::set("o1", true)')
  })
})

describe('configuration', () => {
  const menu = async (label) => {
    await page.getByTestId('deploy').locator('.p-splitbutton-dropdown').click()
    await page.getByRole('menuitem', { name: label }).click()
  }
  const accept = () => page.locator('.confirm-accept').click()
  const OTHER = {
    groups: [{ id: 'r-new', name: 'Garage', create_date: '2026-02-01T00:00:00Z', blocks: [{ block_id: 'x1', pos_x: 100, pos_y: 100 }] },
      { id: 'r-new2', name: 'Attic', create_date: '2026-02-02T00:00:00Z', blocks: [] }],
    blocks: [block('x1', LAMP, { ioType: 'register' })],
    links: [],
  }

  it('exports the configuration to a file and imports one, showing its first room', async () => {
    const file = path.join(h.tmp, 'logic.json')
    await open({ savePath: file })
    await menu('Export to file')
    await h.notice('Configuration export')
    const written = JSON.parse(fs.readFileSync(file, 'utf8'))
    assert.deepEqual(written.groups.map((g) => g.name), ['Kitchen', 'Hall'])
    assert.deepEqual(written.blocks.map((b) => b.id), ['b1', 'b2', 'b3', 'b4'])
    assert.equal((await h.calls()).find((c) => c.cmd === 'save-dialog').defaultPath, '/downloads/logic.json')

    await showTab('Hall')
    const other = path.join(h.tmp, 'other.json')
    fs.writeFileSync(other, JSON.stringify(OTHER))
    await setControl({ openPath: other })
    await menu('Import from file')
    await accept()
    await h.notice('Restore')
    assert.deepEqual(await tabs(), [['0', 'Garage', 'true'], ['1', 'Attic', 'false']])
    assert.deepEqual(await nodes(), ['x1'])
    await page.getByTestId('import-wait').waitFor({ state: 'detached' })

    fs.writeFileSync(other, '{"groups": ')
    await menu('Import from file')
    await accept()
    assert.match(await h.notice('JSON parsing error'), /Restore/)
    await page.getByTestId('import-wait').waitFor({ state: 'detached' })
    assert.deepEqual(await tabs(), [['0', 'Garage', 'true'], ['1', 'Attic', 'false']])
  })

  it('restores the hub configuration, reports a failed restore, and clears to one empty room', async () => {
    await open()
    await menu('Restore from Hub')
    await accept()
    assert.match(await h.notice('Restore configuration'), /no configuration on the hub/)
    assert.deepEqual(await nodes(), ['b1', 'b2', 'b4'])

    await setControl({ hubConfig: OTHER })
    await showTab('Hall')
    await menu('Restore from Hub')
    await accept()
    await h.notice('Hhub configuration restored successfully')
    assert.deepEqual(await tabs(), [['0', 'Garage', 'true'], ['1', 'Attic', 'false']])
    assert.deepEqual(await nodes(), ['x1'])

    await setControl({ fail: { logic_clear_configuration: 'HHUB_ID not set' } })
    await menu('Clear')
    await accept()
    assert.match(await h.notice('Configuration clear fail'), /HHUB_ID not set/)
    assert.deepEqual(await nodes(), ['x1'])
    await setControl({ fail: {} })
    await menu('Clear')
    await accept()
    await page.waitForFunction(() => document.querySelectorAll('#drawflow .drawflow-node').length === 0)
    assert.deepEqual((await tabs()).map(([n, name, sel]) => [n, name, sel]), [['0', 'Group #0', 'true']])
    assert.deepEqual((await stored()).blocks, [])
  })
})

describe('block library', () => {
  it('lists standard and user blocks by name; a synchronisation refills the list in place', async () => {
    await open({ syncedDescriptors: [...DESCRIPTORS, { descriptor: descriptor('Astro', 'input', [], [BOOL]), local: false }] })
    await page.getByTestId('add-block').click()
    const names = () => page.locator('#block-search-list .block-search-name').allInnerTexts()
    assert.deepEqual(await names(), ['Lamp', 'RegisterIn', 'Threshold'])
    await page.getByTestId('block-search-field').fill('re')
    assert.deepEqual(await names(), ['RegisterIn', 'Threshold'])
    await page.getByTestId('block-search-field').fill('')
    await page.getByTestId('block-search-user').click()
    assert.deepEqual(await names(), ['Mine'])
    await page.getByTestId('block-search-standard').click()
    await page.getByTestId('block-search-sync').click()
    await page.locator('.confirm-accept').click()
    await h.notice('Synchronization ended successfully')
    assert.deepEqual(await names(), ['Astro', 'Lamp', 'RegisterIn', 'Threshold'])

    await setControl({ fail: { logic_synchronize: 'offline' } })
    await page.getByTestId('block-search-sync').click()
    await page.locator('.confirm-accept').click()
    assert.match(await h.notice('Unable to fetch logic block descriptors'), /Synchronize descriptors/)
    assert.equal(await page.getByTestId('block-search-sync').isEnabled(), true)
  })

  it('a library that cannot be read is reported at start', async () => {
    await open({ fail: { logic_list_block_descriptors: 'no library' } })
    await page.locator('.dialog-message').filter({ hasText: 'Unable to fetch logic block descriptors' }).waitFor()
  })
})

// A constant feeding a display block, shown in two rooms; a third block's type is not loaded.
const CONSTANT = descriptor('Constant', 'input', [], [NUM], { ioType: 'constant', config: [{ id: 'value', type: NUM }] })
const SHOW = descriptor('Show', 'process', [NUM], [NUM])
const RUN = {
  rooms: [
    { id: 'r-living', name: 'Living', create_date: '2026-01-01T10:00:00Z', blocks: [{ block_id: 'c1', pos_x: 40, pos_y: 60 }, { block_id: 's1', pos_x: 340, pos_y: 60 }] },
    { id: 'r-office', name: 'Office', create_date: '2026-01-02T10:00:00Z', blocks: [{ block_id: 's1', pos_x: 60, pos_y: 60 }] },
  ],
  blocks: [block('c1', CONSTANT, { ioType: 'constant', config: { value: '5' } }), block('s1', SHOW),
    block('x1', descriptor('Missing', 'process', [], []), { config: { any: '' } })],
  links: [link('c1', 1, 's1', 1)],
  history: [],
}
const RUN_DESCRIPTORS = [{ descriptor: CONSTANT, local: false }, { descriptor: SHOW, local: false }]
const openRun = (control = {}) => open({ descriptors: RUN_DESCRIPTORS, logic: RUN, ...control })
const sent = async (...names) => (await h.calls()).filter((c) => names.includes(c.cmd)).map((c) => (c.args && Object.keys(c.args).length ? [c.cmd, c.args] : c.cmd))
const flowTo = (blockId, direction, value) => h.emit('logic_state', { pointer: { blockId, channelId: 1 }, direction, value })
const SIM = ['logic_execute_all_constant_blocks', 'logic_scheduled_exec_start', 'logic_scheduled_exec_stop', 'logic_scheduled_exec_reset', 'logic_execute']

describe('simulation', () => {
  it('runs the constant blocks, then the scheduled execution; the views show the values the core reports, also in another room', async () => {
    await openRun()
    const button = page.getByTestId('simulation')
    await button.hover()
    await page.locator('.p-tooltip').filter({ hasText: 'Start simulation' }).waitFor()
    await forget()
    await button.click()
    await page.locator('[data-testid="simulation"][data-active="true"]').waitFor()
    assert.deepEqual(await sent(...SIM), ['logic_execute_all_constant_blocks', 'logic_scheduled_exec_start'])
    await flowTo('c1', 'output', '5')
    await flowTo('s1', 'input', '5')
    await page.locator('#node-s1 .block-view-inputs').filter({ hasText: '(5)' }).waitFor()
    await page.locator('#node-c1 .block-view-outputs').filter({ hasText: '(5)' }).waitFor()

    await showTab('Office')
    await flowTo('s1', 'input', '6')
    await page.locator('#node-s1 .block-view-inputs').filter({ hasText: '(6)' }).waitFor()

    await forget()
    await button.hover()
    await page.locator('.p-tooltip').filter({ hasText: 'Stop simulation' }).waitFor()
    await button.click()
    await page.locator('[data-testid="simulation"][data-active="false"]').waitFor()
    assert.deepEqual(await sent(...SIM), ['logic_scheduled_exec_stop'])
    await page.waitForFunction(() => !document.querySelector('#node-s1 .block-view-inputs').innerText.includes('('))
  })

  it('a change of a constant block runs it again only while simulating; a failed start leaves the views out of the simulation', async () => {
    await openRun()
    await header('c1').click()
    const value = page.getByTestId('side-panel').locator('#cfg-value')
    await forget()
    await value.fill('8')
    await value.blur()
    await page.waitForFunction(() => window.__halvaneTest.calls.some((c) => c.cmd === 'logic_scheduled_exec_reset'))
    await settle()
    assert.deepEqual(await sent(...SIM), ['logic_scheduled_exec_reset'])

    await page.getByTestId('simulation').click()
    await forget()
    await value.fill('9')
    await value.blur()
    await page.waitForFunction(() => window.__halvaneTest.calls.some((c) => c.cmd === 'logic_execute'))
    assert.deepEqual(await sent(...SIM), ['logic_scheduled_exec_reset', ['logic_execute', { blockId: 'c1', value: '0' }]])

    // stopped, then a start the core refuses: the switch shows it running, the views do not simulate
    await page.getByTestId('simulation').click()
    await setControl({ fail: { logic_scheduled_exec_start: 'scheduler busy' } })
    await page.getByTestId('simulation').click()
    await page.locator('[data-testid="simulation"][data-active="true"]').waitFor()
    await flowTo('s1', 'input', '4')
    await settle()
    assert.doesNotMatch(await page.locator('#node-s1 .block-view-inputs').innerText(), /\(/)
    assert.equal(await page.locator('.p-toast-message').count(), 0)
  })

  it('a block out of view is drawn once the view reaches it, with the values that came meanwhile; its link in view runs its dot', async () => {
    const living = { ...RUN.rooms[0], blocks: [{ block_id: 'c1', pos_x: 2000, pos_y: 1200 }, { block_id: 's1', pos_x: 340, pos_y: 60 }] }
    await openRun({ logic: { ...RUN, rooms: [living] } })
    await header('s1').waitFor()
    assert.equal(await header('c1').count(), 0)
    await page.getByTestId('simulation').click()
    await page.locator('[data-testid="simulation"][data-active="true"]').waitFor()
    await flowTo('c1', 'output', '7')
    await page.locator('#drawflow svg.connection.node_out_node-c1:visible circle.run').waitFor({ state: 'attached' })
    await page.getByTestId('fit').click()
    await page.locator('#node-c1 .block-view-outputs').filter({ hasText: '(7)' }).waitFor()
  })

  it('clearing the configuration and leaving the page stop the scheduled execution', async () => {
    await openRun()
    await page.getByTestId('simulation').click()
    await page.locator('[data-testid="simulation"][data-active="true"]').waitFor()
    await forget()
    await page.getByTestId('deploy').locator('.p-splitbutton-dropdown').click()
    await page.getByRole('menuitem', { name: 'Clear' }).click()
    await page.locator('.confirm-accept').click()
    await page.locator('[data-testid="simulation"][data-active="false"]').waitFor()
    const calls = (await h.calls()).map((c) => c.cmd)
    assert.ok(calls.indexOf('logic_scheduled_exec_stop') >= 0 && calls.indexOf('logic_scheduled_exec_stop') < calls.indexOf('logic_clear_configuration'))
    await forget()
    await page.locator('a[href="/settings"]').first().click()
    await page.waitForFunction(() => window.__halvaneTest.calls.some((c) => c.cmd === 'logic_scheduled_exec_stop'))
  })
})

describe('deployment', () => {
  const steps = () => page.getByTestId('deploy-dialog').locator('.deploy-step').evaluateAll((els) => els.map((e) => [e.innerText.trim(), e.dataset.progress]))
  const DEPLOY = ['logic_deploy_start', 'logic_deploy_config', 'logic_deploy_programs', 'logic_deploy_end']
  const deploy = async () => {
    await page.getByTestId('deploy').locator('.p-splitbutton-button').click()
    await page.locator('.confirmation-dialog').filter({ hasText: 'Deploy configuration' }).waitFor()
    await page.locator('.confirm-accept').click()
    await page.getByTestId('deploy-dialog').waitFor()
  }

  it('sends the four steps of one transaction and shows each completed', async () => {
    await openRun({ txId: 42 })
    await page.getByTestId('deploy').hover()
    await settle()
    assert.equal(await page.locator('.p-tooltip').count(), 0)
    await deploy()
    await page.locator('[data-testid="deploy-dialog"] [data-progress="Completed"]').nth(3).waitFor()
    assert.deepEqual(await steps(), [['Initalizing...', 'Completed'], ['Uploading configuration...', 'Completed'],
      ['Uploading programs...', 'Completed'], ['Committing...', 'Completed']])
    assert.deepEqual(await sent(...DEPLOY), ['logic_deploy_start', ['logic_deploy_config', { txId: 42 }], ['logic_deploy_programs', { txId: 42 }],
      ['logic_deploy_end', { txId: 42 }]])
    assert.equal(await page.getByTestId('deploy-failure').count(), 0)
    await page.getByTestId('deploy-close').click()
    await page.getByTestId('deploy-dialog').waitFor({ state: 'hidden' })
  })

  it('a failing step is reported and marked, the later steps stay pending and are not sent; a second run starts afresh', async () => {
    const problem = { kind: 'problem', message: { status: 409, title: 'Conflict', instance: 4, code: 0 } }
    await openRun({ fail: { logic_deploy_programs: 'program id 3 is used by two blocks' } })
    await deploy()
    await page.locator('[data-testid="deploy-dialog"] [data-progress="Failure"]').waitFor()
    assert.deepEqual(await steps(), [['Initalizing...', 'Completed'], ['Uploading configuration...', 'Completed'],
      ['Uploading programs...', 'Failure'], ['Committing...', 'Pending']])
    assert.equal(await page.getByTestId('deploy-failure').innerText(), 'program id 3 is used by two blocks')
    assert.match(await h.notice('Error'), /program id 3 is used by two blocks/)
    assert.deepEqual((await sent(...DEPLOY)).map((c) => (Array.isArray(c) ? c[0] : c)), DEPLOY.slice(0, 3))

    // a problem record at the first step is shown as its indented JSON text
    await setControl({ descriptors: RUN_DESCRIPTORS, fail: { logic_deploy_start: problem } })
    await page.getByTestId('deploy-close').click()
    await forget()
    await deploy()
    await page.locator('[data-testid="deploy-dialog"] [data-progress="Failure"]').waitFor()
    assert.deepEqual((await steps()).map(([, p]) => p), ['Failure', 'Pending', 'Pending', 'Pending'])
    assert.equal(await page.getByTestId('deploy-failure').innerText(), JSON.stringify(problem.message, null, 2))
    assert.deepEqual(await sent(...DEPLOY), ['logic_deploy_start'])
  })

  it('is refused while a known block fails its checks, and released when the value is filled in', async () => {
    const logic = { ...RUN, blocks: RUN.blocks.map((b) => (b.id === 'c1' ? { ...b, config: { value: '' } } : b)) }
    await openRun({ logic })
    const button = page.getByTestId('deploy')
    await page.locator('[data-testid="deploy"][data-blocked="true"]').waitFor()
    await button.locator('.p-splitbutton-button').hover()
    await page.locator('.p-tooltip').filter({ hasText: 'Cannot deploy: validation errors found in blocks' }).waitFor()
    assert.equal(await button.locator('.p-splitbutton-button').evaluate((e) => getComputedStyle(e).cursor), 'not-allowed')
    assert.equal(await button.locator('.p-splitbutton-button').getAttribute('aria-disabled'), 'true')
    // A person can still press it: nothing is asked.
    await button.locator('.p-splitbutton-button').click({ force: true })
    await settle()
    assert.equal(await page.locator('.confirmation-dialog').count(), 0)

    await header('c1').click()
    await page.getByTestId('side-panel').locator('#cfg-value').fill('3')
    await page.getByTestId('side-panel').locator('#cfg-value').blur()
    await page.locator('[data-testid="deploy"][data-blocked="false"]').waitFor()
    await deploy()
    await page.locator('[data-testid="deploy-dialog"] [data-progress="Completed"]').nth(3).waitFor()
  })
})

describe('logic page: readable texts', () => {
  it('every text, the canvas node headers included, reads at 4.5:1 in Light and Dark', async () => {
    await open()
    await page.locator('.drawflow-node:visible').first().waitFor()
    assert.deepEqual(await lowContrastInBoth(page), [], 'canvas')
    await page.locator('.drawflow-node:visible').first().click()
    assert.deepEqual(await lowContrastInBoth(page), [], 'with the properties panel')
  })
})
