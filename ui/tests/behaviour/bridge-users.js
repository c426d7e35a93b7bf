// The users commands over an in-memory hub: the test puts the hub's users, groups, roles and
// labels in the control record ({iam: {users, groups, roles, labels}}) before the page loads;
// `delay: {command: ms}` holds a command's answer back, `fail: {command: error}` (bridge.js)
// refuses it. The clipboard plugin keeps what it was given in window.__halvaneClipboard.
(() => {
  const T = window.__halvaneTest
  const copy = (v) => JSON.parse(JSON.stringify(v))
  let hub = null
  let tokens = 0
  const iam = () => {
    if (!hub) hub = { users: [], groups: [], roles: [], labels: [], ...copy(T.control().iam || {}) }
    return hub
  }
  const problem = (status, instance, code) => ({ kind: 'problem', message: { status, instance, code, title: '', detail: '' } })
  const wait = async (cmd) => {
    const ms = (T.control().delay || {})[cmd]
    if (ms) await new Promise((resolve) => setTimeout(resolve, ms))
  }
  const user = (name) => {
    const u = iam().users.find((x) => x.i === name)
    if (!u) throw problem(404, 1, 0)
    return u
  }
  const group = (id) => {
    const g = iam().groups.find((x) => x.i === id)
    if (!g) throw problem(404, 1, 0)
    return g
  }
  const slow = (cmd, body) => async (args) => {
    await wait(cmd)
    return body(args)
  }

  Object.assign(T.commands, {
    users_get_users: slow('users_get_users', () => copy(iam().users)),
    users_get_groups: slow('users_get_groups', () => copy(iam().groups)),
    users_get_roles: slow('users_get_roles', () => copy(iam().roles)),
    users_get_labels: slow('users_get_labels', () => copy(iam().labels)),
    users_add_user: slow('users_add_user', ({ username, displayName }) => {
      if (iam().users.some((u) => u.i === username)) throw problem(409, 1, 0)
      iam().users.push({ i: username, n: displayName, f: 0, g: [] })
      return null
    }),
    users_delete_user: ({ username }) => {
      user(username)
      hub.users = hub.users.filter((u) => u.i !== username)
      return null
    },
    users_update_user_disp_name: ({ username, displayName }) => { user(username).n = displayName; return null },
    users_update_user_password: ({ username }) => { user(username); return null },
    users_update_user_flags: slow('users_update_user_flags', ({ username, flags }) => { user(username).f = flags; return null }),
    users_update_user_groups: ({ username, groups }) => { user(username).g = groups.map((g) => g.i); return null },
    users_generate_token: slow('users_generate_token', ({ username }) => {
      user(username)
      tokens += 1
      return `token-${tokens}-${username}-` + 'x'.repeat(80)
    }),
    users_add_group: ({ name }) => {
      const id = Math.max(0, ...iam().groups.map((g) => g.i)) + 1
      iam().groups.push({ i: id, n: name, a: [], d: [] })
      return id
    },
    users_update_group_name: ({ id, name }) => { group(id).n = name; return null },
    users_update_group_policies: slow('users_update_group_policies', ({ id, allow, deny }) => {
      Object.assign(group(id), { a: allow, d: deny })
      return null
    }),
    users_delete_group: ({ id }) => {
      group(id)
      hub.groups = hub.groups.filter((g) => g.i !== id)
      return null
    },
    users_add_label: ({ name, description }) => {
      if (iam().labels.some((l) => l.i === name)) throw problem(409, 1, 0)
      iam().labels.push({ i: name, d: description })
      return null
    },
    users_update_label_description: ({ id, description }) => {
      const l = iam().labels.find((x) => x.i === id)
      if (!l) throw problem(404, 1, 0)
      l.d = description
      return null
    },
    users_delete_label: ({ name }) => {
      iam().labels = iam().labels.filter((l) => l.i !== name)
      return null
    },
    'plugin:clipboard-manager|write_text': ({ text }) => { window.__halvaneClipboard = text; return null },
  })
})()
