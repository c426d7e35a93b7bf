// Behaviour of the sign-in page in Chromium against the built interface, with the test bridge
// (bridge.js and bridge-signin.js) standing in for the core.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { useHarness } from './harness.mjs'
import { lowContrastTexts } from './contrast.mjs'

const h = useHarness({ bridges: ['bridge-signin.js'] })
let page

const OFFICE = { address: '192.168.1.20', alias: 'Office', user: 'admin', id: 'hub-1' }
const LAB = { address: '192.168.1.30', alias: '', user: '', id: 'hub-2' }
const CLOUD = { address: 'cloud', alias: 'Remote site', user: 'carol', id: 'hub-9' }
const device = (address, txt) => ({ host: `hub-${address}.local`, port: 443, address, txt })
const WRONG_PASSWORD = { kind: 'problem', message: { type: 'about:blank', title: 'Unauthorized', status: 401, instance: 1, code: 1 } }
const NO_TOKENS = { kind: 'problem', message: { type: 'about:blank', title: null, status: 401, detail: null, instance: 9 } }

beforeEach(async () => {
  page = await h.newPage()
})

// Opens the sign-in page over a store (saved environments under "settings.envs", "settings.mode"),
// a control record and entries of the webview's storage, and waits until its start has put the
// focus into the selector.
// A page already open is seeded and loaded again, which the page sees as a new start.
async function open({ envs = [], store = {}, control = {}, storage = {} } = {}) {
  const seed = ([s, c, extra, always]) => {
    if (!always && sessionStorage.getItem('__seeded')) return
    sessionStorage.setItem('__seeded', '1')
    localStorage.clear()
    localStorage.setItem('__halvane_test_store', JSON.stringify(s))
    localStorage.setItem('__halvane_test_control', JSON.stringify(c))
    for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v)
  }
  const values = [{ ...store, 'settings.envs': JSON.stringify(envs) }, control, storage]
  if (page.url().startsWith(h.base)) await page.evaluate(seed, [...values, true])
  else await page.addInitScript(seed, [...values, false])
  await page.goto(h.base + '/')
  await page.waitForFunction(() => document.activeElement?.id === 'environment')
}

const selector = () => page.locator('#environment')
const options = async () => {
  await page.getByTestId('environment').locator('.p-select-dropdown').click()
  const labels = await page.getByRole('option').allInnerTexts()
  await page.keyboard.press('Escape')
  return labels
}
// Chooses an option from the selector's list, opening it unless it is still open: typing into the
// field opens it (the selector is editable), and a click on its button would then close it. A list
// still closing is waited for first.
async function choose(label) {
  await page.locator('.p-select-overlay[class*="-leave-"]').waitFor({ state: 'detached' })
  if (await page.locator('.p-select-overlay').count() === 0) await page.getByTestId('environment').locator('.p-select-dropdown').click()
  await page.getByRole('option', { name: label, exact: true }).click()
}
const type = (text) => selector().fill(text)
const selectorInvalid = async () => (await selector().getAttribute('aria-invalid')) === 'true'
const connectCalls = async () => (await h.calls()).filter((c) => /^hhub_/.test(c.cmd))
// The shared state that the interface keeps under a key ("conninfo", "mode").
const shared = (key) => page.evaluate((k) => document.querySelector('#__nuxt').__vue_app__.$nuxt.payload.state['$s' + k], key)
const isDark = () => page.evaluate(() => document.documentElement.classList.contains('dark'))
const primary = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--p-primary-500').trim())
const errorDialog = () => page.locator('.p-confirmdialog')
const signInDialog = () => page.getByTestId('signin-dialog')
const tokenDialog = () => page.getByTestId('token-dialog')

