// Behaviour of the block editor page (descriptor form, entry dialogs, the core's check, import,
// export, compile and save, and the script editor) in Chromium, with bridge-beditor.js standing
// in for the core.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { useHarness } from './harness.mjs'
import { lowContrastInBoth } from './contrast.mjs'

const h = useHarness({ bridges: ['bridge-beditor.js'] })
let page

beforeEach(async () => {
  page = await h.newPage()
})

// Unindented: the editor keeps a line's indentation on the next line.
const SCRIPT = 'extern fn on_input() {\nregister::set(input::value())\n}'
const SYNTAX = { kind: 'problem', message: { type: 'about:blank', title: 'Internal Server Error', status: 500, instance: 4, code: 100 } }

async function open(control = {}, options) {
  if (options) page = await h.newPage(options)
  await page.addInitScript((c) => {
    if (sessionStorage.getItem('__seeded')) return
    sessionStorage.setItem('__seeded', '1')
    localStorage.setItem('__halvane_test_control', JSON.stringify(c))
  }, control)
  await page.goto(h.base + '/beditor')
  await page.getByTestId('descriptor-form').waitFor()
  await page.waitForFunction(() => window.__beditorChecked.length > 0)
}
const control = () => page.evaluate(() => JSON.parse(localStorage.getItem('__halvane_test_control')))
const setControl = async (change) => h.control({ ...(await control()), ...change })
const calls = async (cmd) => (await h.calls()).filter((c) => c.cmd === cmd)
// The descriptors the check received, as they were when it was called.
const checked = () => page.evaluate(() => window.__beditorChecked)
const lastChecked = async () => (await checked()).at(-1)
const list = (name) => page.locator(`[data-list="${name}"]`)
const rows = (name) => list(name).locator('.be-row-label').allInnerTexts()
const errorDialog = () => page.locator('.p-confirmdialog')
async function choose(testId, option, scope = page) {
  await scope.getByTestId(testId).click()
  await page.getByRole('option', { name: option, exact: true }).click()
}
async function closeError() {
  await errorDialog().getByRole('button', { name: 'Close' }).click()
  await errorDialog().waitFor({ state: 'detached' })
}
// Waits until the throttled check has seen the form as it stands.
async function settled() {
  await page.waitForTimeout(400)
  const n = (await checked()).length
  await page.waitForTimeout(400)
  assert.equal((await checked()).length, n)
}

async function addInput(id, { abbrev = id.slice(0, 4), type = null, deflt = '0', min = '', max = '' } = {}) {
  await list('inputs').locator('.list-add').click()
  const d = page.getByTestId('io-dialog')
  await d.locator('#io-id').fill(id)
  await d.locator('#io-name').fill(`${id} name`)
  await d.locator('#io-abbrev').fill(abbrev)
  await d.locator('#io-description').fill(`${id} text`)
  await d.getByTestId('io-next').click()
  if (type) await choose('io-type', type, d)
  if (type !== 'Boolean') await d.locator('#io-default').fill(deflt)
  if (min) await d.locator('#io-min').fill(min)
  if (max) await d.locator('#io-max').fill(max)
  await d.getByTestId('io-save').click()
  await d.waitFor({ state: 'detached' })
}

// An output block on register 1 of the relay: valid for the bridge's check.
async function outputBlock() {
  await page.locator('#be-name').fill('Heat Pump Control')
  await page.locator('#be-description').fill('Switches the pump')
  await choose('group', 'output')
  await choose('io-type-select', 'register')
  await addInput('on')
  await settled()
}

