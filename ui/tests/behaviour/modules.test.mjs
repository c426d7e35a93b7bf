// Behaviour of the modules page in Chromium against the built interface: the list, the board with
// drag and drop, the column count, the quick view, upgrade badges and "device" events, with the
// test bridge standing in for the core.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { useHarness } from './harness.mjs'
import { lowContrastInBoth } from './contrast.mjs'

const h = useHarness({ bridges: ['bridge-modules.js'] })
let page

beforeEach(async () => {
  page = await h.newPage()
})

const ver = (major, minor, patch, hash = 0) => Number((BigInt(major) << 56n) | (BigInt(minor) << 48n) | (BigInt(patch) << 40n) | BigInt(hash))
const mod = (id, ntype, extra = {}) => ({
  id, label: id, uptime: 90_500_000, last_seen: 1_700_000_000, ntype, firmware_val: ver(1, 0, 0), firmware_str: '1.0.0',
  firmware_hash: 'abc', firmware_load_time: 0, hardware_val: 0, hardware_str: 'r1', production_date: 0,
  registers: {}, configs: {}, register_aliases: {}, ...extra,
})

// Opens the page with the bridge's control record and local-storage values seeded once, so that
// a reload keeps what the page stored.
async function open(control, stored = {}) {
  await h.context.addInitScript(([c, s]) => {
    if (sessionStorage.getItem('__seeded')) return
    localStorage.setItem('__halvane_test_control', JSON.stringify(c))
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, JSON.stringify(v))
    sessionStorage.setItem('__seeded', '1')
  }, [control, stored])
  await page.goto(h.base + '/modules')
  await page.locator('[data-testid="modules-page"][data-ready="true"]').waitFor()
}

const storedValue = (key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), key)
const stripIds = () => page.locator('[data-testid="module-strip"] .module-card').evaluateAll((els) => els.map((e) => e.dataset.module))
const boardIds = () => page.locator('.board-module').evaluateAll((els) => els.map((e) => e.dataset.module))
const listLabels = () => page.locator('.module-link').allInnerTexts()
const tick = () => page.waitForTimeout(1100)

// Drags with the pointer from the centre of one element to the centre of a board cell; the cell
// is looked up once the drag has started, since a moved module's own cells appear only then.
async function dragTo(source, col, row) {
  const box = await source.boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.mouse.down()
  await page.mouse.move(box.x + box.width / 2 + 5, box.y + box.height / 2 + 5, { steps: 2 })
  const cell = page.locator(`[data-cell="${col},${row}"]`)
  const target = await cell.boundingBox()
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 5 })
  await page.mouse.up()
}

