// The logic editing commands for the test bridge, over a configuration kept in the control record
// (`logic`: {rooms, blocks, links}, with `history` for undo) as the core keeps it: block and link
// commands are undone newest first, room commands are not kept; deleting a block deletes its
// links. `descriptors` are the library's list items, `hubConfig` what a restore downloads,
// `syncedDescriptors` what a synchronisation brings, `scripts` the scripts by block type name,
// `refuse` a list of editor command names the core refuses, and `fail` (of bridge.js) makes any
// command fail. Simulation and deployment commands answer at once.
(() => {
  const test = window.__halvaneTest
  const CONTROL = '__halvane_test_control'
  const empty = () => ({ rooms: [], blocks: [], links: [], history: [] })
  const read = () => test.control().logic || empty()
  const write = (logic) => {
    const c = test.control()
    c.logic = logic
    localStorage.setItem(CONTROL, JSON.stringify(c))
  }
  let counter = 0
  const newId = () => `id-${Date.now().toString(36)}-${(counter++).toString(36)}`
  const sameLink = (a, b) => a.src.blockId === b.src.blockId && a.src.channelId === b.src.channelId
    && a.dst.blockId === b.dst.blockId && a.dst.channelId === b.dst.channelId
  const linkId = (l) => `${l.src.blockId}:${l.src.channelId}-${l.dst.blockId}:${l.dst.channelId}`
  const stripState = (b) => Object.fromEntries(Object.entries(b).filter(([k]) => k !== 'state'))
  const sorted = (rooms) => [...rooms].sort((a, b) => a.create_date.localeCompare(b.create_date))

  function execute(logic, { cmd, data }) {
    const h = logic.history
    switch (cmd) {
      case 'CreateBlock':
      case 'UpdateBlock': {
        if (!data || typeof data.id !== 'string') throw 'JSON parsing error (LogicBlock): missing field `id`'
        const former = logic.blocks.find((b) => b.id === data.id)
        logic.blocks = logic.blocks.filter((b) => b.id !== data.id).concat([stripState(data)])
        h.push(cmd === 'CreateBlock' ? { cmd, previous: data.id } : { cmd, previous: former ?? null })
        return
      }
      case 'DeleteBlock': {
        const former = logic.blocks.find((b) => b.id === data)
        logic.blocks = logic.blocks.filter((b) => b.id !== data)
        logic.links = logic.links.filter((l) => l.src.blockId !== data && l.dst.blockId !== data)
        h.push({ cmd, previous: former ?? null })
        return
      }
      case 'CreateLink': {
        const link = { id: linkId(data), src: data.src, dst: data.dst }
        logic.links = logic.links.filter((l) => !sameLink(l, link)).concat([link])
        h.push({ cmd, previous: link })
        return
      }
      case 'DeleteLink': {
        const former = logic.links.find((l) => sameLink(l, data))
        logic.links = logic.links.filter((l) => !sameLink(l, data))
        h.push({ cmd, previous: former ?? null })
        return
      }
      case 'CreateGroup':
      case 'UpdateGroup': {
        const room = { ...data, id: data.id || newId() }
        const i = logic.rooms.findIndex((r) => r.id === room.id)
        if (i >= 0) logic.rooms[i] = room
        else logic.rooms.push(room)
        return
      }
      case 'DeleteGroup':
        logic.rooms = logic.rooms.filter((r) => r.id !== data)
        return
      default:
        throw 'unknown editor command'
    }
  }

  function undo(logic) {
    const last = logic.history.pop()
    if (!last || last.previous === null) return
    const p = last.previous
    if (last.cmd === 'CreateBlock') logic.blocks = logic.blocks.filter((b) => b.id !== p)
    else if (last.cmd === 'DeleteBlock' || last.cmd === 'UpdateBlock') logic.blocks = logic.blocks.filter((b) => b.id !== p.id).concat([p])
    else if (last.cmd === 'CreateLink') logic.links = logic.links.filter((l) => !sameLink(l, p))
    else if (last.cmd === 'DeleteLink') logic.links = logic.links.filter((l) => !sameLink(l, p)).concat([p])
  }

  function replace(config) {
    write({ rooms: config.groups || [], blocks: config.blocks || [], links: config.links || [], history: [] })
  }

  Object.assign(test.commands, {
    logic_list_block_descriptors: () => test.control().descriptors || [],
    logic_get_rooms: () => JSON.stringify(sorted(read().rooms)),
    logic_get_linked_blocks: () => {
      const { blocks, links } = read()
      return JSON.stringify({ blocks, links })
    },
    logic_execute_command: ({ command }) => {
      if ((test.control().refuse || []).includes(command.cmd)) throw `refused ${command.cmd}`
      const logic = read()
      execute(logic, command)
      write(logic)
      return null
    },
    logic_undo_command: () => {
      const logic = read()
      undo(logic)
      write(logic)
      return null
    },
    logic_clear_configuration: () => {
      const room = { id: newId(), name: 'Group #0', create_date: new Date().toISOString(), blocks: [] }
      write({ rooms: [room], blocks: [], links: [], history: [] })
      return JSON.stringify(room)
    },
    logic_get: () => {
      const config = test.control().hubConfig
      if (!config) throw 'no configuration on the hub'
      replace(config)
      return null
    },
    logic_get_full_config: () => {
      const { rooms, blocks, links } = read()
      return { groups: sorted(rooms), blocks, links }
    },
    logic_set_full_config: ({ config }) => {
      let parsed
      try { parsed = JSON.parse(config) } catch (e) { throw `JSON parsing error: ${e}` }
      if (!parsed || !Array.isArray(parsed.groups) || !Array.isArray(parsed.blocks) || !Array.isArray(parsed.links)) throw 'missing field `groups`'
      replace(parsed)
      return null
    },
    logic_synchronize: () => {
      const c = test.control()
      if (c.syncedDescriptors) {
        c.descriptors = c.syncedDescriptors
        localStorage.setItem(CONTROL, JSON.stringify(c))
      }
      return null
    },
    logic_get_script_code: ({ id }) => (test.control().scripts || {})[id.name] ?? null,
    logic_synchronize_blocks_state: () => null,
    logic_scheduled_exec_reset: () => null,
    logic_scheduled_exec_stop: () => null,
    logic_execute: () => null,
    logic_execute_all_constant_blocks: () => null,
    logic_scheduled_exec_start: () => null,
    // deployment: one transaction, its id from `txId` (7 when not given)
    logic_deploy_start: () => test.control().txId ?? 7,
    logic_deploy_config: () => null,
    logic_deploy_programs: () => null,
    logic_deploy_end: () => null,
    modules_register_definition: ({ index }) => ({
      index,
      metadata: { unit: 14, access_mode: [0], format: 5, min_value: null, max_value: null, has_graph: false },
    }),
    modules_find_all: () => test.control().modules || [],
    modules_find: ({ id }) => {
      const m = (test.control().modules || []).find((x) => x.id === id)
      if (!m) throw 'module not found'
      return m
    },
    logic_config_get_schedules: () => test.control().schedules || [],
    logic_config_get_modes: () => test.control().modes || [],
  })
})()