describe('the descriptor and its check', () => {
  it('a new descriptor fails the check: placeholder, the check text, and export and save refused', async () => {
    await open()
    await page.getByTestId('block-not-ready').getByText('The block preview is not available because it contains validation errors').waitFor()
    await page.getByTestId('check-errors').click()
    await errorDialog().getByText('Validation errors').waitFor()
    await errorDialog().getByText('outputs cannot be empty').waitFor()
    await closeError()
    for (const button of ['export', 'save']) {
      await page.getByTestId(button).click()
      await errorDialog().getByText('The block cannot be saved because it contains errors. Please fix them before saving.').waitFor()
      await closeError()
    }
    assert.equal((await calls('compile_code')).length, 0)
    assert.equal((await h.calls()).filter((c) => c.cmd === 'save-dialog').length, 0)
  })

  it('builds an output block from the form and its dialogs and previews it once the check passes', async () => {
    await open()
    await outputBlock()
    await page.getByTestId('preview').locator('#block_preview.block-search .drawflow .block-outline').waitFor()
    // The registers list applies to a register block; the inputs of an input block do not.
    await list('registers').locator('.list-add').click()
    const rf = page.getByTestId('register-dialog')
    await rf.getByTestId('rf-save').click()
    assert.match(await rf.getByTestId('rf-registers').getAttribute('class'), /p-invalid/)
    await choose('rf-module', 'RelayHp', rf)
    await rf.getByTestId('rf-registers').getByRole('option').nth(1).click()
    await rf.getByTestId('rf-registers').getByRole('option').nth(2).click()
    await rf.getByTestId('rf-save').click()
    await rf.waitFor({ state: 'detached' })
    assert.deepEqual(await rows('registers'), ['RelayHp - (2)'])
    assert.deepEqual(await rows('inputs'), ['on - on'])
    await settled()
    assert.deepEqual(await lastChecked(), {
      id: { provider: 'hlvn', name: '', version: 1 },
      name: 'Heat Pump Control', group: 'output', description: 'Switches the pump',
      inputs: [{ id: 'on', name: 'on name', type: 'NUMBER', abbrev: 'on', description: 'on text', default: '0', unit: '', min: '', max: '', required: false }],
      outputs: [], config: [], state: [], ioRegisterFilters: [{ moduleId: 2, registerIds: [1, 2] }], local: false, ioType: 'register',
    })
    // An input block: the inputs become not applicable but stay in the descriptor.
    await choose('group', 'input')
    await list('inputs').getByText('Not applicable').waitFor()
    assert.equal(await list('inputs').getByRole('button', { name: 'Add' }).isDisabled(), true)
    await settled()
    assert.equal((await lastChecked()).inputs.length, 1)
  })

  it('checks a change at once and a burst within 300 ms once more when they have passed', async () => {
    await page.clock.install()
    await open()
    await settled()
    await page.clock.pauseAt(Date.now() + 60000)
    const names = async () => (await checked()).map((d) => d.name)
    const before = (await names()).length
    const name = page.locator('#be-name')
    for (const text of ['L', 'La', 'Lam']) {
      await name.fill(text)
      await page.clock.runFor(100)
    }
    await page.clock.runFor(50)
    assert.deepEqual((await names()).slice(before), ['L', 'Lam'])
    // Well after the last run a change is checked at once.
    await page.clock.runFor(1000)
    await name.fill('Lamp')
    await page.waitForFunction((n) => window.__beditorChecked.length === n, before + 3)
    assert.deepEqual((await names()).slice(before), ['L', 'Lam', 'Lamp'])
  })
})

