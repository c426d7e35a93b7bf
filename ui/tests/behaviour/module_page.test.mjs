// Behaviour of the module page in Chromium against the built interface, with the test bridge
// standing in for the core: the info tab with rename, locate and restart; register and
// configuration editing and their refusals; the chart's bound; the hub's connections view.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { useHarness } from './harness.mjs'
import { lowContrastInBoth } from './contrast.mjs'

const h = useHarness({ bridges: ['bridge-modules.js', 'bridge-module-page.js'] })
let page

beforeEach(async () => {
  page = await h.newPage()
})

const R = 0
const W = 1
const D = 2
const meta = (format, unit, access, extra = {}) => ({ unit, access_mode: access, format, min_value: null, max_value: null, has_graph: false, ...extra })
const now = () => Math.floor(Date.now() / 1000)
const mod = (id, ntype, extra = {}) => ({
  id, label: id, uptime: 90_500_000, last_seen: now(), ntype, firmware_val: 0, firmware_str: '1.0.0', firmware_hash: 'abc',
  firmware_load_time: 1_700_000_000, hardware_val: 0, hardware_str: 'r1', production_date: 1_700_000_000,
  registers: {}, configs: {}, register_aliases: {}, ...extra,
})

// The I/O module: register 60 shows only while configuration 20 is 0, register 70 only while it is 1,
// register 61 names configuration 21 that the module does not report.
const ioDefinition = {
  kind: 3,
  registers: [
    { index: 0, metadata: meta(0, 0, [R]) },
    { index: 3, metadata: meta(5, 1, [R], { has_graph: true, min_value: 0, max_value: 30000 }) },
    { index: 12, metadata: meta(5, 1, [R, W], { min_value: 0, max_value: 300000 }) },
    { index: 60, metadata: meta(0, 0, [R], { visible_when: { config_index_offset: -40, values: [0] } }) },
    { index: 61, metadata: meta(0, 0, [R], { visible_when: { config_index_offset: -40, values: [0] } }) },
    { index: 70, metadata: meta(1, 12, [R], { visible_when: { config_index_offset: -50, values: [1] } }) },
    { index: 100, metadata: meta(0, 0, [R, W]) },
  ],
  configs: [
    { index: 10, metadata: meta(5, 1, [R, W]) },
    { index: 20, metadata: meta(9, 0, [R, W], { enum_values: ['hardware.input_mode.digital_input', 'hardware.input_mode.frequency_counter'] }) },
  ],
}
const hubDefinition = {
  kind: 1,
  registers: [{ index: 0, metadata: meta(0, 0, [R]) }, { index: 3, metadata: meta(5, 1, [R]) }],
  configs: [
    { index: 0, metadata: meta(0, 0, [R, W]) },
    { index: 1, metadata: meta(6, 0, [R, W]) },
    { index: 4, metadata: meta(7, 0, [R, W]) },
    { index: 5, metadata: meta(0, 0, [R, D]) },
    { index: 6, metadata: meta(6, 0, [R, D]) },
    { index: 8, metadata: meta(8, 0, [R]) },
  ],
}
const io = (extra = {}) => mod('io-1', 3, {
  label: 'Boiler room',
  registers: { 0: '1', 3: '23456', 12: '230000', 60: '1', 61: '0', 70: '5', 100: '0' },
  configs: { 10: '230000', 20: '0' },
  register_aliases: { 100: 'Pump' },
  ...extra,
})
const hub = (extra = {}) => mod('hub-1', 1, {
  label: 'Office hub', registers: { 0: '1', 3: '24100' }, configs: { 0: '1', 1: '3232235786', 4: '2', 5: '1', 6: '134744072' }, ...extra,
})
const timezones = [{ i: 0, n: 'UTC' }, { i: 1, n: 'Europe/Berlin' }, { i: 2, n: 'Europe/Warsaw' }]

async function open(id, control, { clock = false } = {}) {
  // Each navigation seeds the control record; the script added last runs last.
  await h.context.addInitScript((c) => {
    localStorage.setItem('__halvane_test_control', JSON.stringify(c))
  }, { definitions: { 1: hubDefinition, 3: ioDefinition }, timezones, ...control })
  if (clock) await page.clock.install()
  await page.goto(`${h.base}/modules/${id}`)
  await page.locator('[data-testid="module-page"][data-ready="true"]').waitFor()
  // From here on time moves only as the test moves it.
  if (clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000)
}