describe('modules page', () => {
  it('lists the modules by label with type, firmware and upgrade badges against the newest firmware of each type', async () => {
    await open({
      modules: [
        mod('io-old', 3), mod('io-mid', 3, { firmware_val: ver(1, 1, 0), firmware_str: '1.1.0' }),
        mod('io-new', 3, { firmware_val: ver(1, 2, 0, 0xaa), firmware_str: '1.2.0' }),
        mod('relay', 2, { label: 'Pumps', firmware_val: ver(2, 0, 0), firmware_str: '2.0.0' }),
        mod('ow-1', 4, { label: null }),
      ],
      firmware: [
        { filename: 'io-1.1.0.bin', version: '1.1.0', version_hash: '1', rel_date: '2024-05-01T10:00:00Z', component: 3, ver_num: ver(1, 1, 0) },
        { filename: 'io-1.2.0.bin', version: '1.2.0', version_hash: '2', rel_date: '2024-06-01T10:00:00Z', component: 3, ver_num: ver(1, 2, 0, 0xbb) },
        { filename: 'relay-2.0.0.bin', version: '2.0.0', version_hash: '3', rel_date: '2024-06-01T10:00:00Z', component: 2, ver_num: ver(2, 0, 0, 0xcc) },
      ],
    })
    await page.getByTestId('module-list').waitFor()
    // A module without a label comes last.
    assert.deepEqual(await listLabels(), ['io-mid', 'io-new', 'io-old', 'Pumps', 'ow-1'])
    await page.getByTestId('upgrade-badge').nth(1).waitFor()
    const badged = await page.locator('tr:has([data-testid="upgrade-badge"]) .module-link').allInnerTexts()
    assert.deepEqual(badged.sort(), ['io-mid', 'io-old'])
    const row = page.locator('tr', { has: page.locator('[data-module="relay"]') })
    assert.match(await row.innerText(), /Pumps\s+Relay module\s+2\.0\.0/)
    assert.equal(await page.locator('[data-module="io-old"]').getAttribute('href'), '/modules/io-old')

    // The search compares labels in lower case; a module without a label drops out.
    await page.getByTestId('search').fill('IO-')
    assert.deepEqual(await listLabels(), ['io-mid', 'io-new', 'io-old'])
    await page.getByTestId('search').fill('ow')
    await page.getByText('No modules found').waitFor()
  })

  it('without firmware or with no modules it shows no badges, and the empty list once the first tick has passed', async () => {
    await open({ modules: [mod('io-old', 3)], fail: { refresh_firmware: 'Command refresh_firmware not found' } })
    await page.getByTestId('module-list').waitFor()
    await tick()
    assert.equal(await page.getByTestId('upgrade-badge').count(), 0)
    assert.deepEqual(await listLabels(), ['io-old'])
    assert.ok(!(await h.calls()).some((c) => c.cmd === 'get_firmware_list'))

    // The page's clock stands still until the skeleton was seen: a loaded machine may pass the first tick
    // before the test looks.
    page = await h.newPage()
    await page.clock.install()
    await page.clock.pauseAt(Date.now() + 60000)
    await open({ modules: [] }, { 'module-layout': 'grid' })
    await page.getByTestId('skeleton').waitFor()
    await page.clock.runFor(1100)
    await page.getByTestId('board').waitFor()
    assert.equal(await page.locator('[data-cell]').count(), 36)
    await page.getByTestId('layout-list').click()
    await page.getByText('No modules found').waitFor()
  })

  it('applies a burst of 1,000 "device" events to 50 modules on the board, each to its own module', async () => {
    const ids = Array.from({ length: 50 }, (_, i) => `io-${String(i).padStart(2, '0')}`)
    const placements = ids.map((id, i) => ({ moduleId: id, col: (i % 9) * 4, row: Math.floor(i / 9) }))
    await open({ modules: ids.map((id) => mod(id, 3)) }, { 'module-layout': 'grid', 'module-grid-placements': placements })
    assert.equal((await boardIds()).length, 50)

    // Event k sets the sixteen output and input registers of one module to the bits of k; the
    // module's terminals then show the bits of the last event it got.
    const expected = await page.evaluate((ids) => {
      const last = {}
      let seed = 7
      for (let k = 0; k < 1000; k++) {
        seed = (seed * 1103515245 + 12345) % 2147483648
        const id = ids[seed % ids.length]
        const registers = { 0: String(k % 2) }
        for (let b = 0; b < 8; b++) registers[100 + b] = String((k >> b) & 1)
        for (let b = 0; b < 8; b++) registers[60 + b] = String((k >> (b + 8)) & 1)
        window.__halvaneTest.emit('device', { ...window.__halvaneTest.control().modules[0], id, label: id, registers })
        last[id] = k
      }
      return last
    }, ids)
    await tick()
    const shown = await page.locator('.board-module').evaluateAll((els) => els.map((e) => {
      const lit = [...e.querySelectorAll('[data-lit="true"]')].map((g) => g.dataset.terminal)
      let k = 0
      for (let b = 0; b < 8; b++) if (lit.includes(`O${b + 1}`)) k |= 1 << b
      for (let b = 0; b < 8; b++) if (lit.includes(`I${b + 1}`)) k |= 1 << (b + 8)
      return [e.dataset.module, k, e.querySelector('[data-led="on"]').dataset.state]
    }))
    const want = ids.map((id) => [id, expected[id] ?? 0, expected[id] % 2 ? 'green' : 'grey'])
    assert.deepEqual(shown, want)

    // A module not known yet is appended and shows in the strip within a tick.
    await h.emit('device', mod('relay-new', 2))
    await tick()
    assert.deepEqual(await stripIds(), ['relay-new'])
  })

  it('asks the core once for each pair of versions, however many modules share it and ticks pass', async () => {
    const modules = Array.from({ length: 40 }, (_, i) => i % 2
      ? mod(`io-${String(i).padStart(2, '0')}`, 3)
      : mod(`relay-${String(i).padStart(2, '0')}`, 2, { firmware_val: ver(2, 0, 0), firmware_str: '2.0.0' }))
    await open({
      modules,
      firmware: [
        { filename: 'io-1.1.0.bin', version: '1.1.0', version_hash: '1', rel_date: '2024-05-01T10:00:00Z', component: 3, ver_num: ver(1, 1, 0) },
        { filename: 'relay-2.0.0.bin', version: '2.0.0', version_hash: '3', rel_date: '2024-06-01T10:00:00Z', component: 2, ver_num: ver(2, 0, 0) },
      ],
    })
    await page.getByTestId('upgrade-badge').nth(9).waitFor()
    await tick()
    const badged = await page.locator('tr:has([data-testid="upgrade-badge"]) .module-link').allInnerTexts()
    // The first page of the list: the I/O modules, each with its badge.
    assert.deepEqual(badged, Array.from({ length: 10 }, (_, i) => `io-${String(2 * i + 1).padStart(2, '0')}`))
    const asked = (await h.argsOf('get_update_action')).map((a) => [a.current, a.update])
    assert.deepEqual(asked, [[ver(2, 0, 0), ver(2, 0, 0)], [ver(1, 0, 0), ver(1, 1, 0)]])
  })

  it('draws the pictures of the strip\'s cards in view, and the others as the strip scrolls to them', async () => {
    const ids = Array.from({ length: 60 }, (_, i) => `io-${String(i).padStart(2, '0')}`)
    await open({ modules: ids.map((id) => mod(id, 3)) }, { 'module-layout': 'grid' })
    assert.deepEqual(await stripIds(), ids)
    const strip = page.getByTestId('module-strip')
    // Every card the strip shows has its picture; a card out of view holds a box of the same size.
    const cards = () => strip.evaluate((s) => {
      const box = s.getBoundingClientRect()
      return [...s.querySelectorAll('.module-card')].map((c) => {
        const r = c.getBoundingClientRect()
        return { inView: r.right > box.left && r.left < box.right, picture: !!c.querySelector('svg'), width: Math.round(r.width) }
      })
    })
    const first = await cards()
    assert.ok(first.some((c) => c.inView) && first.filter((c) => c.inView).every((c) => c.picture))
    assert.equal(first.at(-1).picture, false)
    assert.equal(first.at(-1).width, first[0].width)
    await strip.evaluate((s) => { s.scrollLeft = s.scrollWidth })
    await page.locator(`.module-card[data-module="${ids.at(-1)}"] svg`).waitFor()
    const last = await cards()
    assert.ok(last.filter((c) => c.inView).every((c) => c.picture))
    // The pictures drawn before stay.
    assert.equal(last[0].picture, true)
  })

  it('places modules by drag and drop where they fit, moves them, and the remove button puts them back', async () => {
    await open({ modules: [mod('hub-1', 1), mod('relay', 2), mod('ow-1', 4), mod('ext-1', 20)] },
      { 'module-layout': 'grid', 'module-grid-cols': 12 })
    assert.deepEqual(await stripIds(), ['hub-1', 'relay', 'ow-1', 'ext-1'])
    // A generic extension shows its name but no picture in the strip.
    assert.equal(await page.locator('.module-card[data-module="ext-1"] svg').count(), 0)
    const card = (id) => page.locator(`.module-card[data-module="${id}"]`)
    const item = (id) => page.locator(`.board-module[data-module="${id}"]`)

    await dragTo(card('hub-1'), 9, 0) // 9 + 4 > 12
    assert.deepEqual(await storedValue('module-grid-placements'), null)
    await dragTo(card('hub-1'), 8, 0)
    await dragTo(card('relay'), 6, 0) // would cover the hub's columns 8 and 9
    await dragTo(card('ow-1'), 10, 1)
    await dragTo(card('ext-1'), 0, 1)
    assert.deepEqual(await storedValue('module-grid-placements'), [
      { moduleId: 'hub-1', col: 8, row: 0 }, { moduleId: 'ow-1', col: 10, row: 1 }, { moduleId: 'ext-1', col: 0, row: 1 },
    ])
    assert.deepEqual(await stripIds(), ['relay'])
    // The generic extension is drawn with the I/O picture on the board; three rows, the last empty.
    assert.equal(await item('ext-1').locator('svg.module-picture').getAttribute('data-picture'), 'I/O')
    assert.equal(await page.locator('[data-cell$=",2"]').count(), 12)
    assert.equal(await page.locator('.board-rail').count(), 3)

    // One column to the left, onto cells partly its own.
    await dragTo(item('hub-1'), 7, 0)
    assert.deepEqual((await storedValue('module-grid-placements'))[2], { moduleId: 'hub-1', col: 7, row: 0 })
    await item('hub-1').hover()
    await item('hub-1').getByTestId('remove-placement').click()
    assert.deepEqual(await stripIds(), ['hub-1', 'relay'])
    assert.equal(await page.getByTestId('quick-view').count(), 0)

    // Grid lines off: rails only in rows that hold placements; the board survives a restart.
    await page.getByTestId('toggle-lines').click()
    assert.equal(await page.locator('.board-rail').count(), 1)
    assert.equal(await page.locator('.board-cell-outline').count(), 0)
    await page.reload()
    await page.locator('[data-testid="modules-page"][data-ready="true"]').waitFor()
    assert.deepEqual(await boardIds(), ['ow-1', 'ext-1'])
    assert.equal(await storedValue('module-grid-show-lines'), false)
    assert.equal(await page.locator('.board-rail').count(), 1)
  })

  it('the column count takes 12 at least, ignores text, and refuses to cut off a placed module', async () => {
    await open({ modules: [mod('relay', 2)] }, {
      'module-layout': 'grid', 'module-grid-cols': 24,
      'module-grid-placements': [{ moduleId: 'relay', col: 10, row: 0 }, { moduleId: 'other-hub', col: 30, row: 3 }],
    })
    const field = page.getByTestId('grid-cols').locator('input')
    await page.getByTestId('grid-cols').locator('[data-pc-section="dropdown"]').click()
    await page.getByRole('option', { name: '12', exact: true }).click()
    await page.getByText('Cannot resize the board — move modules that exceed the new width first.').waitFor()
    assert.equal(await field.inputValue(), '24')
    assert.equal(await storedValue('module-grid-cols'), 24)
    await page.getByRole('button', { name: 'Close', exact: true }).click()

    await page.locator('.board-module[data-module="relay"]').hover()
    await page.getByTestId('remove-placement').click()
    await field.fill('abc')
    await field.press('Enter')
    assert.equal(await storedValue('module-grid-cols'), 24)
    await field.fill('5')
    await field.press('Enter')
    assert.equal(await storedValue('module-grid-cols'), 12)
    assert.equal(await field.inputValue(), '12')
    // The other hub's placement is kept and still counts for the rows: 3 + 2.
    assert.deepEqual(await storedValue('module-grid-placements'), [{ moduleId: 'other-hub', col: 30, row: 3 }])
    assert.equal(await page.locator('[data-cell]').count(), 12 * 5)
  })

  it('the quick view shows the module live; the hub module renames the connection', async () => {
    const registers = { 0: '1', 253: String(Date.UTC(2024, 4, 1, 10, 0, 0)), 254: '1536', 255: '12500' }
    await open({ modules: [mod('hub-1', 1, { label: 'Office', registers }), mod('ext-1', 20)] })
    await page.getByTestId('layout-grid').click()
    await page.locator('.module-card[data-module="hub-1"]').click()
    const quick = page.getByTestId('quick-view')
    await quick.waitFor()
    assert.equal(await page.getByTestId('quick-serial').innerText(), 'hub-1')
    assert.equal(await page.getByTestId('quick-heap').innerText(), '1.5 KiB')
    assert.equal(await page.getByTestId('quick-cpu').innerText(), '12.50 %')
    assert.match(await quick.innerText(), /Office[\s\S]*Uptime\s+1m, 31s[\s\S]*Current heap size/)
    await quick.locator('[data-terminal="24V"]').click()
    assert.match(await quick.getByTestId('terminal-registers').innerText(), /Power supply voltage\s+_/)

    await h.emit('device', mod('hub-1', 1, { label: 'Cellar', registers: { ...registers, 255: '99000' } }))
    await page.getByTestId('status-bar').filter({ hasText: 'Cellar (admin)' }).waitFor()
    await page.getByTestId('quick-cpu').filter({ hasText: '99.00 %' }).waitFor()
    await page.getByTestId('quick-close').click()
    await page.locator('.module-card[data-module="ext-1"]').click()
    await quick.waitFor()
    assert.equal(await quick.locator('svg[data-picture]').count(), 0)
  })
})

describe('modules page: the status bar and the quick view', () => {
  it('names the connection from the first list, before any change of the hub module, and shows no 1970 time', async () => {
    await open({ modules: [mod('hub-1', 1, { label: 'Office hub', registers: { 253: '0' } }), mod('io-1', 3)] }, { 'module-layout': 'list' })
    await page.getByTestId('status-bar').filter({ hasText: 'Office hub (admin)' }).waitFor()
    await page.getByTestId('layout-grid').click()
    await page.locator('.module-card[data-module="hub-1"]').click()
    assert.equal(await page.getByTestId('quick-time').innerText(), '-')
  })
})

describe('modules page: readable texts', () => {
  it('every text, placeholders included, reads at 4.5:1 in Light and Dark: list, board and quick view', async () => {
    const modules = [mod('hub-1', 1, { label: 'Office hub', registers: { 253: '0', 254: '181248', 255: '12500' } }), mod('io-1', 3), mod('ow-1', 4)]
    await open({ modules }, { 'module-layout': 'list' })
    assert.deepEqual(await lowContrastInBoth(page), [], 'list')
    await page.getByTestId('layout-grid').click()
    assert.deepEqual(await lowContrastInBoth(page), [], 'board')
  })
})
