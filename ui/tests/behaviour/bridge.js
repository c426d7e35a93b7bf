// A stand-in for the studio's bridge: the settings commands over a store kept in the page's
// local storage (so a reload plays a restart), dialogs answered by the test, files through the
// test runner, and events the test emits.
(() => {
  const STORE = '__halvane_test_store'
  const CONTROL = '__halvane_test_control'
  const load = () => JSON.parse(localStorage.getItem(STORE) || '{}')
  const save = (s) => localStorage.setItem(STORE, JSON.stringify(s))
  const control = () => JSON.parse(localStorage.getItem(CONTROL) || '{}')
  const calls = []
  const listeners = new Map()
  const restart = () => { setTimeout(() => location.reload(), 0); return new Promise(() => {}) }

  function get(key) { const v = load()[key]; return v === undefined ? null : v }
  function set(key, value) { const s = load(); s[key] = value; save(s); return null }

  const commands = {
    is_prod: () => true,
    current_connection_info: () => { throw 'not connected to HHUB' },
    settings_get_hhubs: () => JSON.parse(get('settings.envs') || '[]').map(({ address, alias, user, id }) => ({ address, alias, user, id })),
    settings_update_hhub: ({ hhub }) => {
      const envs = JSON.parse(get('settings.envs') || '[]').map((e) => (e.id === hhub.id && e.user === hhub.user ? { ...e, alias: hhub.alias } : e))
      return set('settings.envs', JSON.stringify(envs))
    },
    settings_delete_hhub: ({ hhub }) =>
      set('settings.envs', JSON.stringify(JSON.parse(get('settings.envs') || '[]').filter((e) => !(e.id === hhub.id && e.user === hhub.user)))),
    settings_get_font_size: () => get('settings.font.size') || '14px',
    settings_update_font_size: ({ size }) => set('settings.font.size', size),
    settings_get_data_dir: () => '/home/user/.local/share/Halvane/HalvaneApp/data',
    settings_get_logger_verbose: () => get('settings.log.verbose') === 'true',
    settings_update_logger_verbose: ({ verbose }) => set('settings.log.verbose', verbose ? 'true' : 'false'),
    settings_get_lang: () => get('settings.lang'),
    settings_update_lang: ({ lang }) => set('settings.lang', lang),
    settings_get_mode: () => get('settings.mode') || 'Light',
    settings_update_mode: ({ mode }) => {
      if (!['Light', 'Dark', 'System'].includes(mode)) throw 'invalid args `mode` for command `settings_update_mode`'
      return set('settings.mode', mode)
    },
    settings_get_blocks_dir: () => get('settings.dir.blocks'),
    settings_update_blocks_dir: ({ dir }) => set('settings.dir.blocks', dir),
    settings_export_storage: () => JSON.stringify(Object.entries(load()).map(([key, value]) => ({ key, value }))),
    settings_import_storage: ({ data }) => {
      let items
      try { items = JSON.parse(data) } catch (e) { throw String(e) }
      if (!Array.isArray(items) || !items.every((i) => i && typeof i.key === 'string' && typeof i.value === 'string'))
        throw 'invalid type: expected a sequence of {key, value}'
      save(Object.fromEntries(items.map((i) => [i.key, i.value])))
      return restart()
    },
    settings_clear_storage: () => { save({}); return restart() },
    modules_get_types: () => [{ t: 1, name: 'Hub', id: 'KX-100' }],
    hhub_reconnect: () => {
      const c = control()
      const plan = c.reconnect || []
      const next = plan.shift()
      localStorage.setItem(CONTROL, JSON.stringify({ ...c, reconnect: plan }))
      if (next === 'fail') throw { kind: 'other', message: 'connection refused' }
      if (next === 'refused') throw { kind: 'problem', message: { type: 'about:blank', title: null, status: 401, detail: null, instance: 9 } }
      return next === 'nothing'
    },
    hhub_disconnect: () => null,
    'plugin:os|platform': () => 'linux',
    'plugin:window|minimize': () => null,
    'plugin:window|toggle_maximize': () => null,
    'plugin:window|close': () => null,
    'plugin:window|start_dragging': () => null,
    'plugin:path|resolve_directory': () => '/downloads',
    'plugin:dialog|save': ({ options }) => {
      calls.push({ cmd: 'save-dialog', defaultPath: options && options.defaultPath })
      return control().savePath ?? null
    },
    'plugin:dialog|open': () => control().openPath ?? null,
    'plugin:fs|write_text_file': ({ path, contents }) => window.__halvaneWriteFile(path, contents),
    'plugin:fs|read_text_file': ({ path }) => window.__halvaneReadFile(path),
  }

  async function invoke(cmd, args) {
    calls.push({ cmd, args })
    const failing = control().fail || {}
    if (failing[cmd]) throw failing[cmd]
    const body = commands[cmd]
    if (!body) throw 'Command ' + cmd + ' not found'
    return body(args || {})
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set())
    listeners.get(event).add(handler)
    return Promise.resolve(() => listeners.get(event).delete(handler))
  }

  window.__HALVANE__ = Object.freeze({ invoke, listen })
  window.__halvaneTest = {
    calls,
    // A page's own bridge script adds its commands here; `load`, `save` and `control` give it the
    // same store and control record as the shell's commands.
    commands,
    store: { load, save, get, set },
    control,
    emit(event, payload) { for (const h of listeners.get(event) || []) h({ event, payload }) },
  }
})()
