// Behaviour of the shell and the settings page in Chromium against the built interface, with the
// test bridge standing in for the core.  node --test settings.test.mjs, with HALVANE_UI_DIST set
// to the generated interface.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { useHarness } from './harness.mjs'
import { lowContrastTexts } from './contrast.mjs'

const h = useHarness()
let page, base, tmp

beforeEach(async () => {
  page = await h.newPage()
  base = h.base
  tmp = h.tmp
})

const control = h.control
const store = h.store
const rootFontSize = () => page.evaluate(() => document.documentElement.style.fontSize)
const isDark = () => page.evaluate(() => document.documentElement.classList.contains('dark'))

async function openSettings() {
  await page.goto(base + '/settings')
  await page.getByTestId('data-dir').filter({ hasText: '/data' }).waitFor()
}

async function choose(testId, option) {
  await page.getByTestId(testId).click()
  await page.getByRole('option', { name: option, exact: true }).click()
}

const notice = h.notice

describe('settings page', () => {
  it('shows the defaults of an empty store and goes on without a hub', async () => {
    await openSettings()
    assert.equal(await page.getByTestId('blocks-dir').innerText(), '-')
    assert.equal(await page.getByTestId('verbose').locator('input').isChecked(), false)
    assert.equal(await page.getByTestId('connection').count(), 0)
    await page.locator('[data-section="ui"]').click()
    assert.equal(await page.getByTestId('font-size').innerText(), 'Medium (recommended)')
    assert.equal(await page.getByTestId('language').innerText(), 'English')
    assert.match(await page.locator('[data-accent="sky"]').getAttribute('class'), /swatch-chosen/)
    assert.match(await page.locator('[data-surface="slate"]').getAttribute('class'), /swatch-chosen/)
    await page.locator('[data-section="envs"]').click()
    assert.equal(await page.getByTestId('no-hubs').innerText(), 'No hhubs found')
  })

  it('appearance, language and font size take effect at once and survive a restart', async () => {
    await openSettings()
    await page.locator('[data-section="ui"]').click()
    await choose('mode', 'Dark')
    assert.equal(await isDark(), true)
    await choose('font-size', 'Large')
    assert.equal(await rootFontSize(), '16px')
    await page.locator('[data-accent="orange"]').click()
    await choose('language', 'Deutsch')
    await page.getByRole('heading', { name: 'Einstellungen' }).waitFor()
    assert.deepEqual(await store(), { 'settings.mode': 'Dark', 'settings.font.size': '16px', 'settings.lang': 'de' })

    await page.reload()
    await page.getByTestId('data-dir').filter({ hasText: '/data' }).waitFor()
    assert.equal(await rootFontSize(), '16px')
    assert.equal(await isDark(), true)
    await page.getByRole('heading', { name: 'Einstellungen' }).waitFor()
    await page.locator('[data-section="ui"]').click()
    assert.equal(await page.getByTestId('font-size').innerText(), 'Groß')
    assert.equal(await page.getByTestId('mode').innerText(), 'Dunkel')
    assert.equal(await page.getByTestId('language').innerText(), 'Deutsch')
    assert.match(await page.locator('[data-accent="orange"]').getAttribute('class'), /swatch-chosen/)
    assert.equal(await page.evaluate(() => localStorage.getItem('theme-accent')), '#f97316')

    await choose('mode', 'Hell')
    assert.equal(await isDark(), false)
  })

  it('a refused change puts the control back and says why', async () => {
    await openSettings()
    await control({ fail: { settings_update_font_size: 'database is locked', settings_update_logger_verbose: { kind: 'other', message: 'logger error: database is locked' } } })
    await page.getByTestId('verbose').click()
    assert.match(await notice('Error'), /logger error: database is locked/)
    assert.equal(await page.getByTestId('verbose').locator('input').isChecked(), false)
    await page.locator('[data-section="ui"]').click()
    await choose('font-size', 'Very small')
    assert.match(await notice('Font size update failed'), /database is locked/)
    assert.equal(await rootFontSize(), '14px')
    assert.equal(await page.getByTestId('font-size').innerText(), 'Medium (recommended)')
    assert.deepEqual(await store(), {})
  })

  it('archives the store to the chosen file and restores it from there', async () => {
    const archive = path.join(tmp, 'halvane_database.json')
    await openSettings()
    await page.evaluate(() => localStorage.setItem('__halvane_test_store', JSON.stringify({
      'settings.font.size': '18px', 'settings.envs': JSON.stringify([{ address: '10.0.0.7', alias: 'Plant', user: 'ann', id: 'H7' }]),
    })))
    await control({ savePath: archive, openPath: archive })
    await page.getByTestId('archive').click()
    assert.match(await notice('Database export'), /HHub configuration save successfully/)
    const calls = await page.evaluate(() => window.__halvaneTest.calls.filter((c) => c.cmd === 'save-dialog'))
    assert.equal(calls[0].defaultPath, '/downloads/halvane_database.json')
    assert.equal(fs.statSync(archive).mode & 0o777, 0o600)
    assert.deepEqual(JSON.parse(fs.readFileSync(archive, 'utf8')).map((i) => i.key).sort(), ['settings.envs', 'settings.font.size'])

    await page.evaluate(() => localStorage.setItem('__halvane_test_store', JSON.stringify({ 'settings.font.size': '10px' })))
    await page.getByTestId('restore').click()
    await page.locator('.confirmation-dialog').waitFor()
    await page.locator('.confirm-cancel').click()
    assert.deepEqual(await store(), { 'settings.font.size': '10px' })

    await page.getByTestId('restore').click()
    await page.locator('.confirm-accept').click()
    await page.waitForFunction(() => document.documentElement.style.fontSize === '18px')
    await page.getByTestId('data-dir').filter({ hasText: '/data' }).waitFor()
    await page.locator('[data-section="envs"]').click()
    await page.getByTestId('hubs').getByText('10.0.0.7').waitFor()
    assert.equal(await page.getByTestId('hub-count').innerText(), '1')
  })

  it('a restore file that is not a list of records is refused and nothing restarts', async () => {
    const bad = path.join(tmp, 'bad.json')
    fs.writeFileSync(bad, '{"key": "settings.lang"}')
    await openSettings()
    await control({ openPath: bad })
    await page.evaluate(() => { window.__notRestarted = true })
    await page.getByTestId('restore').click()
    await page.locator('.confirm-accept').click()
    assert.match(await notice('Database import'), /expected a sequence/)
    assert.equal(await page.evaluate(() => window.__notRestarted), true)
  })

  it('lists saved hubs in address order and edits an alias in place', async () => {
    await page.goto(base + '/')
    await page.evaluate(() => localStorage.setItem('__halvane_test_store', JSON.stringify({
      'settings.envs': JSON.stringify([
        { address: '192.168.1.20', alias: 'B', user: 'u', id: 'H2' },
        { address: '10.0.0.5', alias: 'A', user: 'u', id: 'H1' },
      ]),
    })))
    await openSettings()
    await page.locator('[data-section="envs"]').click()
    const rows = page.getByTestId('hubs').locator('tbody tr')
    await rows.first().waitFor()
    assert.match(await rows.nth(0).innerText(), /10\.0\.0\.5/)
    await rows.nth(0).locator('.editable-value').click()
    await rows.nth(0).locator('input').fill('Boiler room')
    await rows.nth(0).locator('input').press('Enter')
    await rows.nth(0).getByText('Boiler room').waitFor()
    assert.match((await store())['settings.envs'], /"alias":"Boiler room"/)
  })
})

