// The logic configuration commands for the test bridge: operation modes and schedules kept in the
// control record (`modes`, `schedules`), so that a test seeds them and finds the page's changes
// there; `fail` (of bridge.js) makes a command fail.
(() => {
  const test = window.__halvaneTest
  const CONTROL = '__halvane_test_control'
  const update = (change) => {
    const c = test.control()
    change(c)
    localStorage.setItem(CONTROL, JSON.stringify(c))
    return null
  }
  const nextId = (list) => Math.max(0, ...list.map((x) => x.i)) + 1
  Object.assign(test.commands, {
    logic_config_get_modes: () => test.control().modes || [],
    logic_config_add_mode: ({ name }) => update((c) => { c.modes = c.modes || []; c.modes.push({ i: nextId(c.modes), n: name }) }),
    logic_config_update_mode_name: ({ id, name }) => update((c) => { c.modes.find((m) => m.i === id).n = name }),
    logic_config_delete_mode: ({ id }) => update((c) => { c.modes = c.modes.filter((m) => m.i !== id) }),
    logic_config_get_schedules: () => test.control().schedules || [],
    logic_config_add_schedule: ({ scheduleType, name, value }) => update((c) => {
      c.schedules = c.schedules || []
      c.schedules.push({ i: nextId(c.schedules), t: scheduleType, n: name, v: value, m: [], e: [] })
    }),
    logic_config_update_schedule: ({ schedule }) => update((c) => { c.schedules = c.schedules.map((s) => (s.i === schedule.i ? schedule : s)) }),
    logic_config_delete_schedule: ({ id }) => update((c) => { c.schedules = c.schedules.filter((s) => s.i !== id) }),
    logic_scheduled_exec_reset: () => null,
  })
})()
