// Behaviour of the firmware page in Chromium against the built interface: the catalogue of each
// release group, the update dialog with its module table and confirmation, the steps of an update
// as the "progress" reports move them (both report shapes, every failing step) and the locate
// button, with the test bridge standing in for the core.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { lowContrastTexts } from './contrast.mjs'
import { useHarness } from './harness.mjs'

const h = useHarness({ bridges: ['bridge-firmware.js'] })
let page

const ver = (major, minor, patch, build = 0) => Number((BigInt(major) << 56n) | (BigInt(minor) << 48n) | (BigInt(patch) << 40n) | (BigInt(build) << 24n))
const entry = (filename, component, [major, minor, patch], extra = {}) => ({
  filename, version: `${major}.${minor}.${patch}`, version_hash: `h${filename}`, rel_date: '2024-05-01T12:00:00Z', component,
  ver_num: ver(major, minor, patch), ...extra,
})
const mod = (id, ntype, [major, minor, patch], extra = {}) => ({
  id, label: id, uptime: 1, last_seen: 1, ntype, firmware_val: ver(major, minor, patch), firmware_str: `${major}.${minor}.${patch}`,
  firmware_hash: 'abc', firmware_load_time: 0, hardware_val: 0, hardware_str: 'r1', production_date: 0,
  registers: {}, configs: {}, register_aliases: {}, ...extra,
})
const RELAY = entry('relay-1.2.0.bin', 2, [1, 2, 0])
const HUB = entry('hub-3.0.0.bin', 1, [3, 0, 0])
const CATALOGUE = { prod: [RELAY, HUB, entry('io-1.0.0.bin', 3, [1, 0, 0])], beta: [entry('relay-1.3.0-beta.bin', 2, [1, 3, 0])], dev: [] }
const RELAYS = [mod('relay-old', 2, [1, 1, 0]), mod('relay-same', 2, [1, 2, 0]), mod('relay-new', 2, [1, 3, 0]), mod('io-1', 3, [1, 0, 0])]
const PROBLEM = { kind: 'problem', message: { status: 400, instance: 10, code: 4 } }

async function open(control) {
  await page.goto(h.base + '/settings')
  await h.control({ catalogue: CATALOGUE, modules: RELAYS, ...control })
  await page.goto(h.base + '/fw')
  await page.locator('[data-testid="fw-page"][data-ready="true"]').waitFor()
  await page.getByTestId('fw-table').waitFor()
}

const calls = h.argsOf
const files = () => page.getByTestId('fw-entry').evaluateAll((els) => els.map((e) => e.dataset.file))
const groupChoices = async () => {
  await page.getByTestId('fw-group').click()
  const options = await page.locator('[role="option"]').allInnerTexts()
  return options
}
const choose = async (label) => {
  await page.getByTestId('fw-group').click()
  await page.locator('[role="option"]', { hasText: label }).click()
}
const states = () => page.getByTestId('upgrade-step').evaluateAll((els) => els.map((e) => e.dataset.state))

// Opens the update dialog for the relay firmware and starts the update.
async function startUpdate() {
  await page.locator('[data-file="relay-1.2.0.bin"]').click()
  await page.getByTestId('upgrade-action').nth(2).waitFor()
  await page.getByTestId('upgrade-main').click()
  await page.getByTestId('upgrade-main').click()
  await page.getByTestId('upgrade-steps').waitFor()
  await page.waitForFunction(() => window.__halvaneTest.pendingUpdate)
}

beforeEach(async () => {
  page = await h.newPage()
})

