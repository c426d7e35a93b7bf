// Behaviour of the users page in Chromium against the built interface, with the users commands
// over the in-memory hub of bridge-users.js.
import { beforeEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import jsQR from 'jsqr'
import { useHarness } from './harness.mjs'
import { lowContrastInBoth } from './contrast.mjs'

const h = useHarness({ bridges: ['bridge-users.js'] })
let page

const hubIam = () => ({
  users: [
    { i: 'admin', n: 'Zoe Admin', f: 0, g: [1] },
    { i: 'anna', n: 'Anna', f: 6, g: [2, 5, 1] },
    { i: 'bob', n: 'Bob', f: 1, g: [] },
  ],
  groups: [
    { i: 1, n: 'Operators', a: [{ r: 'viewer', l: [] }, { r: 'editor', l: ['L1', 'L2'] }], d: [] },
    { i: 2, n: 'Admins', a: [{ r: 'admin', l: [] }], d: [{ r: 'viewer', l: ['secret'] }] },
  ],
  roles: [
    { i: 'viewer', r: [], p: ['iam.groups.create', 'modules.read'] },
    { i: 'admin', r: ['viewer'], p: ['iam.groups.create'] },
  ],
  labels: [{ i: 'L2', d: 'Second floor' }, { i: 'L1', d: 'First floor' }],
})

// Opens the page over the given hub, signed in as `signedIn`, and waits for the loads.
async function openUsers({ iam = hubIam(), signedIn = 'admin', ...rest } = {}) {
  await page.goto(h.base + '/settings')
  await h.control({ iam, ...rest })
  await page.goto(h.base + '/users')
  await page.getByTestId('section-users').waitFor()
  await page.waitForFunction(() => !document.querySelector('[data-testid="loading"]'))
  await page.evaluate((user) => {
    const nuxt = document.querySelector('#__nuxt').__vue_app__.config.globalProperties.$nuxt
    nuxt.payload.state.$sconninfo.user = user
  }, signedIn)
}

const calls = h.argsOf
const tableRows = (testId) => page.getByTestId(testId).locator('tbody tr')
const rowTexts = async (testId) =>
  (await tableRows(testId).all()).length
    ? page.getByTestId(testId).locator('tbody tr').evaluateAll((rows) => rows.map((r) => Array.from(r.querySelectorAll('td'), (td) => td.innerText.trim())))
    : []
const row = (testId, text) => tableRows(testId).filter({ has: page.locator('td', { hasText: new RegExp(`^${text}$`) }) })
const count = () => page.getByTestId('count').innerText()
// A dialog has opened once its transition has ended.
const opened = (testId) =>
  page.waitForFunction((id) => {
    const d = document.querySelector(`[data-testid="${id}"]`)
    return d && !d.className.includes('p-dialog-enter')
  }, testId)
const section = (id) => page.locator(`[data-section="${id}"]`).click()

beforeEach(async () => {
  page = await h.newPage()
})

describe('users section', () => {
  it('lists the accounts by user name with the names of their loaded groups', async () => {
    await openUsers()
    assert.deepEqual((await rowTexts('users-table')).map((r) => r.slice(0, 3)), [
      ['admin', 'Zoe Admin', 'Operators'],
      // Groups in the order of the loaded list (by name); group 5 is not loaded.
      ['anna', 'Anna', 'Admins, Operators'],
      ['bob', 'Bob', '-'],
    ])
    assert.equal(await count(), '3')
    assert.match(await row('users-table', 'bob').getAttribute('class'), /row-locked/)
    assert.doesNotMatch(await row('users-table', 'anna').getAttribute('class'), /row-locked/)
  })

  it('the search is a case-sensitive substring of user or display name and carries over to groups', async () => {
    await openUsers()
    await page.getByTestId('search').fill('nn')
    assert.deepEqual((await rowTexts('users-table')).map((r) => r[0]), ['anna'])
    assert.equal(await count(), '1')
    await page.getByTestId('search').fill('Zoe')
    assert.deepEqual((await rowTexts('users-table')).map((r) => r[0]), ['admin'])
    await page.getByTestId('search').fill('zoe')
    await page.getByTestId('empty').waitFor()
    assert.equal(await count(), '0')
    await page.getByTestId('search').fill('Adm')
    await section('groups')
    assert.equal(await page.getByTestId('search').inputValue(), 'Adm')
    assert.deepEqual((await rowTexts('groups-table')).map((r) => r[0]), ['Admins'])
  })

  it('a failed load shows the notice and the empty state', async () => {
    await openUsers({ fail: { users_get_users: { kind: 'other', message: 'session not initialized' } } })
    assert.match(await h.notice('Error'), /session not initialized/)
    await page.getByTestId('empty').waitFor()
    assert.match(await page.getByTestId('empty').innerText(), /No users/)
  })
})

describe('new user dialog', () => {
  async function openDialog() {
    await page.getByTestId('add').click()
    await opened('new-user')
  }
  const message = () => page.getByTestId('new-user-message')
  const invalid = async () => {
    const out = []
    for (const id of ['new-username', 'new-display-name']) {
      if (await page.getByTestId(id).evaluate((e) => e.classList.contains('p-invalid'))) out.push(id)
    }
    if (await page.locator('#new-password').evaluate((e) => e.classList.contains('p-invalid'))) out.push('new-password')
    return out
  }

  it('the user name takes only a-z, 0-9 and _; the display name refuses < > * !', async () => {
    await openUsers()
    await openDialog()
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'new-username')
    await page.getByTestId('new-username').pressSequentially('Ab c-d_9')
    assert.equal(await page.getByTestId('new-username').inputValue(), 'bcd_9')
    await page.getByTestId('new-display-name').pressSequentially('Eve <3> 2*!')
    assert.equal(await page.getByTestId('new-display-name').inputValue(), 'Eve 3 2')
  })

  it('checks the fields in order and sends only a valid form', async () => {
    await openUsers()
    await openDialog()
    const cases = [
      { username: '', displayName: 'Eve', password: '12345678', invalid: ['new-username'], message: null },
      { username: 'eve', displayName: '', password: '12345678', invalid: ['new-display-name'], message: null },
      { username: 'eve', displayName: 'Eve', password: '1234567', invalid: ['new-password'], message: "password doesn't meet requirements" },
      { username: 'anna', displayName: 'Eve', password: '12345678', invalid: ['new-username'], message: 'user already exists' },
    ]
    for (const c of cases) {
      await page.getByTestId('new-username').fill(c.username)
      await page.getByTestId('new-display-name').fill(c.displayName)
      await page.locator('#new-password').fill(c.password)
      await page.getByTestId('new-user-save').click()
      assert.deepEqual(await invalid(), c.invalid, JSON.stringify(c))
      if (c.message) assert.equal((await message().innerText()).trim(), c.message)
      else assert.equal(await message().count(), 0)
    }
    assert.deepEqual(await calls('users_add_user'), [])

    await page.getByTestId('new-username').fill('eve')
    await page.locator('#new-password').fill('12345678')
    await page.locator('#new-password').press('Enter')
    await page.getByTestId('new-user').waitFor({ state: 'detached' })
    assert.deepEqual(await calls('users_add_user'), [{ username: 'eve', displayName: 'Eve', password: '12345678' }])
    // Appended without a reload, and selected as the token user.
    assert.equal((await calls('users_get_users')).length, 1)
    assert.match(await row('users-table', 'eve').getAttribute('class'), /row-selected/)
    assert.deepEqual((await rowTexts('users-table')).find((r) => r[0] === 'eve').slice(0, 3), ['eve', 'Eve', '-'])
  })

  it('a name missing from the loaded list is sent, and a refusal of the hub keeps the dialog with its values', async () => {
    const conflict = { kind: 'problem', message: { status: 409, instance: 1, code: 0, title: '', detail: '' } }
    await openUsers({ iam: { ...hubIam(), users: [] }, fail: { users_add_user: conflict } })
    await page.getByTestId('empty-add').click()
    await opened('new-user')
    await page.getByTestId('new-username').fill('anna')
    await page.getByTestId('new-display-name').fill('Anna 2')
    await page.locator('#new-password').fill('12345678')
    await page.getByTestId('new-user-save').click()
    await page.locator('.p-toast-message-error').waitFor()
    assert.equal((await calls('users_add_user')).length, 1)
    assert.equal(await page.getByTestId('new-username').inputValue(), 'anna')
    assert.equal(await page.getByTestId('new-user').isVisible(), true)
  })
})