// Once the dialogs have grown into place and the colours' transitions have ended.
const settled = () => page.waitForFunction(() => document.getAnimations()
  .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity))

describe('shell', () => {
  it('a lost connection shows the dialog until a reconnect succeeds, then the modules page', async () => {
    await openSettings()
    await control({ reconnect: ['fail', 'open'] })
    await page.evaluate(() => window.__halvaneTest.emit('disconnected', null))
    await page.getByText('Connection lost').waitFor()
    // A second loss while the loop runs starts no second loop.
    await page.evaluate(() => window.__halvaneTest.emit('disconnected', null))
    await page.waitForURL('**/modules', { timeout: 8000 })
    // The layout stays for the modules page, so the dialog goes with its closing transition.
    await page.getByText('Connection lost').waitFor({ state: 'detached', timeout: 5000 })
    const attempts = await page.evaluate(() => window.__halvaneTest.calls.filter((c) => c.cmd === 'hhub_reconnect').length)
    assert.equal(attempts, 2)
  })

  it('when nothing can be reconnected the user returns to sign-in', async () => {
    await openSettings()
    await control({ reconnect: ['nothing'] })
    await page.evaluate(() => window.__halvaneTest.emit('disconnected', null))
    await page.waitForURL(base + '/', { timeout: 5000 })
  })

  it('a session the hub refuses ends at the sign-in page with a notice, signed out', async () => {
    await openSettings()
    await control({ reconnect: ['refused', 'open'] })
    await page.evaluate(() => window.__halvaneTest.emit('disconnected', null))
    await page.waitForURL(base + '/', { timeout: 5000 })
    await page.locator('.p-toast-message-warn').filter({ hasText: 'Session ended' }).waitFor()
    await settled()
    const cmds = await page.evaluate(() => window.__halvaneTest.calls.map((c) => c.cmd).filter((c) => /^hhub_/.test(c)))
    assert.deepEqual(cmds, ['hhub_reconnect', 'hhub_disconnect'])
    assert.deepEqual(await lowContrastTexts(page), [])
  })

  it('the dialog always offers a sign-out that reaches sign-in', async () => {
    await openSettings()
    await control({ reconnect: ['fail', 'fail', 'fail'] })
    await page.evaluate(() => window.__halvaneTest.emit('disconnected', null))
    const signOut = page.getByTestId('connection-lost-signout')
    await signOut.waitFor()
    for (const dark of [false, true]) {
      await page.evaluate((d) => document.documentElement.classList.toggle('dark', d), dark)
      await settled()
      assert.deepEqual(await lowContrastTexts(page), [], dark ? 'dark' : 'light')
    }
    await signOut.click()
    await page.waitForURL(base + '/', { timeout: 5000 })
    const cmds = () => page.evaluate(() => window.__halvaneTest.calls.map((c) => c.cmd).filter((c) => /^hhub_/.test(c)))
    assert.equal((await cmds()).at(-1), 'hhub_disconnect')
  })

  it('an incident becomes a notice with its severity, module and description', async () => {
    await openSettings()
    await page.evaluate(() => window.__halvaneTest.emit('incident', { severity: 'warn', module: 'Hub', description: 'Power supply low', date: '1970-01-01T00:00:00Z', counter: 1 }))
    const toast = page.locator('.p-toast-message-warn')
    await toast.waitFor()
    assert.match(await toast.innerText(), /Hub[\s\S]*Power supply low/)
  })

  it('a path no page matches shows the error page with ERR::404, and the title bar on Linux', async () => {
    await page.goto(base + '/no-such-page')
    await page.getByTestId('error-code').waitFor()
    assert.equal(await page.getByTestId('error-code').innerText(), 'ERR::404')
    assert.match(await page.locator('.error-heading').innerText(), /Page not found: \/no-such-page/)
    await page.goto(base + '/settings')
    await page.getByTestId('title-bar').waitFor()
  })

  it('"Back to home" opens the modules page, from a missing page and from a second visit of one', async () => {
    for (const start of ['/no-such-page', '/other-missing-page']) {
      await page.goto(base + start)
      await page.getByTestId('error-code').waitFor()
      await page.locator('.error-back').click()
      await page.waitForURL(base + '/modules')
      await page.getByTestId('modules-page').waitFor()
      assert.equal(await page.getByTestId('error-code').count(), 0, start)
    }
  })

  it('texts meet a contrast of 4.5:1 on every page in both appearances', async () => {
    // The sign-in page has a dark look of its own in either appearance: its own test checks it.
    const pages = [['/settings', '[data-testid="data-dir"]'], ['/no-such-page', '.error-heading']]
    for (const mode of ['Light', 'Dark']) {
      await page.goto(base + '/')
      await page.evaluate((m) => localStorage.setItem('__halvane_test_store', JSON.stringify({ 'settings.mode': m })), mode)
      for (const [path, ready] of pages) {
        await page.goto(base + path)
        await page.locator(ready).waitFor()
        if (path === '/settings') await page.getByTestId('data-dir').filter({ hasText: '/data' }).waitFor()
        assert.equal(await isDark(), mode === 'Dark')
        assert.deepEqual(await lowContrastTexts(page), [], `${path} in ${mode}`)
      }
    }
  })

  it('the first screen does not scroll, names the product in its own face and shows a full-size logo', async () => {
    await page.goto(base + '/')
    await page.locator('#product-name').waitFor()
    const sizes = await page.evaluate(() => {
      const area = document.querySelector('.layout-public-page')
      return { scroll: area.scrollHeight, client: area.clientHeight, doc: document.scrollingElement.scrollHeight, view: innerHeight }
    })
    assert.ok(sizes.scroll <= sizes.client && sizes.doc <= sizes.view, JSON.stringify(sizes))
    assert.match(await page.locator('#product-name').evaluate((e) => getComputedStyle(e).fontFamily), /^"?Play"?/)
    const logo = await page.evaluate(() => new Promise((resolve) => {
      const img = new Image()
      img.onload = () => resolve([img.naturalWidth, img.naturalHeight])
      img.onerror = () => resolve(null)
      img.src = '/logo.png'
    }))
    assert.deepEqual(logo, [1024, 1024])
  })

  it('every section of the settings page has a heading of the same size', async () => {
    await openSettings()
    const sizes = []
    for (const s of ['general', 'ui', 'envs']) {
      await page.locator(`[data-section="${s}"]`).click()
      sizes.push(await page.locator(`[data-testid="section-${s}"] h2`).evaluate((e) => getComputedStyle(e).fontSize))
    }
    assert.equal(new Set(sizes).size, 1, sizes.join(' '))
  })
})