describe('entry dialogs', () => {
  it('input: steps test the fields in order, min and max are kept as texts, a disabled unit is still saved', async () => {
    await open()
    await choose('group', 'output')
    await list('inputs').locator('.list-add').click()
    const d = page.getByTestId('io-dialog')
    assert.match(await d.locator('.p-dialog-header').innerText(), /Edit block input/)
    const marked = async () => {
      const out = []
      for (const id of ['#io-id', '#io-name', '#io-abbrev', '#io-description']) if ((await d.locator(id).getAttribute('class')).includes('p-invalid')) out.push(id)
      return out
    }
    await d.locator('#io-name').fill('Power')
    await d.getByTestId('io-next').click()
    assert.deepEqual(await marked(), ['#io-id'])
    await d.locator('#io-id').fill('p')
    await d.getByTestId('io-next').click()
    assert.deepEqual(await marked(), ['#io-abbrev'])
    await d.locator('#io-abbrev').fill('P')
    await d.locator('#io-description').fill('power in')
    await d.getByTestId('io-next').click()
    await d.locator('#io-unit').fill('kW')
    await d.locator('#io-min').fill('0')
    await d.locator('#io-max').fill('10')
    await d.getByTestId('io-save').click()
    assert.equal((await d.locator('#io-default').getAttribute('class')).includes('p-invalid'), true)
    await choose('io-type', 'Boolean', d)
    assert.equal(await d.locator('#io-unit').isDisabled(), true)
    await d.locator('label[for="io-true"]').click()
    await d.getByTestId('io-save').click()
    await d.waitFor({ state: 'detached' })
    await settled()
    assert.deepEqual((await lastChecked()).inputs, [
      { id: 'p', name: 'Power', type: 'BOOLEAN', abbrev: 'P', description: 'power in', default: 'true', unit: 'kW', min: '0', max: '10', required: false },
    ])
    // Add again: empty fields; a click on the row loads the entry with True chosen.
    await list('inputs').locator('.list-add').click()
    assert.deepEqual([await d.locator('#io-id').inputValue(), await d.locator('#io-name').inputValue()], ['', ''])
    await page.keyboard.press('Escape')
    await list('inputs').getByText('P - p').click()
    assert.equal(await d.locator('#io-id').inputValue(), 'p')
    await d.getByTestId('io-next').click()
    assert.equal(await d.locator('#io-true').isChecked(), true)
  })

  it('configuration: rules by number, by id and required once; subtype only for a schedule; values split at commas', async () => {
    await open()
    await list('config').locator('.list-add').click()
    let d = page.getByTestId('config-dialog')
    const ident = async (id, name) => {
      await d.locator('#cfg-id').fill(id)
      await d.locator('#cfg-name').fill(name)
      await d.locator('#cfg-description').fill(`${name} text`)
      await d.getByTestId('cfg-next1').click()
    }
    await ident('limit', 'Limit')
    await d.getByTestId('cfg-next2').click()
    assert.equal((await d.locator('#cfg-default').getAttribute('class')).includes('p-invalid'), true)
    await d.locator('#cfg-default').fill('5')
    await d.locator('#cfg-values').fill('a, b')
    await d.getByTestId('cfg-next2').click()
    await d.getByTestId('cfg-next3').click()
    await d.getByTestId('cfg-save').click()
    await d.waitFor({ state: 'detached' })

    await list('config').locator('.list-add').click()
    d = page.getByTestId('config-dialog')
    await ident('temp', 'Temperature')
    await choose('cfg-type', 'Schedule', d)
    await d.locator('#cfg-default').fill('0')
    await d.getByTestId('cfg-next2').click()
    const value = d.getByTestId('rule-value')
    for (const text of ['12abc', 'limit', 'nothing']) {
      await value.fill(text)
      await d.getByTestId('rule-add').click()
    }
    assert.equal((await value.getAttribute('class')).includes('p-invalid'), true)
    assert.deepEqual(await d.getByTestId('rules').locator('.be-row-label').allInnerTexts(), ['temp = 12', 'temp = limit'])
    await d.getByTestId('cfg-next3').click()
    await choose('active-option', 'Limit', d)
    await d.getByRole('option', { name: ' b' }).waitFor()
    await d.getByTestId('cfg-save').click()
    await d.waitFor({ state: 'detached' })
    await settled()
    const [limit, temp] = (await lastChecked()).config
    assert.deepEqual(limit, { id: 'limit', name: 'Limit', description: 'Limit text', type: 'NUMBER', default: '5', values: ['a', ' b'], unit: '', min: '', max: '' })
    assert.deepEqual(temp, {
      id: 'temp', name: 'Temperature', description: 'Temperature text', type: 'SCHEDULE', subtype: 'CLIMATE', default: '0', values: [], unit: '', min: '', max: '',
      validation: { rules: [{ type: 'eq', value: 12 }, { type: 'eq', value: null, configId: 'limit' }] },
    })

    // A removed rule comes back when the dialog closes without Save.
    await list('config').getByText('Temperature').click()
    d = page.getByTestId('config-dialog')
    await d.getByTestId('cfg-next1').click()
    await d.getByTestId('cfg-next2').click()
    await d.locator('.rule-delete').first().click()
    await page.keyboard.press('Escape')
    await d.waitFor({ state: 'detached' })
    assert.equal((await page.evaluate(() => document.querySelectorAll('[data-list="config"] .be-row').length)), 2)
    await settled()
    assert.equal((await lastChecked()).config[1].validation.rules.length, 2)

    // A string: "required" alone, added once.
    await list('config').locator('.list-add').click()
    d = page.getByTestId('config-dialog')
    await ident('label', 'Label')
    await choose('cfg-type', 'String', d)
    await d.locator('#cfg-default').fill('x')
    await d.getByTestId('cfg-next2').click()
    await choose('rule-type', 'required', d)
    await d.getByTestId('rule-add').click()
    await d.getByTestId('rule-add').click()
    assert.deepEqual(await d.getByTestId('rules').locator('.be-row-label').allInnerTexts(), ['required'])
  })

  it('state: Add after an edit starts empty; a true BOOLEAN opens with True', async () => {
    await open()
    await list('state').locator('.list-add').click()
    const d = page.getByTestId('state-dialog')
    await d.locator('#st-id').fill('seen')
    await d.locator('#st-name').fill('Seen')
    await d.locator('#st-description').fill('seen before')
    await d.getByTestId('st-next').click()
    await choose('st-type', 'Boolean', d)
    await d.locator('label[for="st-true"]').click()
    await d.getByTestId('st-save').click()
    await d.waitFor({ state: 'detached' })
    await list('state').getByText('Seen').click()
    assert.equal(await d.locator('#st-id').inputValue(), 'seen')
    await d.getByTestId('st-next').click()
    assert.equal(await d.locator('#st-true').isChecked(), true)
    await page.keyboard.press('Escape')
    await list('state').locator('.list-add').click()
    assert.deepEqual([await d.locator('#st-id').inputValue(), await d.locator('#st-description').inputValue()], ['', ''])
    await settled()
    assert.deepEqual((await lastChecked()).state, [{ id: 'seen', name: 'Seen', description: 'seen before', type: 'BOOLEAN', default: 'true', values: [], unit: '', min: '', max: '' }])
  })
})