const callsOf = h.argsOf
const tab = (id) => page.locator(`[data-tab="${id}"]`).click()
const registerRow = (i) => page.locator('tr', { has: page.locator(`[data-register="${i}"]`) })
const configRow = (i) => page.locator('tr', { has: page.locator(`[data-config="${i}"]`) })
const shownRegisters = () => page.locator('[data-register]').evaluateAll((els) => els.map((e) => Number(e.dataset.register)))
async function typeNumber(field, text) {
  await field.click()
  await field.press('Control+a')
  await field.press('Backspace')
  await field.pressSequentially(text)
  await field.press('Tab')
}

describe('module page: info', () => {
  it('shows the module with its model code, status and cards, and offers Connections only for the hub', async () => {
    await open('io-1', { modules: [io({ last_seen: now() - 31 })] })
    assert.equal(await page.locator('h1').innerText(), 'Boiler room')
    assert.equal(await page.getByTestId('module-model').innerText(), 'KX-220')
    assert.equal(await page.getByTestId('module-id').innerText(), 'io-1')
    assert.equal(await page.getByTestId('module-status').getAttribute('data-status'), 'stale')
    assert.match(await page.getByTestId('module-status').innerText(), /Stale/)
    assert.match(await page.locator('[data-card="ddetails.bi.uptime"]').innerText(), /UPTIME[\s\S]*1m\W+31s/i)
    assert.deepEqual(await page.locator('[data-tab]').evaluateAll((els) => els.map((e) => e.dataset.tab)), ['info', 'values', 'configs'])

    await open('hub-1', { modules: [hub({ last_seen: now() - 301 })], telemetry: ['fail'] })
    assert.equal(await page.getByTestId('module-status').getAttribute('data-status'), 'offline')
    assert.deepEqual(await page.locator('[data-tab]').evaluateAll((els) => els.map((e) => e.dataset.tab)), ['info', 'values', 'configs', 'connections'])
    // Hidden, the connections view fetches nothing.
    assert.deepEqual(await callsOf('modules_get_cloud_telemetry'), [])
  })

  it('renames only with a text, and shows the new label only when the hub answered 200', async () => {
    await open('io-1', { modules: [io()], labelStatus: 201 })
    const rename = async (text) => {
      await page.locator('[data-testid="module-name"] .editable-value').click()
      await page.locator('[data-testid="module-name"] input').fill(text)
      await page.locator('[data-testid="module-name"] input').press('Enter')
    }
    await rename('   ')
    await rename('Cellar')
    await page.waitForTimeout(200)
    assert.deepEqual(await callsOf('modules_update_label'), [{ id: 'io-1', label: 'Cellar' }])
    assert.equal(await page.locator('h1').innerText(), 'Boiler room')

    await h.control({ ...(await page.evaluate(() => JSON.parse(localStorage.getItem('__halvane_test_control')))), labelStatus: 200 })
    await rename('  Plant room ')
    await page.locator('h1', { hasText: 'Plant room' }).waitFor()
    assert.deepEqual((await callsOf('modules_update_label')).at(-1), { id: 'io-1', label: 'Plant room' })
  })

  it('locks locate for ten seconds after a success, unlocks at once after a failure, and restarts after confirmation', async () => {
    await open('io-1', { modules: [io()], fail: { modules_locate: { kind: 'other', message: 'hub unreachable' } } }, { clock: true })
    await page.getByTestId('locate').click()
    assert.match(await h.notice('Error'), /hub unreachable/)
    assert.equal(await page.getByTestId('locate').isEnabled(), true)

    const control = await page.evaluate(() => JSON.parse(localStorage.getItem('__halvane_test_control')))
    await h.control({ ...control, fail: {} })
    await page.getByTestId('locate').click()
    await page.locator('[data-testid="locate"][data-locating="true"]').waitFor()
    assert.equal(await page.getByTestId('locate').isDisabled(), true)
    await page.clock.runFor(9_000)
    assert.equal(await page.getByTestId('locate').isDisabled(), true)
    await page.clock.runFor(1_500)
    assert.equal(await page.getByTestId('locate').isEnabled(), true)
    assert.equal((await callsOf('modules_locate')).length, 2)

    await page.getByTestId('restart').click()
    await page.locator('.confirmation-dialog', { hasText: 'Are you sure you want to restart this module?' }).waitFor()
    await page.locator('.confirm-accept').click()
    await page.clock.runFor(100)
    assert.deepEqual(await callsOf('modules_reboot'), [{ module: 'io-1' }])
  })
})