describe('row actions', () => {
  it('own account: locking and deleting open the error dialog and send nothing', async () => {
    await openUsers()
    for (const action of ['lock', 'delete']) {
      await row('users-table', 'admin').getByTestId(action).click()
      const dialog = page.locator('.p-confirmdialog')
      await dialog.filter({ hasText: `You cannot ${action} your own account.` }).waitFor()
      assert.match(await dialog.innerText(), /Unable to comply/)
      await dialog.getByRole('button', { name: 'Close' }).click()
      await dialog.waitFor({ state: 'detached' })
    }
    assert.deepEqual(await calls('users_update_user_flags'), [])
    assert.deepEqual(await calls('users_delete_user'), [])
  })

  it('lock sets bit 0 and keeps the other flags; unlock clears it; a refusal keeps the flags', async () => {
    await openUsers({ delay: { users_update_user_flags: 2000 } })
    const lock = () => row('users-table', 'anna').getByTestId('lock')
    await lock().click()
    assert.equal(await lock().isDisabled(), true)
    await page.waitForFunction(() => document.querySelector('tr.row-locked td')?.innerText === 'anna')
    assert.match(await lock().locator('.p-button-icon').getAttribute('class'), /pi-lock-open/)
    await lock().click()
    await page.waitForFunction(() => ![...document.querySelectorAll('tr.row-locked td')].some((td) => td.innerText === 'anna'))
    assert.deepEqual(await calls('users_update_user_flags'), [{ username: 'anna', flags: 7 }, { username: 'anna', flags: 6 }])

    await h.control({ iam: hubIam(), fail: { users_update_user_flags: { kind: 'other', message: 'refused' } } })
    await lock().click()
    await h.notice('Error')
    assert.match(await lock().locator('.p-button-icon').getAttribute('class'), /pi-lock(?!-open)/)
    assert.equal(await lock().isDisabled(), false)
  })

  it('delete asks first; cancelling sends nothing, accepting removes the row', async () => {
    await openUsers()
    await row('users-table', 'bob').getByTestId('delete').click()
    const popup = page.locator('.p-confirmpopup')
    assert.match(await popup.innerText(), /Are you sure you want to delete this user\?/)
    await popup.getByRole('button', { name: 'Cancel' }).click()
    assert.deepEqual(await calls('users_delete_user'), [])
    await row('users-table', 'bob').getByTestId('delete').click()
    await popup.getByRole('button', { name: 'Delete' }).click()
    await row('users-table', 'bob').waitFor({ state: 'detached' })
    assert.deepEqual(await calls('users_delete_user'), [{ username: 'bob' }])
    assert.equal(await count(), '2')
  })
})

