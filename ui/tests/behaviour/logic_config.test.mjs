// Behaviour of the logic configuration page (operation modes, schedules and the schedule editor
// with its timeline) in Chromium, with bridge-logic-config.js standing in for the core.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { useHarness } from './harness.mjs'
import { lowContrastInBoth } from './contrast.mjs'

const h = useHarness({ bridges: ['bridge-logic-config.js'] })
let page

beforeEach(async () => {
  page = await h.newPage()
})

const H = 3600
const DAY = { i: 1, n: 'day' }
const NIGHT = { i: 2, n: 'Night' }
const AWAY = { i: 3, n: 'Away' }
const PROBLEM = { kind: 'problem', message: { type: 'about:blank', title: 'Bad Request', status: 400, instance: 9, code: -2 } }

// Opens the page over a control record (modes, schedules, failures) and waits for its start.
async function open(control = {}) {
  await page.addInitScript((c) => {
    if (sessionStorage.getItem('__seeded')) return
    sessionStorage.setItem('__seeded', '1')
    localStorage.setItem('__halvane_test_control', JSON.stringify(c))
  }, control)
  await page.goto(h.base + '/logic_configs')
  await page.getByTestId('section-schedules').waitFor()
  await page.waitForFunction(() => window.__halvaneTest.calls.some((c) => c.cmd === 'logic_config_get_schedules'))
}
const control = () => page.evaluate(() => JSON.parse(localStorage.getItem('__halvane_test_control')))
const setControl = async (change) => h.control({ ...(await control()), ...change })
const calls = async (cmd) => (await h.calls()).filter((c) => c.cmd === cmd)
const rows = (testId) => page.getByTestId(testId).locator('tbody tr')
const names = (testId) => rows(testId).locator('td:first-child').allInnerTexts()
const modesTab = () => page.locator('[data-section="modes"]').click()
const confirm = () => page.locator('.p-confirmpopup').getByRole('button', { name: 'Delete' }).click()

describe('operation modes', () => {
  it('lists the modes by name, counts all of them and filters case-sensitively', async () => {
    await open({ modes: [NIGHT, DAY, AWAY] })
    await modesTab()
    assert.deepEqual(await names('modes'), ['Away', 'day', 'Night'])
    await page.getByTestId('mode-search').fill('ay')
    assert.deepEqual(await names('modes'), ['Away', 'day'])
    await page.getByTestId('mode-search').fill('Day')
    await page.getByTestId('modes-empty').getByText('No operation modes').waitFor()
    assert.equal(await page.getByTestId('mode-count').innerText(), '3')
  })

  it('shows the empty state without modes and a failed load as a notice', async () => {
    await open({ fail: { logic_config_get_modes: 'not connected to HHUB' } })
    assert.match(await h.notice('Error'), /not connected to HHUB/)
    await modesTab()
    await page.getByTestId('modes-empty').waitFor()
    assert.equal(await page.getByTestId('mode-count').innerText(), '0')
  })

  it('validates a new name, keeps the dialog on a refusal and lists the mode after adding', async () => {
    await open({ modes: [DAY, NIGHT] })
    await modesTab()
    await page.getByTestId('mode-add').click()
    const dialog = page.getByTestId('mode-create')
    const field = page.locator('#modename')
    const save = () => dialog.getByRole('button', { name: 'Save' }).click()
    // Empty: only the invalid mark; an exact duplicate: the message; neither sends anything.
    await save()
    assert.equal(await field.getAttribute('aria-invalid'), 'true')
    assert.equal(await dialog.locator('.p-inlinemessage').count(), 0)
    await field.fill('Night')
    await save()
    await dialog.getByText('mode already exists').waitFor()
    assert.equal((await calls('logic_config_add_mode')).length, 0)

    await setControl({ fail: { logic_config_add_mode: PROBLEM } })
    await field.fill(' Night')
    await field.press('Enter')
    await h.notice('A required field in the request is missing')
    assert.equal(await field.inputValue(), ' Night')
    assert.equal(await dialog.isVisible(), true)

    await setControl({ fail: {} })
    await field.fill('Eco')
    await save()
    await dialog.waitFor({ state: 'detached' })
    assert.deepEqual((await calls('logic_config_add_mode')).map((c) => c.args), [{ name: ' Night' }, { name: 'Eco' }])
    await rows('modes').filter({ hasText: 'Eco' }).waitFor()
    assert.deepEqual(await names('modes'), ['day', 'Eco', 'Night'])
  })

  it('renames in place with the trimmed text and only when it changed', async () => {
    await open({ modes: [DAY, NIGHT] })
    await modesTab()
    await rows('modes').nth(0).locator('.mode-edit').click()
    const dialog = page.getByTestId('mode-edit')
    const rename = async (text) => {
      await dialog.locator('.editable-value').click()
      await dialog.locator('.editable-input').fill(text)
      await dialog.locator('.editable-input').press('Enter')
    }
    await rename('day')
    await rename('  Weekday ')
    await dialog.getByText('Weekday').waitFor()
    await setControl({ fail: { logic_config_update_mode_name: 'hub refused' } })
    await rename('Holiday')
    await h.notice('Error')
    await dialog.getByText('Weekday').waitFor()
    assert.deepEqual((await calls('logic_config_update_mode_name')).map((c) => c.args), [{ id: 1, name: 'Weekday' }, { id: 1, name: 'Holiday' }])
    await page.keyboard.press('Escape')
    assert.deepEqual(await names('modes'), ['Night', 'Weekday'])
  })

  it('deletes a mode after confirmation and keeps it when the hub refuses', async () => {
    await open({ modes: [DAY, NIGHT] })
    await modesTab()
    await setControl({ fail: { logic_config_delete_mode: 'hub refused' } })
    await rows('modes').nth(0).locator('.mode-delete').click()
    await page.getByText('Are you sure you want to delete this operation mode?').waitFor()
    await confirm()
    await h.notice('Error')
    assert.deepEqual(await names('modes'), ['day', 'Night'])
    await setControl({ fail: {} })
    await rows('modes').nth(0).locator('.mode-delete').click()
    await confirm()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="modes"] tbody tr').length === 1)
    assert.deepEqual((await calls('logic_config_delete_mode')).map((c) => c.args), [{ id: 1 }, { id: 1 }])
  })
})