describe('module page: registers', () => {
  it('lists the visible registers with values and units, filters by name or alias, and shows a placeholder without values', async () => {
    await open('io-1', { modules: [io()] })
    await tab('values')
    // 70 is hidden by configuration 20 = 0; 61 names a configuration the module does not report.
    assert.deepEqual(await shownRegisters(), [0, 3, 12, 60, 61, 100])
    assert.equal(await registerRow(3).locator('.register-value').innerText(), '23.46 V')
    assert.equal(await registerRow(100).locator('.register-title').innerText(), 'Pump')
    assert.equal(await registerRow(0).locator('.flag-state').getAttribute('data-state'), 'on')
    assert.equal(await page.getByTestId('register-count').innerText(), '6')
    await page.getByTestId('register-search').fill('PUMP')
    assert.deepEqual(await shownRegisters(), [100])
    await page.getByTestId('register-search').fill('voltage')
    assert.deepEqual(await shownRegisters(), [3, 12])
    await page.getByTestId('register-search').fill('nothing like it')
    await page.getByTestId('no-registers').waitFor()

    // A "device" event for the module is shown by the next tick; one for another module is not.
    await page.getByTestId('register-search').fill('')
    await h.emit('device', io({ configs: { 10: '230000', 20: '1' }, registers: { ...io().registers, 3: '12000' } }))
    await h.emit('device', mod('other', 3, { registers: { 3: '1' } }))
    await page.locator('[data-register="70"]').waitFor()
    assert.equal(await registerRow(3).locator('.register-value').innerText(), '12.00 V')

    await open('ain-1', { modules: [mod('ain-1', 3)] })
    await tab('values')
    await page.getByTestId('no-values').waitFor()
  })

  it('writes a register as displayed, scaled back, and a Bool by its three buttons; a refused write reverts the field with a notice', async () => {
    await open('io-1', { modules: [io()] })
    await tab('values')
    assert.equal(await registerRow(12).locator('.register-input').count(), 0)
    await page.getByTestId('register-lock').click()
    // Only registers with write access are editable.
    assert.equal(await registerRow(3).locator('.register-input').count(), 0)
    const field = registerRow(12).locator('.register-input input')
    await typeNumber(field, '231.5')
    await registerRow(12).locator('.register-save').click()
    assert.match(await h.notice('Register'), /Changes saved successfully/)
    for (const b of ['.write-1', '.write-0', '.write-toggle']) await registerRow(100).locator(b).click()
    await page.waitForTimeout(200)
    assert.deepEqual(await callsOf('modules_write_register'), [
      { module: 'io-1', register: 12, value: '231500' },
      { module: 'io-1', register: 100, value: '1' }, { module: 'io-1', register: 100, value: '0' }, { module: 'io-1', register: 100, value: '-1' },
    ])

    const control = await page.evaluate(() => JSON.parse(localStorage.getItem('__halvane_test_control')))
    await h.control({ ...control, fail: { modules_write_register: { kind: 'other', message: 'invalid digit found in string' } } })
    await typeNumber(field, '99')
    await registerRow(12).locator('.register-save').click()
    assert.match(await h.notice('Error'), /invalid digit found in string/)
    await page.waitForFunction(() => document.querySelector('[data-register="12"]')?.closest('tr')?.querySelector('.register-input input')?.value === '230')
  })

  it('saves an alias only when it changed, an empty one included', async () => {
    await open('io-1', { modules: [io()] })
    await tab('values')
    await page.getByTestId('register-lock').click()
    const alias = (i) => registerRow(i).locator('.alias-input')
    const save = (i) => registerRow(i).locator('.alias-save').click()
    assert.equal(await alias(100).inputValue(), 'Pump')
    await save(100) // unchanged: nothing sent
    await save(3) // never touched, no alias: the empty name
    await alias(100).fill('')
    await save(100) // emptied: the empty name
    await alias(0).fill('  Status  ')
    await save(0)
    await page.locator('[data-register="0"] .register-title', { hasText: 'Status' }).waitFor()
    assert.deepEqual(await callsOf('modules_update_register_name'), [
      { id: 'io-1', registerIndex: 3, name: '' }, { id: 'io-1', registerIndex: 100, name: '' }, { id: 'io-1', registerIndex: 0, name: 'Status' },
    ])

    const control = await page.evaluate(() => JSON.parse(localStorage.getItem('__halvane_test_control')))
    await h.control({ ...control, fail: { modules_update_register_name: { kind: 'problem', message: { instance: 9, status: 400, code: 0 } } } })
    await alias(3).fill('Supply')
    await save(3)
    await page.locator('.p-toast-message-error').waitFor()
    assert.equal(await alias(3).inputValue(), 'Supply')
  })
})

