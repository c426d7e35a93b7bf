// Behaviour of the events page in Chromium against the built interface: the incident list read
// each time the page is shown, its order, sorting, paging, icons and details, with the test bridge
// standing in for the core.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { lowContrastTexts } from './contrast.mjs'
import { useHarness } from './harness.mjs'

const h = useHarness({ bridges: ['bridge-events.js'] })
let page

const incident = (n, extra = {}) => ({
  date: new Date(Date.UTC(2024, 0, 1, 8, 0, n)).toISOString(), severity: 'info', module: `m${n}`,
  description: `event ${n}`, counter: n, ...extra,
})

async function open(control, { locale } = {}) {
  if (locale) page = await h.newPage({ locale })
  await page.goto(h.base + '/settings')
  await h.control(control)
  await page.goto(h.base + '/events')
  await page.locator('[data-testid="events-page"][data-ready="true"]').waitFor()
}

const column = (testId) => page.getByTestId(testId).allInnerTexts()
const calls = h.argsOf
const pager = () => page.locator('[data-testid="events-table"] .p-paginator')

beforeEach(async () => {
  page = await h.newPage()
})

describe('events page', () => {
  it('lists the incidents oldest first, with their time, count, module, severity icon and description', async () => {
    await open({
      incidents: [
        { date: '2024-03-05T10:15:30+01:00', severity: 'warn', module: 'Boiler room', description: 'Power supply low', counter: 1234 },
        { date: '2024-03-05T08:00:00Z', severity: 'info', module: 'io-9', description: 'Module started', counter: 2 },
        { date: '2024-03-04T23:59:59Z', severity: 'error', module: 'Hub', description: 'Module too hot', counter: 7 },
      ],
    }, { locale: 'en-US' })
    assert.deepEqual(await calls('events_get_all'), [{ lang: 'en' }])
    assert.deepEqual(await column('event-module'), ['Hub', 'io-9', 'Boiler room'])
    assert.deepEqual(await column('event-description'), ['Module too hot', 'Module started', 'Power supply low'])
    assert.deepEqual(await column('event-counter'), ['7', '2', '1,234'])
    const severities = await page.locator('[data-severity]').evaluateAll((els) => els.map((e) => [e.dataset.severity, getComputedStyle(e).color]))
    assert.deepEqual(severities.map(([s]) => s), ['error', 'info', 'warn'])
    // red, blue, amber
    assert.deepEqual(severities.map(([, c]) => c), ['rgb(239, 68, 68)', 'rgb(59, 130, 246)', 'rgb(245, 158, 11)'])
    const shownDate = await page.evaluate(() => new Intl.DateTimeFormat('en', {
      weekday: 'long', day: '2-digit', month: 'short', year: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
    }).format(new Date('2024-03-05T10:15:30+01:00')))
    assert.equal((await column('event-date'))[2], shownDate)
    assert.match(shownDate, /Tuesday/)
    assert.equal(await page.getByTestId('events-empty').count(), 0)
  })

  it('sends the language part of the webview language tag, and a tag without "-" whole', async () => {
    for (const [locale, lang] of [['pl-PL', 'pl'], ['de-DE', 'de'], ['en', 'en']]) {
      await open({ incidents: [] }, { locale })
      assert.deepEqual(await calls('events_get_all'), [{ lang }], locale)
    }
  })

  it('sorts by count as numbers and by date both ways', async () => {
    await open({ incidents: [incident(1, { counter: 10 }), incident(2, { counter: 9 }), incident(3, { counter: 100 })] })
    const header = (name) => page.locator('[data-testid="events-table"] th', { hasText: name })
    await header('Count').click()
    assert.deepEqual(await column('event-counter'), ['9', '10', '100'])
    await header('Count').click()
    assert.deepEqual(await column('event-counter'), ['100', '10', '9'])
    await header('Date').click()
    assert.deepEqual(await column('event-module'), ['m1', 'm2', 'm3'])
    await header('Date').click()
    assert.deepEqual(await column('event-module'), ['m3', 'm2', 'm1'])
  })

  it('pages ten rows at a time and hides the pager when one page holds them all', async () => {
    const list = (n) => Array.from({ length: n }, (_, i) => incident(i + 1))
    await open({ incidents: list(11) })
    assert.equal((await column('event-module')).length, 10)
    await pager().waitFor()
    await page.locator('.p-paginator-next').click()
    assert.deepEqual(await column('event-module'), ['m11'])

    await open({ incidents: list(10) })
    assert.equal((await column('event-module')).length, 10)
    assert.equal(await pager().count(), 0)
  })

  it('shows the details of an incident that has them in a pop-up that a second click closes', async () => {
    const heat = incident(1, { severity: 'error', data: [
      { title: 'Temperature', description: 'Measured temperature in tenths of a degree', value: 215 },
      { title: 'Limit', description: 'The highest allowed temperature', value: 800 },
    ] })
    const door = incident(3, { data: [{ title: 'Door', description: 'The door that opened', value: 2 }] })
    await open({ incidents: [heat, incident(2), door] })
    const buttons = page.getByTestId('event-details')
    assert.equal(await buttons.count(), 2)
    const popup = page.getByTestId('event-details-popup')

    // The pop-up opens below its button, so the upper one stays in reach.
    await buttons.nth(1).click()
    await popup.waitFor()
    assert.deepEqual(await popup.getByTestId('event-detail-value').allInnerTexts(), ['2'])

    await buttons.nth(0).click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="event-detail-value"]').length === 2)
    assert.deepEqual(await popup.getByTestId('event-detail-value').allInnerTexts(), ['215', '800'])
    assert.match(await popup.innerText(), /Temperature[\s\S]*Measured temperature in tenths of a degree[\s\S]*Limit/)
    // It moved to the upper button.
    await page.waitForFunction(() => {
      const b = document.querySelector('[data-testid="event-details"]').getBoundingClientRect()
      const p = document.querySelector('[data-testid="event-details-popup"]').getBoundingClientRect()
      return p.top >= b.bottom - 1 && p.top < b.bottom + 40
    })
    await buttons.nth(0).click()
    await popup.waitFor({ state: 'detached' })
  })

  it('shows the placeholder for an empty list and for a failed read; a problem of the hub goes to the error page', async () => {
    await open({ incidents: [] })
    assert.match(await page.getByTestId('events-empty').innerText(), /No events reported/)

    await open({ incidents: [incident(1)], fail: { events_get_all: { kind: 'other', message: 'session not initialized' } } })
    assert.match(await page.getByTestId('events-empty').innerText(), /No events reported/)

    await page.goto(h.base + '/settings')
    await h.control({ fail: { events_get_all: { kind: 'problem', message: { status: 500, instance: 3 } } } })
    await page.goto(h.base + '/events')
    await page.getByTestId('error-page').waitFor()
  })

  it('reads the list again each time the page is shown', async () => {
    await open({ incidents: [incident(1)] })
    await h.control({ incidents: [incident(1), incident(2)] })
    await page.locator('a[href="/settings"]').click()
    await page.waitForURL('**/settings')
    await page.locator('a[href="/events"]').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="event-module"]').length === 2)
    assert.equal((await calls('events_get_all')).length, 2)
  })

  it('texts meet a contrast of 4.5:1 in either appearance, also with the details open', async () => {
    const heat = incident(1, { severity: 'error', data: [{ title: 'Temperature', description: 'Measured temperature', value: 215 }] })
    for (const mode of ['Light', 'Dark']) {
      await page.goto(h.base + '/settings')
      await page.evaluate((m) => localStorage.setItem('__halvane_test_store', JSON.stringify({ 'settings.mode': m })), mode)
      await open({ incidents: [heat, incident(2, { severity: 'warn' })] })
      assert.deepEqual(await lowContrastTexts(page), [], `page in ${mode}`)
      await page.getByTestId('event-details').click()
      await page.getByTestId('event-details-popup').waitFor()
      assert.deepEqual(await lowContrastTexts(page), [], `details in ${mode}`)
    }
    await open({ incidents: [] })
    assert.deepEqual(await lowContrastTexts(page), [], 'placeholder')
  })
})