describe('sign-in page', () => {
  it('lists saved environments, then discovered hubs at new addresses, also those found while it is open', async () => {
    const servers = [device('192.168.1.20', ['did=hub-1']), device('192.168.1.40', ['v=2', 'did=hub-4']), device('192.168.1.41', [])]
    await open({ envs: [OFFICE, LAB], control: { servers } })
    // The page's own start, after the shell's: its questions in this order.
    assert.deepEqual((await h.calls()).map((c) => c.cmd).filter((c) => c.startsWith('settings_') || c === 'get_servers').slice(-4),
      ['settings_get_mode', 'settings_get_hhubs', 'get_servers', 'settings_get_font_size'])
    assert.deepEqual(await options(), ['Office (admin)', '192.168.1.30', '192.168.1.40', '192.168.1.41'])
    assert.equal(await page.getByTestId('version').innerText(), 'Version 0.5.5')
    await page.getByText('System ready').waitFor()

    await h.emit('mdns', device('192.168.1.50', ['did=hub-5']))
    await page.getByTestId('scanning').waitFor()
    await h.emit('mdns', device('192.168.1.60', ['v=2']))
    await h.emit('mdns', device('192.168.1.30', ['did=hub-2']))
    assert.deepEqual(await options(), ['Office (admin)', '192.168.1.30', '192.168.1.40', '192.168.1.41', '192.168.1.50'])
    await page.getByTestId('scanning').waitFor({ state: 'detached', timeout: 3000 })

    // A discovered hub without an id asks for a sign-in; one with an id connects with it. The
    // dialogs, and their style sheets, are made when one is first opened.
    const dialogStyles = () => page.locator('style[data-primevue-style-id="dialog-style"]').count()
    assert.equal(await dialogStyles(), 0)
    await choose('192.168.1.41')
    await page.getByTestId('connect-local').click()
    await signInDialog().waitFor()
    assert.equal(await dialogStyles(), 1)
    await page.keyboard.press('Escape')
    await choose('192.168.1.50')
    await page.getByTestId('connect-local').click()
    await page.waitForURL('**/modules')
    assert.deepEqual(await connectCalls(), [{ cmd: 'hhub_connect', args: { hhub: { address: '192.168.1.50', alias: '192.168.1.50', user: '', id: 'hub-5' } } }])
  })

  it('connects locally and lands on the modules page in the stored theme and the user\'s appearance', async () => {
    // The page is dark whatever the mode; after connecting Light and Dark decide, System gives
    // back what the webview had before.
    for (const [mode, scheme, dark] of [['Light', 'dark', false], ['Dark', 'light', true], ['System', 'light', false]]) {
      await page.emulateMedia({ colorScheme: scheme })
      await open({ envs: [OFFICE], store: { 'settings.mode': mode }, storage: { 'theme-accent': '#f97316' } })
      assert.equal(await isDark(), true, `${mode} before`)
      assert.equal(await primary(), '#0ea5e9')
      await choose('Office (admin)')
      await page.getByTestId('connect-local').click()
      await page.waitForURL('**/modules')
      assert.deepEqual(await connectCalls(), [{ cmd: 'hhub_connect', args: { hhub: OFFICE } }], mode)
      assert.equal(await isDark(), dark, `${mode} in a ${scheme} webview`)
      assert.equal(await primary(), '#f97316')
      assert.equal((await shared('conninfo')).local, true)
      assert.equal(await shared('mode'), mode)
      assert.equal(await page.evaluate(() => localStorage.getItem('theme-surface')), '#64748b')
    }
  })

  it('starts in the theme sheet of its document, which holds the rules PrimeVue would make', async () => {
    // The rules of the style sheets PrimeVue wrote into the page, in the order they stand in.
    const madeRules = () => page.evaluate(() => [...document.querySelectorAll('style[data-primevue-style-id]')]
      .flatMap((e) => [...e.sheet.cssRules].map((r) => r.cssText)))
    await open({ envs: [OFFICE] })
    assert.deepEqual(await madeRules(), [])
    assert.equal(await primary(), '#0ea5e9')
    const sheetRules = await page.evaluate(async () => {
      const sheet = new CSSStyleSheet()
      sheet.replaceSync(await (await fetch(document.getElementById('studio-theme').href)).text())
      return [...sheet.cssRules].map((r) => r.cssText)
    })

    // Without the sheet PrimeVue makes its own, the same rules in the same order.
    await page.addInitScript(() => new MutationObserver((_, o) => {
      const link = document.getElementById('studio-theme')
      if (!link) return
      link.remove()
      o.disconnect()
    }).observe(document, { childList: true, subtree: true }))
    await page.reload()
    await page.waitForFunction(() => document.activeElement?.id === 'environment')
    assert.equal(await page.locator('#studio-theme').count(), 0)
    assert.deepEqual(await madeRules(), sheetRules)
  })

  it('is drawn by its document before the interface starts, where and as the started page shows it', async () => {
    // Places and colours of the frame: the title bar's strip, the card, the logo and the title.
    const frame = () => page.evaluate(async () => {
      await document.fonts.ready
      const box = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect()
        return [r.x, r.y, r.width, r.height]
      }
      const root = document.querySelector('#__nuxt > *')
      return {
        strip: [getComputedStyle(root).backgroundColor, box('.layout-public > :first-child')],
        card: box('.signin-card'),
        logo: box('.signin-logo'),
        title: box('.signin-title'),
        titleText: document.querySelector('.signin-title').textContent,
      }
    })
    // What a user could reach: an element that is shown and can be clicked or focused.
    const reachable = () => page.evaluate(() => [...document.querySelectorAll('#__nuxt a, #__nuxt button, #__nuxt input, #__nuxt [tabindex]')]
      .filter((e) => getComputedStyle(e).visibility !== 'hidden' && !e.closest('[aria-hidden="true"]') && !e.disabled).length)

    for (const mode of ['Light', 'Dark']) {
      const store = JSON.stringify({ 'settings.envs': '[]', 'settings.mode': mode })
      await page.route('**/*.js', (route) => route.abort())
      await page.addInitScript(([s, dark]) => {
        localStorage.setItem('__halvane_test_store', s)
        localStorage.setItem('vueuse-color-scheme', dark ? 'dark' : 'light')
      }, [store, mode === 'Dark'])
      await page.goto(h.base + '/')
      await page.waitForLoadState('load')
      const drawn = await frame()
      assert.equal(await reachable(), 0, mode)
      assert.equal(await page.locator('#product-name, #environment').count(), 0, mode)

      await page.unroute('**/*.js')
      await page.reload()
      await page.waitForFunction(() => document.activeElement?.id === 'environment')
      assert.deepEqual(await frame(), drawn, mode)
      page = await h.newPage()
    }
  })

  it('a local connection that cannot be made says why, or asks for a sign-in', async () => {
    const cases = [
      // [what is chosen, failure of hhub_connect, what the page shows]
      [null, null, 'invalid'],
      ['192.168.1.50', null, 'sign-in'],
      ['Remote site (carol)', null, 'dialog You cannot login locally with these credentials.'],
      ['Office (admin)', NO_TOKENS, 'sign-in'],
      ['Office (admin)', { kind: 'other', message: 'connection refused' }, 'dialog connection refused'],
      ['Office (admin)', { kind: 'problem', message: { status: 500, instance: 3 } }, 'dialog Endpoint: Internal Server Error'],
      ['Office (admin)', 'Command hhub_connect not found', 'dialog Command hhub_connect not found'],
    ]
    await open({ envs: [OFFICE, CLOUD] })
    for (const [chosen, failure, shown] of cases) {
      const label = `${chosen} ${JSON.stringify(failure)}`
      await h.control(failure ? { fail: { hhub_connect: failure } } : {})
      const before = (await connectCalls()).length
      if (chosen === null) await type('')
      else if (chosen === '192.168.1.50') await type(chosen)
      else await choose(chosen)
      await page.getByTestId('connect-local').click()
      if (shown === 'invalid') {
        await page.waitForFunction(() => document.getElementById('environment').getAttribute('aria-invalid') === 'true')
        await page.waitForTimeout(200)
        assert.equal(await signInDialog().count(), 0, label)
      } else if (shown === 'sign-in') {
        await signInDialog().waitFor()
        assert.equal(await errorDialog().count(), 0, label)
        assert.equal(await page.locator('.p-toast-message').count(), 0, label)
        await page.keyboard.press('Escape')
        await signInDialog().waitFor({ state: 'detached' })
      } else {
        await errorDialog().waitFor()
        assert.equal(await errorDialog().locator('.dialog-header').innerText(), 'Login failed', label)
        assert.equal(await errorDialog().locator('.dialog-message').innerText(), shown.slice('dialog '.length), label)
        assert.equal(await selectorInvalid(), chosen !== 'Remote site (carol)', label)
        await errorDialog().getByRole('button', { name: 'Close' }).click()
        await errorDialog().waitFor({ state: 'detached' })
      }
      const expected = chosen === 'Office (admin)' ? [{ cmd: 'hhub_connect', args: { hhub: OFFICE } }] : []
      assert.deepEqual((await connectCalls()).slice(before), expected, label)
      assert.equal(page.url(), h.base + '/', label)
    }
  })

  it('an address typed with no saved hubs opens no list over the buttons: the first click lands', async () => {
    await open()
    await selector().click()
    await page.keyboard.type('192.168.1.50')
    assert.equal(await page.locator('.p-select-overlay').count(), 0)
    await page.getByTestId('connect-local').click()
    await signInDialog().waitFor()
    assert.equal(await selector().inputValue(), '192.168.1.50')
  })

  it('signs in with the typed address on port 443, and keeps the dialog with its values when refused', async () => {
    await open({ envs: [OFFICE], control: { fail: { hhub_signin: WRONG_PASSWORD } } })
    await type('192.168.1.50')
    await page.getByTestId('connect-local').click()
    await signInDialog().waitFor()
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'login-username')

    // Empty or blank fields are marked and nothing is sent.
    await page.getByTestId('login-password').locator('input').fill('secret')
    await page.getByTestId('login-username').fill('   ')
    await page.getByTestId('login-submit').click()
    assert.equal(await page.getByTestId('login-username').getAttribute('aria-invalid'), 'true')
    assert.equal(await page.locator('#login-password').getAttribute('aria-invalid'), null)
    assert.deepEqual(await connectCalls(), [])

    await page.getByTestId('login-username').fill(' admin ')
    await page.getByTestId('login-password').locator('input').fill('wrong')
    await page.getByTestId('login-password').locator('input').press('Enter')
    assert.match(await h.notice('Authentication'), /Incorrect credentials/)
    assert.equal(await signInDialog().isVisible(), true)
    assert.equal(await page.getByTestId('login-username').inputValue(), ' admin ')
    assert.equal(await selectorInvalid(), true)
    assert.deepEqual(await connectCalls(), [{ cmd: 'hhub_signin', args: { host: '192.168.1.50', port: 443, username: 'admin', password: 'wrong' } }])

    // While the sign-in runs the form and the page wait; then the page goes on to the modules.
    await h.control({ hold: ['hhub_signin'] })
    await page.getByTestId('login-password').locator('input').fill('secret')
    await page.getByTestId('login-submit').click()
    await page.waitForFunction(() => document.querySelector('[data-testid="login-submit"]').disabled)
    assert.equal(await page.getByTestId('login-username').isDisabled(), true)
    assert.equal(await page.locator('#login-password').isDisabled(), true)
    assert.equal(await page.getByTestId('connect-cloud').isDisabled(), true)
    assert.equal(await page.evaluate(() => window.__halvaneTest.release('hhub_signin')), true)
    await page.waitForURL('**/modules')
    assert.deepEqual((await connectCalls()).at(-1), { cmd: 'hhub_signin', args: { host: '192.168.1.50', port: 443, username: 'admin', password: 'secret' } })
    assert.equal((await shared('conninfo')).local, true)
  })

  it('keeps a password typed while its dialog still opens in the password field', async () => {
    await open()
    await type('192.168.1.50')
    await page.getByTestId('connect-local').click()
    await signInDialog().waitFor()
    // At once into the password, and on typing once the dialog has finished opening.
    await page.keyboard.press('Tab')
    await page.keyboard.type('sec')
    await page.locator('.p-dialog-enter-active').waitFor({ state: 'detached' })
    await page.keyboard.type('ret')
    await page.keyboard.press('Shift+Tab')
    await page.keyboard.type('admin')
    assert.deepEqual([await page.getByTestId('login-username').inputValue(), await page.locator('#login-password').inputValue()], ['admin', 'secret'])
    await page.keyboard.press('Enter')
    await page.waitForURL('**/modules')
    assert.deepEqual(await connectCalls(), [{ cmd: 'hhub_signin', args: { host: '192.168.1.50', port: 443, username: 'admin', password: 'secret' } }])
  })

  it('a saved environment without tokens opens the sign-in, which signs in to its address', async () => {
    const PORTED = { address: '192.168.1.21:8443', alias: 'Plant', user: 'ann', id: 'hub-3' }
    await open({ envs: [OFFICE, PORTED], control: { fail: { hhub_connect: NO_TOKENS } } })
    for (const [label, host, port] of [['Office (admin)', '192.168.1.20', 443], ['Plant (ann)', '192.168.1.21', 8443]]) {
      await choose(label)
      await page.getByTestId('connect-local').click()
      await signInDialog().waitFor()
      await page.getByTestId('login-username').fill('admin')
      await page.getByTestId('login-password').locator('input').fill('secret')
      await h.control({ fail: { hhub_connect: NO_TOKENS, hhub_signin: 'stop here' } })
      const signIns = (await connectCalls()).filter((c) => c.cmd === 'hhub_signin').length
      await page.getByTestId('login-submit').click()
      await page.waitForFunction((n) => window.__halvaneTest.calls.filter((c) => c.cmd === 'hhub_signin').length > n, signIns)
      await page.getByTestId('login-submit').and(page.locator(':enabled')).waitFor()
      assert.deepEqual((await connectCalls()).at(-1), { cmd: 'hhub_signin', args: { host, port, username: 'admin', password: 'secret' } })
      await page.keyboard.press('Escape')
      await signInDialog().waitFor({ state: 'detached' })
    }
  })

  it('connects through the cloud with a saved environment or a pasted token', async () => {
    await open({ envs: [OFFICE], control: { fail: { hhub_cloud_connect: { kind: 'other', message: 'invalid token' } } } })
    // Typed text is no environment.
    await type('192.168.1.50')
    await page.getByTestId('connect-cloud').click()
    assert.match(await h.notice('Failed to connect'), /invalid environment/)
    assert.deepEqual(await connectCalls(), [])

    // Nothing chosen: the token dialog, empty; an empty or blank token sends nothing.
    await type('')
    await page.getByTestId('connect-cloud').click()
    await tokenDialog().waitFor()
    assert.equal(await page.getByTestId('token-text').inputValue(), '')
    await page.getByTestId('token-text').fill(' \n ')
    await page.getByTestId('token-connect').click()
    await page.waitForTimeout(200)
    assert.deepEqual(await connectCalls(), [])

    // A refused token keeps the dialog and its text; the token goes out trimmed.
    await page.getByTestId('token-text').fill('  eyJ.token.sig\n')
    await page.getByTestId('token-connect').click()
    await errorDialog().waitFor()
    assert.equal(await errorDialog().locator('.dialog-message').innerText(), 'invalid token')
    await errorDialog().getByRole('button', { name: 'Close' }).click()
    assert.equal(await page.getByTestId('token-text').inputValue(), '  eyJ.token.sig\n')
    await h.control({})
    await page.getByTestId('token-connect').click()
    await page.waitForURL('**/modules')
    assert.deepEqual(await connectCalls(), [
      { cmd: 'hhub_cloud_connect', args: { token: 'eyJ.token.sig' } },
      { cmd: 'hhub_cloud_connect', args: { token: 'eyJ.token.sig' } },
    ])
    assert.equal((await shared('conninfo')).local, false)

    // A saved environment goes through the relay with its own tokens.
    await open({ envs: [OFFICE], control: { fail: { hhub_cloud_connect: NO_TOKENS } } })
    await choose('Office (admin)')
    await page.getByTestId('connect-cloud').click()
    await errorDialog().waitFor()
    assert.equal(await errorDialog().locator('.dialog-message').innerText(), 'Error: Unauthorized')
    await errorDialog().getByRole('button', { name: 'Close' }).click()
    await h.control({ hold: ['hhub_cloud_connect'] })
    await page.getByTestId('connect-cloud').click()
    await page.waitForFunction(() => document.querySelector('[data-testid="connect-local"]').disabled)
    assert.equal(await selector().isDisabled(), true)
    // Discovery goes on while a connection is made.
    await h.emit('mdns', device('192.168.1.70', ['did=hub-7']))
    await page.evaluate(() => window.__halvaneTest.release('hhub_cloud_connect'))
    await page.waitForURL('**/modules')
    assert.deepEqual((await connectCalls()).map((c) => c.args), [{ hhub: OFFICE }, { hhub: OFFICE }])
    assert.equal((await shared('conninfo')).local, false)
  })

  it('is shown in the webview\'s language, Polish and German texts complete', async () => {
    for (const [locale, local, cloud, title] of [['pl-PL', 'Połącz lokalnie', 'Połącz zdalnie', 'Wybierz środowisko'], ['de-DE', 'Lokal verbinden', 'Aus der Ferne verbinden', 'Umgebung auswählen']]) {
      page = await h.newPage({ locale })
      await open({ envs: [OFFICE] })
      assert.equal(await page.getByTestId('connect-local').innerText(), local, locale)
      assert.equal(await page.getByTestId('connect-cloud').innerText(), cloud, locale)
      await page.getByText(title).waitFor()
      await choose('Office (admin)')
      await h.control({ fail: { hhub_connect: { kind: 'other', message: 'connection refused' } } })
      await page.getByTestId('connect-local').click()
      await errorDialog().waitFor()
      assert.equal(await errorDialog().locator('.dialog-header').innerText(), locale === 'pl-PL' ? 'Błąd logowania' : 'Anmeldung fehlgeschlagen')
    }
  })

  it('its texts meet a contrast of 4.5:1 in either appearance, also with its dialogs open', async () => {
    for (const mode of ['Light', 'Dark']) {
      await page.emulateMedia({ colorScheme: mode.toLowerCase() })
      await open({ envs: [OFFICE], store: { 'settings.mode': mode } })
      assert.deepEqual(await lowContrastTexts(page), [], `page in ${mode}`)
      await type('192.168.1.50')
      await page.getByTestId('connect-local').click()
      await signInDialog().waitFor()
      assert.deepEqual(await lowContrastTexts(page), [], `sign-in in ${mode}`)
      await page.keyboard.press('Escape')
      await type('')
      await page.getByTestId('connect-cloud').click()
      await tokenDialog().waitFor()
      assert.deepEqual(await lowContrastTexts(page), [], `token in ${mode}`)
    }
  })
})
