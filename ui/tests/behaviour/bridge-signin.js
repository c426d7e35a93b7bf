// The sign-in page's commands for the test bridge: discovery answers and the connect commands,
// played from the control record. `servers` is the list get_servers answers; `fail` (of
// bridge.js) makes a command fail; `hold` names commands that stay unanswered until the test
// calls window.__halvaneTest.release(name), so the page can be seen while it waits.
(() => {
  const test = window.__halvaneTest
  const held = new Map()
  const answer = (cmd) => {
    if (!(test.control().hold || []).includes(cmd)) return null
    return new Promise((resolve) => held.set(cmd, resolve))
  }
  test.release = (cmd) => {
    const resolve = held.get(cmd)
    held.delete(cmd)
    if (resolve) resolve(null)
    return !!resolve
  }
  Object.assign(test.commands, {
    get_servers: () => test.control().servers || [],
    hhub_connect: () => answer('hhub_connect'),
    hhub_signin: () => answer('hhub_signin'),
    hhub_cloud_connect: () => answer('hhub_cloud_connect'),
  })
})()