describe('user details', () => {
  async function openDetails(name) {
    await row('users-table', name).getByTestId('details').click()
    await page.getByTestId('user-details').waitFor()
    return page.getByTestId('user-details')
  }
  const members = () => page.getByTestId('members').locator('.member-line').allInnerTexts()

  it('display name and password are saved when changed; an unchanged name sends nothing', async () => {
    await openUsers()
    const dialog = await openDetails('anna')
    assert.equal(await dialog.getByTestId('details-username').innerText(), 'anna')
    const name = dialog.getByTestId('details-display-name')
    await name.locator('.editable-value').click()
    await name.locator('input').press('Enter')
    await name.locator('.editable-value').click()
    await name.locator('input').fill('Anna Nowak')
    await name.locator('input').press('Enter')
    const password = dialog.getByTestId('details-password')
    await password.locator('.editable-value').click()
    await password.locator('input').fill('short')
    await password.locator('input').press('Enter')
    await page.keyboard.press('Escape')
    await row('users-table', 'Anna Nowak').waitFor()
    assert.deepEqual(await calls('users_update_user_disp_name'), [{ username: 'anna', displayName: 'Anna Nowak' }])
    assert.deepEqual(await calls('users_update_user_password'), [{ username: 'anna', password: 'short' }])
  })

  it('group membership: added once, removed, Cancel restores, Save sends the records and reloads', async () => {
    await openUsers()
    const dialog = await openDetails('anna')
    assert.deepEqual(await members(), ['Admins', 'Operators'])
    await dialog.getByTestId('edit-groups').click()
    await dialog.getByTestId('group-choice').click()
    await page.getByRole('option', { name: 'Operators' }).click()
    await dialog.getByTestId('group-add').click()
    await dialog.getByTestId('group-add').click()
    assert.deepEqual(await members(), ['Admins', 'Operators'])
    await dialog.locator('.member-line', { hasText: 'Admins' }).getByTestId('member-remove').click()
    assert.deepEqual(await members(), ['Operators'])
    await dialog.getByTestId('groups-cancel').click()
    assert.deepEqual(await members(), ['Admins', 'Operators'])
    assert.equal(await dialog.getByTestId('member-remove').count(), 0)

    await dialog.getByTestId('edit-groups').click()
    await dialog.locator('.member-line', { hasText: 'Operators' }).getByTestId('member-remove').click()
    await h.control({ iam: hubIam(), fail: { users_update_user_groups: { kind: 'other', message: 'refused' } } })
    await dialog.getByTestId('groups-save').click()
    await h.notice('Error')
    assert.equal(await dialog.getByTestId('groups-save').isVisible(), true)
    await h.control({ iam: hubIam() })
    await dialog.getByTestId('groups-save').click()
    await dialog.getByTestId('edit-groups').waitFor()
    const saved = await calls('users_update_user_groups')
    assert.deepEqual(saved[1], { username: 'anna', groups: [hubIam().groups[1]] })
    assert.equal((await calls('users_get_users')).length, 2)
  })
})

