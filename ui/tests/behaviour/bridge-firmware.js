// The firmware page's commands over the test bridge. The control record gives the catalogue of
// each group ({ catalogue: { prod: [...], beta: [...] } }), the connected modules ({ modules }) and
// whether this is a production build ({ prod }); a failure to play is given as `fail` like every
// other command. An update stays open until the test ends it with finishUpdate(error?), so that
// the test can report the steps with "progress" in between.
(() => {
  const t = window.__halvaneTest
  let kept = []
  // Firmware order: the packed version without its 24 hash bits.
  const order = (v) => BigInt(v) >> 24n

  t.finishUpdate = (error) => {
    const pending = t.pendingUpdate
    t.pendingUpdate = null
    if (error === undefined) pending.resolve(null)
    else pending.reject(error)
  }

  Object.assign(t.commands, {
    modules_get_types: () => [
      { t: 1, name: 'Hub', id: 'KX-100' }, { t: 2, name: 'Relay module', id: 'KX-210' }, { t: 3, name: 'I/O module', id: 'KX-220' },
    ],
    is_prod: () => t.control().prod ?? true,
    refresh_firmware: ({ group }) => {
      kept = (t.control().catalogue ?? {})[group] ?? []
      return null
    },
    get_firmware_list: () => kept,
    modules_find_by: ({ nodeType }) => (t.control().modules ?? []).filter((m) => m.ntype === nodeType),
    get_update_action: ({ current, update }) => {
      const c = order(current)
      const u = order(update)
      return c < u ? 'Upgrade' : c > u ? 'Downgrade' : 'NoChange'
    },
    update_firmware: () => new Promise((resolve, reject) => { t.pendingUpdate = { resolve, reject } }),
    modules_locate: () => 0,
  })
})()