const cell = (row, column) => page.locator(`.create-cell[data-row-index="${row}"][data-time-index="${column}"]`)
const boxes = () => page.locator('#scheduler-body .draggable')
const editor = () => page.getByTestId('schedule-editor')
const saved = async () => (await calls('logic_config_update_schedule')).map((c) => c.args.schedule)

async function openEditor(name) {
  await rows('schedules').filter({ hasText: name }).locator('.schedule-edit').click()
  await editor().waitFor()
}
async function toggleMode(name) {
  await page.getByTestId('modes-list').getByRole('option', { name }).click()
}

describe('schedules', () => {
  it('creates a schedule with its type after checking the name', async () => {
    await open({ schedules: [{ i: 1, t: 0, n: 'Heating', v: 0, m: [], e: [] }] })
    assert.deepEqual(await names('schedules'), ['Heating'])
    await page.getByTestId('schedule-add').click()
    const dialog = page.getByTestId('schedule-create')
    await page.locator('#sname').fill('Heating')
    await dialog.getByRole('button', { name: 'Save' }).click()
    await dialog.getByText('schedule already exists').waitFor()
    await page.locator('#sname').fill('Lights')
    await page.getByTestId('stype').click()
    await page.getByRole('option', { name: 'On/Off' }).click()
    await dialog.getByRole('button', { name: 'Save' }).click()
    await dialog.waitFor({ state: 'detached' })
    assert.deepEqual((await calls('logic_config_add_schedule')).map((c) => c.args), [{ scheduleType: 1, name: 'Lights', value: 0 }])
    await rows('schedules').filter({ hasText: 'Lights' }).getByText('On/Off').waitFor()
    assert.equal(await page.getByTestId('schedule-count').innerText(), '2')
  })

  it('shows the chosen modes as rows with their saved entries and sends the drawn schedule', async () => {
    const kept = { i: 7, m: 2, st: 8 * H, et: 10.5 * H, a: true, t: 1, v: 5 }
    const zero = { i: 8, m: 0, st: 1 * H, et: 2 * H, a: false, t: 1, v: 1 }
    const gone = { i: 9, m: 99, st: 3 * H, et: 4 * H, a: false, t: 1, v: 1 }
    await open({
      modes: [{ i: 0, n: 'Always' }, DAY, NIGHT],
      schedules: [{ i: 4, t: 1, n: 'Lights', v: 0, m: [2, 99, 0], e: [kept, zero, gone] }],
    })
    await openEditor('Lights')
    assert.match(await editor().locator('.p-dialog-header').innerText(), /Schedule edit - Lights \(On\/Off\)/)
    assert.deepEqual(await page.locator('#main-items .row-line').allInnerTexts(), ['Night', 'Always'])
    // 08:00-10:30 at 40 pixels an hour.
    const box = await boxes().nth(0).evaluate((b) => [b.style.left, b.style.width, b.style.top])
    assert.deepEqual(box, ['320px', '100px', '0px'])

    // A new entry on the second row, one column at 05:00, labelled On.
    await cell(1, 5).click()
    await boxes().nth(2).getByText('On').waitFor()
    await page.locator('#schedule-name-edit').fill('Lamps')
    await editor().locator('.p-dialog-header').getByText('Schedule edit - Lamps (On/Off)').waitFor()
    await page.getByTestId('schedule-save').click()
    await editor().waitFor({ state: 'detached' })
    assert.deepEqual(await saved(), [{
      i: 4, t: 1, n: 'Lamps', v: 0, m: [2, 0],
      e: [kept, zero, { m: 0, st: 5 * H, et: 6 * H, a: false, t: 1, v: 1 }],
    }])
    assert.equal((await calls('logic_scheduled_exec_reset')).length, 1)
    assert.deepEqual(await names('schedules'), ['Lamps'])
  })

  it('rebuilds the timeline from the saved schedule when the modes change', async () => {
    const night = { i: 1, m: 2, st: 1 * H, et: 2 * H, a: false, t: 2, v: 0 }
    await open({ modes: [DAY, NIGHT], schedules: [{ i: 4, t: 0, n: 'Heating', v: 0, m: [], e: [night] }] })
    await openEditor('Heating')
    await editor().getByText('Please select at least one operation mode to edit the schedule.').waitFor()
    await toggleMode('Night')
    await boxes().nth(0).getByText('Protection').waitFor()
    await cell(0, 5).click()
    assert.equal(await boxes().count(), 2)
    // Adding a mode drops the drawn entry; taking Night out and back brings its entry back.
    await toggleMode('day')
    assert.equal(await boxes().count(), 1)
    await toggleMode('Night')
    assert.equal(await boxes().count(), 0)
    await toggleMode('Night')
    assert.deepEqual(await page.locator('#main-items .row-line').allInnerTexts(), ['day', 'Night'])
    assert.equal(await boxes().nth(0).evaluate((b) => b.style.top), '61px')
    await page.getByTestId('schedule-save').click()
    await editor().waitFor({ state: 'detached' })
    assert.deepEqual(await saved(), [{ i: 4, t: 0, n: 'Heating', v: 0, m: [1, 2], e: [night] }])
  })

  it('edits the selected entry in the side panel and keeps keys typed in its fields', async () => {
    await open({ modes: [DAY], schedules: [{ i: 4, t: 0, n: 'Heating', v: 0, m: [1], e: [{ i: 1, m: 1, st: 10 * H, et: 11 * H, a: false, t: 1, v: 0 }] }] })
    await openEditor('Heating')
    await boxes().nth(0).click()
    assert.equal(await page.locator('#entry-start').inputValue(), '10:00:00')
    await page.locator('[data-testid="entry-type"]').click()
    await page.getByRole('option', { name: 'Protection' }).click()
    await boxes().nth(0).locator('.schedule-item.schedule-bg-color-2').waitFor()
    // Keys typed in a field of the side panel stay there.
    await page.locator('#entry-end').press('Backspace')
    assert.equal(await boxes().count(), 1)
    // Clicking the selected entry again brings back the schedule fields.
    await boxes().nth(0).click()
    await page.locator('#schedule-name-edit').waitFor()
  })

  it('keeps the editor open with its edits when the hub refuses the save', async () => {
    await open({ modes: [DAY], schedules: [{ i: 4, t: 1, n: 'Lights', v: 0, m: [1], e: [] }], fail: { logic_config_update_schedule: PROBLEM } })
    await openEditor('Lights')
    await cell(0, 3).click()
    await page.getByTestId('schedule-save').click()
    await h.notice('A required field in the request is missing')
    assert.equal(await editor().isVisible(), true)
    assert.equal(await boxes().count(), 1)
    assert.equal((await calls('logic_scheduled_exec_reset')).length, 0)
    await setControl({ fail: {} })
    await page.getByTestId('schedule-save').click()
    await editor().waitFor({ state: 'detached' })
    assert.deepEqual((await saved()).at(-1).e, [{ m: 1, st: 3 * H, et: 4 * H, a: false, t: 1, v: 1 }])
  })

  it('deletes the selected entry with Delete and Backspace, and nothing while none is selected', async () => {
    const first = { i: 1, m: 1, st: 2 * H, et: 3 * H, a: false, t: 1, v: 0 }
    const second = { i: 2, m: 1, st: 6 * H, et: 7 * H, a: false, t: 1, v: 0 }
    const third = { i: 3, m: 1, st: 9 * H, et: 10 * H, a: false, t: 1, v: 0 }
    await open({ modes: [DAY], schedules: [{ i: 4, t: 0, n: 'Heating', v: 0, m: [1], e: [first, second, third] }] })
    await openEditor('Heating')
    await page.locator('#main-timeline').click({ position: { x: 2, y: 2 } })
    await page.keyboard.press('Delete')
    assert.equal(await boxes().count(), 3)
    await boxes().nth(1).click()
    await page.locator('#entry-start').waitFor()
    await page.keyboard.press('Delete')
    await page.waitForFunction(() => document.querySelectorAll('#scheduler-body .draggable').length === 2)
    // With the selection gone the side panel shows the schedule's fields again.
    await page.locator('#schedule-name-edit').waitFor()
    await boxes().nth(1).click()
    await page.locator('#entry-start').waitFor()
    await page.keyboard.press('Backspace')
    await page.waitForFunction(() => document.querySelectorAll('#scheduler-body .draggable').length === 1)
    await page.getByTestId('schedule-save').click()
    await editor().waitFor({ state: 'detached' })
    assert.deepEqual((await saved())[0].e, [first])
  })

  it('resizes an entry by its right edge in whole columns, never below one', async () => {
    await open({ modes: [DAY], schedules: [{ i: 4, t: 0, n: 'Heating', v: 0, m: [1], e: [{ i: 1, m: 1, st: 4 * H, et: 5 * H, a: false, t: 1, v: 0 }] }] })
    await openEditor('Heating')
    const drag = async (dx) => {
      // Once the entry has stopped moving (the dialog grows into its place).
      for (let before = ''; ;) {
        const now = JSON.stringify(await boxes().nth(0).boundingBox())
        if (now === before) break
        before = now
        await page.waitForTimeout(150)
      }
      const handle = await boxes().nth(0).locator('.resize-handle').boundingBox()
      const x = handle.x + handle.width / 2
      const y = handle.y + handle.height / 2
      await page.mouse.move(x, y)
      await page.mouse.down()
      const step = dx > 0 ? 4 : -4
      for (let d = step; Math.abs(d) <= Math.abs(dx); d += step) await page.mouse.move(x + d, y)
      await page.mouse.up()
    }
    // Two columns to the right: 04:00-07:00 at 40 pixels an hour.
    await drag(82)
    await page.waitForFunction(() => document.querySelector('#scheduler-body .draggable')?.style.width === '120px')
    // Far to the left: held at one column.
    await drag(-200)
    await page.waitForFunction(() => document.querySelector('#scheduler-body .draggable')?.style.width === '40px')
    assert.equal(await boxes().nth(0).evaluate((b) => b.style.left), '160px')
    await drag(42)
    await page.waitForFunction(() => document.querySelector('#scheduler-body .draggable')?.style.width === '80px')
    await page.getByTestId('schedule-save').click()
    await editor().waitFor({ state: 'detached' })
    assert.deepEqual((await saved())[0].e, [{ i: 1, m: 1, st: 4 * H, et: 6 * H, a: false, t: 1, v: 0 }])
  })

  it('moves an entry by dragging it one column to the right', async () => {
    await open({ modes: [DAY], schedules: [{ i: 4, t: 0, n: 'Heating', v: 0, m: [1], e: [{ i: 1, m: 1, st: 22 * H, et: 23 * H, a: false, t: 1, v: 0 }] }] })
    await openEditor('Heating')
    await boxes().nth(0).scrollIntoViewIfNeeded()
    const box = await boxes().nth(0).boundingBox()
    await page.mouse.move(box.x + 10, box.y + box.height - 8)
    await page.mouse.down()
    for (let dx = 4; dx <= 40; dx += 4) await page.mouse.move(box.x + 10 + dx, box.y + box.height - 8)
    await page.waitForTimeout(200)
    await page.mouse.up()
    // 23:00 at 40 pixels an hour.
    await page.waitForFunction(() => document.querySelector('#scheduler-body .draggable')?.style.left === '920px')
    await page.getByTestId('schedule-save').click()
    await editor().waitFor({ state: 'detached' })
    assert.deepEqual((await saved())[0].e, [{ i: 1, m: 1, st: 23 * H, et: 86400, a: false, t: 1, v: 0 }])
  })
})

describe('logic configuration page: readable texts', () => {
  it('every text, the timeline entries included, reads at 4.5:1 in Light and Dark', async () => {
    const entries = [1, 2, 3, 4, 5, 6].map((t) => ({ i: t, m: 1, st: (t * 3 - 2) * H, et: t * 3 * H, a: false, t, v: 0 }))
    await open({ modes: [DAY, NIGHT], schedules: [{ i: 4, t: 0, n: 'Heating', v: 0, m: [1], e: entries }] })
    assert.deepEqual(await lowContrastInBoth(page), [], 'schedules')
    await openEditor('Heating')
    await boxes().nth(5).waitFor()
    assert.deepEqual(await lowContrastInBoth(page), [], 'timeline')
    await boxes().nth(0).click()
    assert.deepEqual(await lowContrastInBoth(page), [], 'timeline, an entry selected')
  })
})