describe('files, compile and save', () => {
  it('exports without the identity under the proposed name and imports with a fresh identity', async () => {
    const file = path.join(h.tmp, 'export.json')
    await open({ savePath: file })
    await outputBlock()
    await page.getByTestId('export').click()
    await h.notice('Database export')
    const saveDialog = (await h.calls()).find((c) => c.cmd === 'save-dialog')
    assert.equal(saveDialog.defaultPath, '/downloads/heat_pump control.json')
    const written = JSON.parse(fs.readFileSync(file, 'utf8'))
    assert.equal('id' in written, false)
    assert.equal(written.name, 'Heat Pump Control')
    assert.equal(fs.readFileSync(file, 'utf8').split('\n')[1], '  "name": "Heat Pump Control",')

    written.id = { provider: 'acme', name: 'other', version: 9 }
    written.name = 'Imported'
    fs.writeFileSync(file, JSON.stringify(written))
    await setControl({ openPath: file })
    await page.locator('.p-toast-message').waitFor({ state: 'detached' })
    await page.getByTestId('import').click()
    await page.waitForFunction(() => document.querySelector('#be-name').value === 'Imported')
    await settled()
    assert.deepEqual((await lastChecked()).id, { provider: '', name: 'Imported', version: 1 })
  })

  it('a damaged import gives the Import notice and keeps the descriptor', async () => {
    const file = path.join(h.tmp, 'damaged.json')
    fs.writeFileSync(file, '{"name": "Broken", "inputs": [')
    await open({ openPath: file })
    await page.locator('#be-name').fill('Kept')
    await page.getByTestId('import').click()
    assert.match(await h.notice('Import'), /JSON/)
    assert.equal(await page.locator('#be-name').inputValue(), 'Kept')
  })

  it('compiles on request and shows a compile error in the interface language', async () => {
    for (const [locale, summary, detail] of [['en-US', 'Halang', 'Syntax error'], ['de-DE', 'Halang', 'Syntaxfehler'], ['pl-PL', 'Halang', 'Błąd składni']]) {
      await open({ compileFail: SYNTAX }, { locale })
      await page.getByTestId('code-tab').click()
      await page.getByTestId('compile').click()
      const text = await h.notice(summary)
      assert.match(text, new RegExp(detail))
      assert.doesNotMatch(text, /rest\./)
    }
    await setControl({ compileFail: null })
    await page.getByTestId('compile').click()
    await h.notice('Kompilacja')
    assert.deepEqual((await calls('compile_code')).at(-1).args, { code: '\n' })
  })

  it('saves only a valid block with code that compiles, with the locale, then starts afresh', async () => {
    await open({ compileFail: SYNTAX })
    await outputBlock()
    await page.getByTestId('save').click()
    await errorDialog().getByText('The block cannot be saved because it contains no code. Please add code before saving.').waitFor()
    await closeError()
    await page.getByTestId('code-tab').click()
    await page.locator('.monaco-editor textarea').waitFor({ state: 'attached' })
    await page.locator('.monaco-editor').click()
    await page.keyboard.type('fn x')
    await page.getByTestId('save').click()
    await errorDialog().getByText('The block cannot be saved because its code contains errors. Please fix them before saving.').waitFor()
    await closeError()

    await setControl({ compileFail: null, fail: { save_block: 'Invalid block provider: ..' } })
    await page.locator('.monaco-editor').click()
    await page.keyboard.press('Control+a')
    await page.keyboard.insertText(SCRIPT)
    await page.getByTestId('save').click()
    const dialog = page.getByTestId('save-dialog')
    await dialog.getByTestId('save-confirm').click()
    assert.equal((await dialog.locator('#be-provider').getAttribute('class')).includes('p-invalid'), true)
    await dialog.locator('#be-provider').fill(' acme ')
    await dialog.locator('#be-version').fill('3')
    await dialog.getByTestId('save-confirm').click()
    await h.notice('Error')
    assert.equal(await dialog.isVisible(), true)

    await setControl({ fail: {} })
    await dialog.getByTestId('save-confirm').click()
    await h.notice('Block save')
    const [saved] = (await control()).saved
    assert.equal(saved.provider, 'acme')
    assert.equal(saved.version, 3)
    assert.equal(saved.code, `${SCRIPT}\n`)
    assert.deepEqual(saved.descriptor.locales, {
      en: { description: 'Switches the pump', inputs: [{ id: 'on', name: 'on name', description: 'on text' }], outputs: [], config: [], state: [] },
    })
    // Afresh: the default form and an empty editor; the save dialog offers the last provider and version.
    assert.equal(await page.locator('#be-name').inputValue(), '')
    await page.waitForFunction(() => !document.querySelector('.monaco-editor .view-lines').innerText.trim())
    await outputBlock()
    await page.locator('.monaco-editor').click()
    await page.keyboard.type('fn y() {}')
    await page.getByTestId('save').click()
    assert.equal(await dialog.locator('#be-provider').inputValue(), 'acme')
    assert.equal(await dialog.locator('#be-version').inputValue(), '3')
  })
})

