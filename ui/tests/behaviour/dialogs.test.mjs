// Keys typed into a dialog while it still opens, in Chromium against the built interface: a
// person who clicks into a field of a dialog at once keeps typing there once it has opened.
// The users, logic configuration and sign-in commands over their test bridges.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { useHarness } from './harness.mjs'

const h = useHarness({ bridges: ['bridge-users.js', 'bridge-signin.js'] })
let page

beforeEach(async () => {
  page = await h.newPage()
})

const iam = { users: [{ i: 'admin', n: 'Zoe Admin', f: 0, g: [] }], groups: [], roles: [], labels: [] }

async function openUsers(section) {
  await page.goto(h.base + '/settings')
  await h.control({ iam })
  await page.goto(h.base + '/users')
  await page.getByTestId('section-users').waitFor()
  await page.waitForFunction(() => !document.querySelector('[data-testid="loading"]'))
  if (section) await page.locator(`[data-section="${section}"]`).click()
  await page.getByTestId('add').click()
}

async function openTokenDialog() {
  await page.goto(h.base + '/')
  await page.waitForFunction(() => document.activeElement?.id === 'environment')
  await page.getByTestId('connect-cloud').click()
}

const sent = h.argsOf

describe('dialogs', () => {
  it('keep what is typed while they open in the field the user clicked into', async () => {
    const cases = [
      {
        dialog: 'new-user', open: () => openUsers(), field: '[data-testid="new-display-name"]', typed: ['Ev', 'e'],
        finish: async () => {
          await page.getByTestId('new-username').fill('eve')
          await page.locator('#new-password').fill('12345678')
          await page.getByTestId('new-user-save').click()
        },
        cmd: 'users_add_user', args: { username: 'eve', displayName: 'Eve', password: '12345678' },
      },
      {
        dialog: 'new-label', open: () => openUsers('labels'), field: '[data-testid="new-label-description"]', typed: ['Cel', 'lar'],
        finish: async () => {
          await page.getByTestId('new-label-name').fill('L3')
          await page.getByTestId('new-label-save').click()
        },
        cmd: 'users_add_label', args: { name: 'L3', description: 'Cellar' },
      },
      {
        // No field is marked to take the focus: the dialog would put it on its close button,
        // where the space closes it.
        dialog: 'token-dialog', open: openTokenDialog, field: '[data-testid="token-text"]', typed: ['eyJ.', 'tok en'],
        finish: () => page.getByTestId('token-connect').click(),
        cmd: 'hhub_cloud_connect', args: { token: 'eyJ.tok en' },
      },
    ]
    for (const c of cases) {
      page = await h.newPage()
      await c.open()
      const dialog = page.getByTestId(c.dialog)
      await dialog.waitFor()
      // At once, as the dialog appears: a click into the field (not waiting for it to stand still).
      await dialog.locator(c.field).click({ force: true })
      await page.keyboard.type(c.typed[0])
      await page.locator('.p-dialog-enter-active').waitFor({ state: 'detached' })
      await page.keyboard.type(c.typed[1])
      assert.equal(await dialog.locator(c.field).inputValue(), c.typed.join(''), c.dialog)
      await c.finish()
      await page.waitForFunction((cmd) => window.__halvaneTest.calls.some((x) => x.cmd === cmd), c.cmd)
      assert.deepEqual(await sent(c.cmd), [c.args], c.dialog)
    }
  })
})