// The QR code as the screen shows it, read back with a QR reader.
async function readQr(locator) {
  const png = await locator.screenshot()
  const image = await page.evaluate(async (b64) => {
    const img = new Image()
    img.src = 'data:image/png;base64,' + b64
    await img.decode()
    const canvas = document.createElement('canvas')
    canvas.width = img.width
    canvas.height = img.height
    const ctx = canvas.getContext('2d')
    ctx.fillStyle = '#ffffff'
    ctx.fillRect(0, 0, img.width, img.height)
    ctx.drawImage(img, 0, 0)
    return { width: img.width, height: img.height, data: Array.from(ctx.getImageData(0, 0, img.width, img.height).data) }
  }, png.toString('base64'))
  return jsQR(Uint8ClampedArray.from(image.data), image.width, image.height, { inversionAttempts: 'attemptBoth' })?.data ?? null
}

describe('token dialog', () => {
  async function openToken(name) {
    await row('users-table', name).getByTestId('token').click()
    await page.getByTestId('token-dialog').waitFor()
    return page.getByTestId('token-dialog')
  }

  for (const colorScheme of ['light', 'dark']) {
    it(`a generated token is shown as a QR code that reads back to it (${colorScheme})`, async () => {
      page = await h.newPage({ colorScheme })
      await openUsers()
      if (colorScheme === 'dark') await page.evaluate(() => document.documentElement.classList.add('dark'))
      const dialog = await openToken('anna')
      await dialog.getByTestId('generate').click()
      const token = 'token-1-anna-' + 'x'.repeat(80)
      await dialog.getByTestId('token-text').waitFor()
      assert.equal(await dialog.getByTestId('token-text').inputValue(), token)
      assert.equal(await dialog.getByTestId('token-user').innerText(), 'anna (Anna)')
      assert.match(await dialog.innerText(), /Make sure to copy the token now/)
      assert.equal(await readQr(dialog.getByTestId('token-qr')), token)
      await dialog.getByTestId('copy').click()
      assert.equal(await page.evaluate(() => window.__halvaneClipboard), token)
      assert.equal(await page.locator('.p-toast-message').count(), 0)
      assert.match(await row('users-table', 'anna').getAttribute('class'), /row-selected/)
    })
  }

  it('regenerate clears the token at once; a refusal leaves no token; closing forgets it', async () => {
    await openUsers({ delay: { users_generate_token: 400 } })
    let dialog = await openToken('anna')
    await dialog.getByTestId('generate').click()
    assert.equal(await dialog.getByTestId('generate').isDisabled(), true)
    await dialog.getByTestId('token-text').waitFor()
    await dialog.getByTestId('regenerate').click()
    assert.equal(await dialog.getByTestId('token-text').count(), 0)
    await dialog.getByTestId('token-text').waitFor()
    assert.match(await dialog.getByTestId('token-text').inputValue(), /^token-2-anna-/)

    await h.control({ iam: hubIam(), fail: { users_generate_token: { kind: 'other', message: 'no such user' } } })
    await dialog.getByTestId('regenerate').click()
    assert.match(await h.notice('Error'), /no such user/)
    await dialog.getByTestId('generate').waitFor()
    assert.equal(await dialog.getByTestId('token-text').count(), 0)

    await h.control({ iam: hubIam() })
    await dialog.getByTestId('generate').click()
    await dialog.getByTestId('token-text').waitFor()
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    dialog = await openToken('anna')
    assert.equal(await dialog.getByTestId('token-text').count(), 0)
    assert.equal(await page.locator('[data-testid="token-dialog"] textarea').count(), 0)
  })
})