describe('module page: configuration', () => {
  it('shows configuration values by format, and on unlocking the editor each entry\'s access allows', async () => {
    await open('hub-1', { modules: [hub()], telemetry: ['fail'] })
    await tab('configs')
    assert.equal(await configRow(1).locator('.config-value').innerText(), '192.168.1.10')
    assert.equal(await configRow(4).locator('.config-value').innerText(), 'Europe/Warsaw')
    assert.equal(await configRow(8).locator('.config-value').innerText(), '_')
    await page.getByTestId('config-lock').click()
    assert.equal(await configRow(0).locator('.config-switch').count(), 1)
    assert.equal(await configRow(5).locator('.config-delete').count(), 1)
    assert.equal(await configRow(5).locator('.config-switch').count(), 0)
    assert.equal(await configRow(6).locator('.config-clear').count(), 1)
    assert.equal(await configRow(8).locator('button, input').count(), 0)
    assert.equal(await configRow(1).locator('.config-ipv4').inputValue(), '192.168.1.10')

    await open('io-1', { modules: [io()] })
    await tab('configs')
    assert.equal(await configRow(20).locator('.config-value').innerText(), 'Digital input')
    assert.equal(await configRow(10).locator('.config-value').innerText(), '230.00')
  })

  it('writes switches at once, other entries on save, clears without a value, and turns a refused switch back', async () => {
    await open('hub-1', { modules: [hub()], telemetry: ['fail'] })
    await tab('configs')
    await page.getByTestId('config-lock').click()
    await configRow(0).locator('.config-switch').click()
    assert.match(await h.notice('Configuration'), /Changes saved successfully/)
    await configRow(1).locator('.config-ipv4').fill('')
    await configRow(1).locator('.config-save').click()
    await configRow(5).locator('.config-delete').click()
    await configRow(6).locator('.config-clear').click()
    // The time zone with id 0, then the drop-down cleared.
    await configRow(4).locator('.config-timezone').click()
    await page.locator('.p-select-option', { hasText: 'UTC' }).click()
    await configRow(4).locator('.config-save').click()
    await configRow(4).locator('.p-select-clear-icon').click()
    await configRow(4).locator('.config-save').click()
    await page.waitForTimeout(200)
    assert.deepEqual(await callsOf('modules_write_config'), [
      { module: 'hub-1', format: 0, key: 0, value: '0' },
      { module: 'hub-1', format: 6, key: 1 },
      { module: 'hub-1', format: 0, key: 5 },
      { module: 'hub-1', format: 6, key: 6 },
      { module: 'hub-1', format: 7, key: 4, value: '0' },
      { module: 'hub-1', format: 7, key: 4 },
    ])

    // The hub reports the switch off; switching it on is then refused and it turns off again.
    await h.emit('device', hub({ configs: { ...hub().configs, 0: '0' } }))
    const switchOn = () => page.evaluate(() => document.querySelector('[data-config="0"]')?.closest('tr')?.querySelector('.config-switch input')?.checked)
    const control = await page.evaluate(() => JSON.parse(localStorage.getItem('__halvane_test_control')))
    await h.control({ ...control, fail: { modules_write_config: { kind: 'other', message: 'invalid IPv4 address syntax' } } })
    await page.waitForTimeout(600)
    assert.equal(await switchOn(), false)
    await configRow(0).locator('.config-switch').click()
    assert.match(await h.notice('Error'), /invalid IPv4 address syntax/)
    await page.waitForFunction(() => document.querySelector('[data-config="0"]')?.closest('tr')?.querySelector('.config-switch input')?.checked === false)
    await configRow(1).locator('.config-ipv4').fill('10.0.0.300')
    await configRow(1).locator('.config-save').click()
    await page.waitForFunction(() => document.querySelector('[data-config="1"]')?.closest('tr')?.querySelector('.config-ipv4')?.value === '192.168.1.10')
  })

  it('writes a Decimal entry as displayed and an enumeration by its position', async () => {
    await open('io-1', { modules: [io()] })
    await tab('configs')
    await page.getByTestId('config-lock').click()
    await typeNumber(configRow(10).locator('.config-number input'), '231.25')
    await configRow(10).locator('.config-save').click()
    await configRow(20).locator('.config-enum').click()
    await page.locator('.p-select-option', { hasText: 'Frequency counter' }).click()
    await configRow(20).locator('.config-save').click()
    await page.waitForTimeout(200)
    assert.deepEqual(await callsOf('modules_write_config'), [
      { module: 'io-1', format: 5, key: 10, value: '231250' },
      { module: 'io-1', format: 9, key: 20, value: '1' },
    ])
  })
})

