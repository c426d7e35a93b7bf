// The module page's commands over the test bridge (loaded after bridge-modules.js): the modules,
// definitions and time zones come from the control record ({ modules, definitions: {kind: ..},
// timezones, labelStatus, telemetry }); `telemetry` is a list played in turn, each entry a record
// or "fail", the last one repeating. A failure of any other command is given as `fail`.
(() => {
  const t = window.__halvaneTest
  const CONTROL = '__halvane_test_control'
  Object.assign(t.commands, {
    modules_find: ({ id }) => {
      const m = (t.control().modules ?? []).find((x) => x.id === id)
      if (!m) throw 'no such device'
      return m
    },
    modules_definition: ({ kind }) => {
      const d = (t.control().definitions ?? {})[kind]
      if (!d) throw 'No such module descriptor'
      return d
    },
    modules_get_timezones: () => t.control().timezones ?? [],
    modules_update_label: () => t.control().labelStatus ?? 200,
    modules_locate: () => 200,
    modules_reboot: () => null,
    modules_update_register_name: () => null,
    modules_write_register: () => null,
    modules_write_config: () => null,
    modules_get_cloud_telemetry: () => {
      const c = t.control()
      const plan = c.telemetry ?? []
      const next = plan.length > 1 ? plan.shift() : plan[0]
      localStorage.setItem(CONTROL, JSON.stringify({ ...c, telemetry: plan }))
      if (next === undefined || next === 'fail') throw { kind: 'other', message: 'telemetry unavailable' }
      return next
    },
  })
})()