describe('firmware catalogue', () => {
  it('lists the stable group at start, keeps it for the modules page, and filters by module type name', async () => {
    await open()
    assert.deepEqual(await calls('refresh_firmware'), [{ group: 'prod' }])
    assert.deepEqual(await files(), ['relay-1.2.0.bin', 'hub-3.0.0.bin', 'io-1.0.0.bin'])
    const row = page.locator('tr', { has: page.locator('[data-file="relay-1.2.0.bin"]') })
    assert.match(await row.innerText(), /KX-210\s+RELAY MODULE\s+1\.2\.0\s+May 1, 2024/)
    const kept = await page.evaluate(() => document.querySelector('#__nuxt').__vue_app__.config.globalProperties.$nuxt.payload.state.$sfw_prod.map((e) => e.filename))
    assert.deepEqual(kept, ['relay-1.2.0.bin', 'hub-3.0.0.bin', 'io-1.0.0.bin'])

    await page.getByTestId('fw-search').fill('RELAY')
    assert.deepEqual(await files(), ['relay-1.2.0.bin'])
    await page.getByTestId('fw-search').fill('hu')
    assert.deepEqual(await files(), ['hub-3.0.0.bin'])
  })

  it('offers the experimental group only outside production builds', async () => {
    for (const [prod, offered] of [[true, ['stable versions', 'beta versions']], [false, ['stable versions', 'beta versions', 'experimental versions']]]) {
      await open({ prod })
      assert.deepEqual(await groupChoices(), offered)
      await page.keyboard.press('Escape')
    }
  })

  it('shows a loaded group from its cache, asks the server again on refresh, and an empty catalogue as the placeholder', async () => {
    await open()
    await choose('beta versions')
    await page.locator('[data-file="relay-1.3.0-beta.bin"]').waitFor()
    await choose('stable versions')
    await page.locator('[data-file="relay-1.2.0.bin"]').waitFor()
    assert.deepEqual(await calls('refresh_firmware'), [{ group: 'prod' }, { group: 'beta' }])
    await page.getByTestId('fw-refresh').click()
    await page.getByTestId('fw-table').waitFor()
    assert.deepEqual(await calls('refresh_firmware'), [{ group: 'prod' }, { group: 'beta' }, { group: 'prod' }])

    await open({ catalogue: { prod: [] } })
    assert.match(await page.getByTestId('fw-table').innerText(), /No data found/)
  })

  it('reports a failed refresh and keeps the group as it was', async () => {
    await open()
    await h.control({ catalogue: CATALOGUE, fail: { refresh_firmware: { kind: 'other', message: 'connection refused' } } })
    await page.getByTestId('fw-refresh').click()
    assert.match(await h.notice('Unable to comply'), /connection refused/)
    await page.getByTestId('fw-table').waitFor()
    assert.deepEqual(await files(), ['relay-1.2.0.bin', 'hub-3.0.0.bin', 'io-1.0.0.bin'])
  })
})

