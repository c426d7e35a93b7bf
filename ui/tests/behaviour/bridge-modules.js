// The modules page's commands over the test bridge: the connected hub, its modules and the stable
// firmware list come from the control record ({ hub, modules, firmware }); a failure to play is
// given as `fail` like every other command.
(() => {
  const t = window.__halvaneTest
  const metadata = (format, unit) => ({ unit, access_mode: [0], format, min_value: null, max_value: null, has_graph: false })
  const common = [
    { index: 0, metadata: metadata(0, 0) }, { index: 1, metadata: metadata(0, 0) }, { index: 2, metadata: metadata(0, 0) },
    { index: 3, metadata: metadata(5, 1) }, { index: 253, metadata: metadata(8, 0) }, { index: 254, metadata: metadata(2, 17) },
    { index: 255, metadata: metadata(5, 16) },
  ]
  // Firmware order: the packed version without its 24 hash bits.
  const order = (v) => BigInt(v) >> 24n

  Object.assign(t.commands, {
    current_hhub_id: () => t.control().hub ?? { address: '', alias: '', user: 'admin', id: 'hub-1' },
    modules_find_all: () => t.control().modules ?? [],
    modules_get_types: () => [
      { t: 1, name: 'Hub', id: 'KX-100' }, { t: 2, name: 'Relay module', id: 'KX-210' }, { t: 3, name: 'I/O module', id: 'KX-220' },
      { t: 4, name: '1-Wire module', id: 'KX-230' }, { t: 5, name: 'Analog input module', id: 'KX-240' },
    ],
    modules_definition: ({ kind }) => {
      if (![1, 2, 3, 4, 5].includes(kind)) throw 'No such module descriptor'
      return { kind, registers: common, configs: [] }
    },
    refresh_firmware: () => null,
    get_firmware_list: () => t.control().firmware ?? [],
    get_update_action: ({ current, update }) => {
      const c = order(current)
      const u = order(update)
      return c < u ? 'Upgrade' : c > u ? 'Downgrade' : 'NoChange'
    },
  })
})()