describe('groups section', () => {
  async function openGroups(options) {
    await openUsers(options)
    await section('groups')
    await page.getByTestId('groups-table').waitFor()
  }
  async function openGroup(name) {
    await row('groups-table', name).getByTestId('details').click()
    await page.getByTestId('group-details').waitFor()
    return page.getByTestId('group-details')
  }
  const lines = (dialog, box) => dialog.getByTestId(`policies-${box}`).locator('.policy-line').allInnerTexts()
  async function choose(dialog, testId, option) {
    await dialog.getByTestId(testId).click()
    await page.getByRole('option', { name: option, exact: true }).click()
  }

  it('rows are ordered by id and show their policies', async () => {
    await openGroups()
    assert.deepEqual((await rowTexts('groups-table')).map((r) => r.slice(0, 3)), [
      ['Operators', 'viewer, editor (L1, L2)', '-'],
      ['Admins', 'admin', 'viewer (secret)'],
    ])
  })

  it('a new group is checked against the loaded names, and the dialog closes whatever the hub says', async () => {
    await openGroups()
    await page.getByTestId('add').click()
    await opened('new-group')
    for (const [name, message] of [['', 'name is required'], ['Admins', 'group already exists']]) {
      await page.getByTestId('new-group-name').fill(name)
      await page.getByTestId('new-group-save').click()
      assert.equal((await page.getByTestId('new-group-message').innerText()).trim(), message)
    }
    assert.deepEqual(await calls('users_add_group'), [])
    await page.getByTestId('new-group-name').fill('Guests')
    await page.getByTestId('new-group-name').press('Enter')
    await page.getByTestId('new-group').waitFor({ state: 'detached' })
    await row('groups-table', 'Guests').waitFor()
    assert.deepEqual(await calls('users_add_group'), [{ name: 'Guests' }])
    assert.equal((await calls('users_get_groups')).length, 2)

    await h.control({ iam: hubIam(), fail: { users_add_group: { kind: 'other', message: 'refused' } } })
    await page.getByTestId('add').click()
    await opened('new-group')
    await page.getByTestId('new-group-name').fill('Others')
    await page.getByTestId('new-group-save').click()
    await page.getByTestId('new-group').waitFor({ state: 'detached' })
    await h.notice('Error')
  })

  it('a rename to a loaded name is refused here; another name is sent and shown', async () => {
    await openGroups()
    const dialog = await openGroup('Operators')
    const name = dialog.getByTestId('group-name')
    await name.locator('.editable-value').click()
    await name.locator('input').fill('Admins')
    await name.locator('input').press('Enter')
    assert.match(await h.notice('Update failed'), /Group already exists/)
    assert.deepEqual(await calls('users_update_group_name'), [])
    await name.locator('.editable-value').click()
    await name.locator('input').fill('Ops')
    await name.locator('input').press('Enter')
    await page.keyboard.press('Escape')
    await row('groups-table', 'Ops').waitFor()
    assert.deepEqual(await calls('users_update_group_name'), [{ id: 1, name: 'Ops' }])
  })

  it('the policy editor adds each role and label set once, removes, cancels and saves', async () => {
    await openGroups()
    const dialog = await openGroup('Operators')
    assert.deepEqual(await lines(dialog, 'allow'), ['viewer', 'editor (labels: L1) '])
    await dialog.getByTestId('edit-policies').click()

    // Without a type nothing is added.
    await choose(dialog, 'policy-role', 'admin')
    await dialog.getByTestId('policy-add').click()
    assert.deepEqual(await lines(dialog, 'allow'), ['viewer', 'editor (labels: L1) '])
    const chosen = async (testId) => (await dialog.getByTestId(testId).locator('.p-select-label').innerText()).trim()
    await choose(dialog, 'policy-type', 'Allow')
    await dialog.getByTestId('policy-add').click()
    // Type and role are cleared by Add; a policy already listed is not added again.
    assert.deepEqual([await chosen('policy-type'), await chosen('policy-role')], ['', ''])
    await choose(dialog, 'policy-type', 'Allow')
    await choose(dialog, 'policy-role', 'admin')
    await dialog.getByTestId('policy-add').click()
    assert.deepEqual(await lines(dialog, 'allow'), ['viewer', 'editor (labels: L1) ', 'admin'])
    assert.equal(await chosen('policy-role'), 'admin')
    await dialog.getByTestId('policy-limit').click()
    await choose(dialog, 'policy-type', 'Deny')
    await choose(dialog, 'policy-role', 'admin')
    await choose(dialog, 'policy-label', 'L1')
    await dialog.getByTestId('policy-add').click()
    assert.deepEqual(await lines(dialog, 'deny'), ['admin (labels: L1) '])
    await dialog.getByTestId('policies-cancel').click()
    assert.deepEqual(await lines(dialog, 'allow'), ['viewer', 'editor (labels: L1) '])
    assert.deepEqual(await lines(dialog, 'deny'), [])

    await dialog.getByTestId('edit-policies').click()
    await dialog.getByTestId('policy-limit').waitFor()
    await dialog.getByTestId('policies-allow').locator('.member-line', { hasText: 'viewer' }).getByTestId('policy-remove').click()
    await choose(dialog, 'policy-type', 'Deny')
    await choose(dialog, 'policy-role', 'viewer')
    await dialog.getByTestId('policy-add').click()
    await dialog.getByTestId('policies-save').click()
    await dialog.getByTestId('edit-policies').waitFor()
    assert.deepEqual(await calls('users_update_group_policies'), [
      { id: 1, allow: [{ r: 'editor', l: ['L1', 'L2'] }], deny: [{ r: 'viewer', l: [] }] },
    ])
    await page.keyboard.press('Escape')
    await page.getByTestId('groups-table').locator('td', { hasText: /^viewer$/ }).waitFor()
    assert.equal((await calls('users_get_groups')).length, 2)
  })

  it('delete asks first and removes the row', async () => {
    await openGroups()
    await row('groups-table', 'Admins').getByTestId('delete').click()
    const popup = page.locator('.p-confirmpopup')
    assert.match(await popup.innerText(), /Are you sure you want to delete this group\?/)
    await popup.getByRole('button', { name: 'Delete' }).click()
    await row('groups-table', 'Admins').waitFor({ state: 'detached' })
    assert.deepEqual(await calls('users_delete_group'), [{ id: 2 }])
  })
})