describe('module page: chart', () => {
  it('samples a charted register at most once a second and keeps at most 120 points, then the newest 60', async () => {
    await open('io-1', { modules: [io()] }, { clock: true })
    await tab('values')
    await registerRow(3).hover()
    await registerRow(3).locator('.chart-button').click()
    const dialog = page.locator('[data-testid="chart-dialog"]')
    await dialog.waitFor()
    assert.match(await dialog.innerText(), /Power supply voltage/)
    const count = async () => Number(await dialog.getAttribute('data-points'))
    // Ten reports in one second give one point.
    let v = 1000
    for (let i = 0; i < 10; i++) {
      await h.emit('device', io({ registers: { ...io().registers, 3: String(v++) } }))
      await page.clock.runFor(100)
    }
    await page.clock.runFor(1000)
    const first = await count()
    // The value at opening, and at most one a second after it.
    assert.ok(first >= 1 && first <= 3, `points after two seconds: ${first}`)
    for (let s = 0; s < 125; s++) {
      await h.emit('device', io({ registers: { ...io().registers, 3: String(v++) } }))
      await page.clock.runFor(1000)
    }
    const points = await count()
    assert.ok(points > 60 && points <= 121, `points: ${points}`)
    assert.ok(points < first + 125, 'the oldest points were dropped')
    assert.match(await page.getByTestId('chart-last').innerText(), /^\d+\.\d\d V$/)
    await page.clock.resume()
    await page.getByTestId('chart-close').click()
    await dialog.waitFor({ state: 'hidden' })
  })
})