describe('the script editor', () => {
  it('colours the block-script language, zooms with Ctrl and keeps the script across a visit elsewhere', async () => {
    await open()
    await page.getByTestId('code-tab').click()
    await page.locator('.monaco-editor').click()
    await page.keyboard.type('std::print(x) // note\nfn xstd::y 12')
    const colour = (text) => page.evaluate((t) => {
      const span = [...document.querySelectorAll('.monaco-editor .view-line span span')].find((s) => s.textContent.replace(/\u00a0/g, ' ') === t)
      return span ? getComputedStyle(span).color : null
    }, text)
    // The editor draws typed text a moment later, the last word last.
    await page.waitForFunction(() => [...document.querySelectorAll('.monaco-editor .view-line span span')].some((s) => s.textContent === '12'))
    assert.equal(await colour('std::print'), 'rgb(14, 165, 233)')
    assert.equal(await colour('// note'), 'rgb(187, 187, 187)')
    assert.equal(await colour('fn'), 'rgb(168, 85, 247)')
    assert.equal(await colour('12'), 'rgb(22, 163, 74)')
    assert.notEqual(await colour('xstd'), 'rgb(14, 165, 233)')

    const size = () => page.getByTestId('script-viewer').getAttribute('data-font-size')
    await page.keyboard.press('Control+Equal')
    assert.equal(await size(), '15')
    for (let i = 0; i < 10; i += 1) await page.keyboard.press('Control+Minus')
    assert.equal(await size(), '8')

    await page.locator('a[href="/settings"]').first().click()
    await page.getByTestId('descriptor-form').waitFor({ state: 'detached' })
    await page.locator('a[href="/beditor"]').first().click()
    await page.getByTestId('code-tab').click()
    await page.waitForFunction(() => document.querySelector('.monaco-editor .view-lines')?.innerText.includes('std::print'))
  })
})

describe('block editor: readable texts', () => {
  it('every text, placeholders included, reads at 4.5:1 in Light and Dark', async () => {
    await open()
    assert.deepEqual(await lowContrastInBoth(page), [], 'descriptor form')
  })
})