describe('labels, roles and permissions', () => {
  it('a new label is checked, then appended without a reload; descriptions reload the list', async () => {
    await openUsers()
    await section('labels')
    assert.deepEqual((await rowTexts('labels-table')).map((r) => r[0]), ['L1', 'L2'])
    await page.getByTestId('add').click()
    await opened('new-label')
    const cases = [
      ['', 'x', 'label name is required'],
      ['L3', '', 'label description is required'],
      ['L1', 'again', 'label already exists'],
    ]
    for (const [name, description, message] of cases) {
      await page.getByTestId('new-label-name').fill(name)
      await page.getByTestId('new-label-description').fill(description)
      await page.getByTestId('new-label-save').click()
      assert.equal((await page.getByTestId('new-label-message').innerText()).trim(), message)
    }
    assert.deepEqual(await calls('users_add_label'), [])
    await page.getByTestId('new-label-name').fill('L3')
    await page.getByTestId('new-label-description').fill('Cellar')
    await page.getByTestId('new-label-description').press('Enter')
    await row('labels-table', 'L3').waitFor()
    assert.deepEqual(await calls('users_add_label'), [{ name: 'L3', description: 'Cellar' }])
    assert.equal((await calls('users_get_labels')).length, 1)

    const description = row('labels-table', 'L1').locator('.editable-text')
    await description.locator('.editable-value').click()
    await description.locator('input').fill('Ground floor')
    await description.locator('input').press('Enter')
    await page.getByTestId('labels-table').getByText('Ground floor').waitFor()
    assert.deepEqual(await calls('users_update_label_description'), [{ id: 'L1', description: 'Ground floor' }])
    assert.equal((await calls('users_get_labels')).length, 2)

    await row('labels-table', 'L2').getByTestId('delete').click()
    await page.locator('.p-confirmpopup').getByRole('button', { name: 'Delete' }).click()
    await row('labels-table', 'L2').waitFor({ state: 'detached' })
    assert.deepEqual(await calls('users_delete_label'), [{ name: 'L2' }])
  })

  for (const [locale, description] of [['en-US', 'Allows to create user groups'], ['de-DE', 'Erlaubt das Anlegen von Benutzergruppen'], ['pl-PL', 'Pozwala tworzyć grupy użytkowników']]) {
    it(`roles list their parts; permissions are listed once per role with their description (${locale})`, async () => {
      page = await h.newPage({ locale })
      await openUsers()
      await section('roles')
      assert.deepEqual(await rowTexts('roles-table'), [
        ['admin', 'viewer', 'iam.groups.create'],
        ['viewer', '-', 'iam.groups.create, modules.read'],
      ])
      await section('perms')
      assert.deepEqual(await rowTexts('perms-table'), [
        ['iam.groups.create', description],
        ['iam.groups.create', description],
        ['modules.read', '-'],
      ])
    })
  }
})

describe('users page: readable texts', () => {
  it("every text, a locked user's row and placeholders included, reads at 4.5:1 in Light and Dark", async () => {
    await openUsers()
    assert.deepEqual(await lowContrastInBoth(page), [], 'users')
    for (const id of ['groups', 'labels', 'roles', 'perms']) {
      await section(id)
      await page.getByTestId(`section-${id}`).waitFor()
      assert.deepEqual(await lowContrastInBoth(page), [], id)
    }
  })
})