describe('firmware update', () => {
  it('tells when no module of the type is connected, with the hub text for the hub firmware', async () => {
    await open({ modules: [] })
    await page.locator('[data-file="hub-3.0.0.bin"]').click()
    assert.match(await h.notice('No module'), /No device has been found\. Make sure you are connected to at least one server\./)
    await page.locator('[data-file="relay-1.2.0.bin"]').click()
    await page.locator('.p-toast-message', { hasText: 'No connected modules have been found' }).waitFor()
    assert.deepEqual(await calls('modules_find_by'), [{ nodeType: 1 }, { nodeType: 2 }])
    assert.equal(await page.getByTestId('fw-dialog').count(), 0)
  })

  it('shows each module of the type with upgrade, no change or downgrade, and asks before it starts', async () => {
    await open()
    await page.locator('[data-file="relay-1.2.0.bin"]').click()
    const dialog = page.getByTestId('fw-dialog')
    await dialog.getByTestId('upgrade-action').nth(2).waitFor()
    assert.equal(await dialog.getByTestId('upgrade-version').innerText(), '1.2.0')
    assert.equal(await dialog.getByTestId('upgrade-hash').innerText(), 'hrelay-1.2.0.bin')
    assert.deepEqual(await dialog.getByTestId('upgrade-module').allInnerTexts(), ['relay-old', 'relay-same', 'relay-new'])
    assert.deepEqual(await dialog.getByTestId('upgrade-action').allInnerTexts(), ['upgrade', 'no change', 'downgrade'])

    await dialog.getByTestId('upgrade-main').click()
    await dialog.getByTestId('upgrade-warning').waitFor()
    assert.equal(await dialog.getByTestId('upgrade-main').innerText(), 'Proceed')
    await dialog.getByTestId('upgrade-cancel').click()
    await dialog.getByTestId('upgrade-warning').waitFor({ state: 'detached' })
    assert.equal(await dialog.getByTestId('upgrade-main').innerText(), 'Update')
    assert.equal(await dialog.getByTestId('upgrade-cancel').count(), 0)
    assert.deepEqual(await calls('update_firmware'), [])

    await dialog.getByTestId('upgrade-main').click()
    await dialog.getByTestId('upgrade-main').click()
    await dialog.getByTestId('upgrade-steps').waitFor()
    assert.deepEqual(await calls('update_firmware'), [{ filename: 'relay-1.2.0.bin', group: 'prod' }])
    assert.equal(await dialog.getByTestId('upgrade-main').count(), 0)
  })

  it('moves through the five steps with four empty reports, in either empty shape', async () => {
    for (const empty of ['', null]) {
      await open()
      await startUpdate()
      assert.deepEqual(await states(), ['Ongoing', 'Pending', 'Pending', 'Pending', 'Pending'])
      await h.emit('progress', empty)
      assert.deepEqual(await states(), ['Completed', 'Ongoing', 'Pending', 'Pending', 'Pending'])
      await h.emit('progress', empty)
      await h.emit('progress', empty)
      assert.deepEqual(await states(), ['Completed', 'Completed', 'Completed', 'Ongoing', 'Pending'])
      await h.emit('progress', empty)
      assert.deepEqual(await states(), ['Completed', 'Completed', 'Completed', 'Completed', 'Completed'])
      // Reports after the last step no longer belong to this run.
      await h.emit('progress', 'late')
      await page.evaluate(() => window.__halvaneTest.finishUpdate())
      assert.deepEqual(await states(), ['Completed', 'Completed', 'Completed', 'Completed', 'Completed'])
      assert.equal(await page.getByTestId('upgrade-failure').count(), 0)
    }
  })

  it('marks the failing step and shows the failure of each report shape', async () => {
    const cases = [
      // step that fails, its report, the detail shown
      [0, 'download firmware failed: connection refused', 'download firmware failed: connection refused'],
      [1, { kind: 'other', message: 'upload rejected' }, 'upload rejected'],
      [2, PROBLEM, 'Firmware file is corrupted. Please download the firmware again'],
      [3, { kind: 'other', message: 'reboot timed out' }, 'reboot timed out'],
    ]
    for (const [step, report, detail] of cases) {
      await open()
      await startUpdate()
      for (let i = 0; i < step; i++) await h.emit('progress', '')
      await h.emit('progress', report)
      await page.evaluate((e) => window.__halvaneTest.finishUpdate(e), typeof report === 'string' ? { kind: 'other', message: report } : report)
      await page.getByTestId('upgrade-failure').waitFor()
      const expected = ['Completed', 'Completed', 'Completed', 'Completed', 'Pending']
      expected[step] = 'Failure'
      for (let i = step + 1; i < 4; i++) expected[i] = 'Pending'
      assert.deepEqual(await states(), expected, `step ${step}`)
      assert.match(await page.getByTestId('upgrade-failure').innerText(), /Update Failure/)
      assert.equal(await page.getByTestId('upgrade-failure-detail').innerText(), detail)
    }
  })

  it('shows a refused update call without any report as a failure of the step under way', async () => {
    await open()
    await startUpdate()
    await page.evaluate(() => window.__halvaneTest.finishUpdate({ kind: 'other', message: 'no such firmware' }))
    await page.getByTestId('upgrade-failure').waitFor()
    assert.deepEqual(await states(), ['Failure', 'Pending', 'Pending', 'Pending', 'Pending'])
    assert.equal(await page.getByTestId('upgrade-failure-detail').innerText(), 'no such firmware')
  })

  it('starts anew each time the dialog opens', async () => {
    await open()
    await startUpdate()
    await h.emit('progress', '')
    await page.getByTestId('fw-dialog-close').click()
    await page.getByTestId('fw-dialog').waitFor({ state: 'detached' })
    await page.locator('[data-file="relay-1.2.0.bin"]').click()
    await page.getByTestId('upgrade-action').nth(2).waitFor()
    assert.equal(await page.getByTestId('upgrade-steps').count(), 0)
    assert.equal(await page.getByTestId('upgrade-main').innerText(), 'Update')
  })

  it('locks the locate button for ten seconds after a locate, and not at all after a failed one', async () => {
    await page.clock.install()
    await open()
    await page.locator('[data-file="relay-1.2.0.bin"]').click()
    const locate = page.getByTestId('locate').first()
    await locate.waitFor()
    // The installed clock still follows real time; held from here, only runFor moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000)
    await locate.click()
    await page.locator('[data-testid="locate"][data-locked="true"]').waitFor()
    assert.equal(await locate.isDisabled(), true)
    await page.clock.runFor(9000)
    assert.equal(await locate.isDisabled(), true)
    await page.clock.runFor(1500)
    await page.waitForFunction(() => !document.querySelector('[data-testid="locate"][data-locked="true"]'))
    assert.deepEqual(await calls('modules_locate'), [{ id: 'relay-old' }])

    await h.control({ catalogue: CATALOGUE, modules: RELAYS, fail: { modules_locate: { kind: 'other', message: 'module offline' } } })
    await locate.click()
    assert.match(await h.notice('Error'), /module offline/)
    assert.equal(await locate.isDisabled(), false)
  })

  it('the catalogue and the update dialog meet a contrast of 4.5:1 in either appearance', async () => {
    for (const mode of ['Light', 'Dark']) {
      await page.goto(h.base + '/settings')
      await page.evaluate((m) => localStorage.setItem('__halvane_test_store', JSON.stringify({ 'settings.mode': m })), mode)
      await open()
      assert.deepEqual(await lowContrastTexts(page), [], `page in ${mode}`)
      await page.locator('[data-file="relay-1.2.0.bin"]').click()
      await page.getByTestId('upgrade-action').nth(2).waitFor()
      await page.waitForFunction(() => !document.querySelector('.p-dialog-enter-active'))
      assert.deepEqual(await lowContrastTexts(page), [], `update dialog in ${mode}`)
      await page.getByTestId('upgrade-main').click()
      await page.getByTestId('upgrade-cancel').waitFor()
      await page.waitForFunction(() => !document.querySelector('.upgrade-banner-enter-active'))
      assert.deepEqual(await lowContrastTexts(page), [], `confirmation in ${mode}`)
    }
  })
})