describe('module page: connections', () => {
  const tel = (extra = {}) => ({
    cloud: {
      c: true, s: 2, cc: 1, wsd: 3, ns: 2, n: 'node-c.cloud', ct: 0,
      nd: Object.fromEntries(['node-e.cloud', 'node-c.cloud', 'node-a.cloud', 'node-d.cloud', 'node-b.cloud'].map((n) => [n, { f: 1, l: 2 }])),
      ts: { cc: 1_700_000_000, ns: 0, c: 1_700_000_000, s: 0, r: 0, e: 1_700_000_100 },
      r: { i: { m: 2, b: 1024 }, o: { m: 1, b: 512 } }, w: { i: { m: 0, b: 0 }, o: { m: 0, b: 0 } }, tp: { i: 1536, o: 0 },
      er: [{ t: 1_700_000_100, e: 42, st: 9 }, { t: 1_700_000_000, e: 1, st: 0 }],
    },
    local: { cc: 2, r: { i: { m: 1, b: 512 }, o: { m: 1, b: 0 } }, w: { i: { m: 0, b: 0 }, o: { m: 0, b: 0 } }, tp: { i: 0, o: 0 }, ts: { c: 0, s: 0, r: 0 } },
    ...extra,
  })

  it('draws the topology and cards of the telemetry', async () => {
    await open('hub-1', { modules: [hub()], telemetry: [tel()] })
    await tab('connections')
    await page.locator('[data-testid="telemetry-state"]', { hasText: 'Connected' }).waitFor()
    assert.equal(await page.getByTestId('telemetry-clients').innerText(), '1 client')
    const hosts = await page.locator('[data-node="cloud"]').evaluateAll((els) => els.map((e) => e.dataset.host))
    assert.deepEqual(hosts, ['node-a.cloud', 'node-b.cloud', 'node-c.cloud', 'node-d.cloud'])
    assert.equal(await page.getByTestId('topology').getAttribute('data-height'), '520')
    assert.equal(await page.getByTestId('topology-hub-name').textContent(), 'Office hub')
    assert.match(await page.getByTestId('traffic-in').innerText(), /^1\.5 KB \(3\)$/)
    assert.match(await page.getByTestId('card-throughput').innerText(), /1\.5 KB\/s/)
    const errors = await page.getByTestId('error-entry').allInnerTexts()
    assert.match(errors[0], /Error Code 42\s+Step: Step 9/)
    assert.match(errors[1], /DNS Resolution Failed/)
    assert.doesNotMatch(errors[1], /Step/)
    assert.match(await page.getByTestId('card-errors').innerText(), /Past Errors \(Recovered\)/)
  })

  it('polls every five seconds while shown, pauses after two failures in a row, and resumes with a fresh count', async () => {
    await open('hub-1', { modules: [hub()], telemetry: [tel(), 'fail', tel(), 'fail', 'fail', tel()] }, { clock: true })
    const fetches = async () => (await callsOf('modules_get_cloud_telemetry')).length
    await tab('connections')
    await page.clock.runFor(100)
    assert.equal(await fetches(), 1)
    await page.clock.runFor(5000) // fails once: polling goes on
    await page.clock.runFor(5000) // succeeds: the count starts again
    await page.clock.runFor(5000) // fails
    assert.equal(await page.getByTestId('telemetry').getAttribute('data-auto'), 'on')
    await page.clock.runFor(5000) // fails again: paused
    assert.equal(await fetches(), 5)
    assert.equal(await page.getByTestId('telemetry').getAttribute('data-auto'), 'off')
    assert.equal(await page.getByTestId('telemetry-mode').innerText(), 'Paused')
    // The last good record stays.
    assert.match(await page.getByTestId('telemetry-state').innerText(), /Connected/)
    await page.clock.runFor(15000)
    assert.equal(await fetches(), 5)

    await page.getByTestId('telemetry-auto').click()
    await page.clock.runFor(100)
    assert.equal(await fetches(), 6)
    assert.equal(await page.getByTestId('telemetry').getAttribute('data-failures'), '0')
    // Hidden, it fetches nothing; shown again, it fetches at once.
    await tab('info')
    await page.clock.runFor(15000)
    assert.equal(await fetches(), 6)
    await tab('connections')
    await page.clock.runFor(100)
    assert.equal(await fetches(), 7)
  })

  it('reports a failed first fetch in red', async () => {
    await open('hub-1', { modules: [hub()], telemetry: ['fail'] })
    await tab('connections')
    await page.locator('[data-testid="telemetry-state"]', { hasText: 'Failed to load data' }).waitFor()
    assert.equal(await page.getByTestId('telemetry-dot').getAttribute('data-colour'), 'red')
    assert.match(await h.notice('Error'), /telemetry unavailable/)
  })
})

describe('module page: readable texts', () => {
  it('every text, placeholders included, reads at 4.5:1 in Light and Dark on each tab', async () => {
    await open('io-1', { modules: [hub(), io()] })
    assert.deepEqual(await lowContrastInBoth(page), [], 'info')
    await tab('values')
    await page.getByTestId('values-tab').waitFor()
    await page.getByTestId('register-lock').click()
    assert.deepEqual(await lowContrastInBoth(page), [], 'values, unlocked')
    await tab('configs')
    assert.deepEqual(await lowContrastInBoth(page), [], 'configuration')
  })
})
