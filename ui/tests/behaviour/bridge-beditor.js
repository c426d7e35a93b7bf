// The block authoring commands for the test bridge. The descriptor check plays a few of the
// core's rules (an input block needs outputs and an I/O type, an output block inputs and an I/O
// type) and keeps a copy of each descriptor it saw in `window.__beditorChecked`; `compileFail` in the control record makes every compile fail with that error, `saved`
// collects what save_block received, `registers` gives the register indices per module type.
(() => {
  const test = window.__halvaneTest
  const CONTROL = '__halvane_test_control'
  const update = (change) => {
    const c = test.control()
    change(c)
    localStorage.setItem(CONTROL, JSON.stringify(c))
  }
  const other = (message) => ({ kind: 'other', message })
  window.__beditorChecked = []
  Object.assign(test.commands, {
    modules_get_types: () => [
      { t: 1, name: 'HHub', id: 'a' }, { t: 2, name: 'RelayHp', id: 'b' }, { t: 3, name: 'RelayLp', id: 'c' },
      { t: 4, name: 'OneWire', id: 'd' }, { t: 5, name: 'AnalogInput', id: 'e' },
    ],
    modules_get_registers: ({ module }) => (test.control().registers || { 1: [0, 1], 2: [0, 1, 2] })[module] || [],
    check_block_descriptor: ({ descriptor: d }) => {
      window.__beditorChecked.push(JSON.parse(JSON.stringify(d)))
      if (d.group !== 'output' && !d.outputs.length) throw other('outputs cannot be empty')
      if (d.group !== 'input' && !d.inputs.length) throw other('inputs cannot be empty')
      if (d.group !== 'process' && !d.ioType) throw other(`${d.group} blocks must have ioType specified`)
      return null
    },
    compile_code: () => {
      const fail = test.control().compileFail
      if (fail) throw fail
      return 0
    },
    save_block: (args) => {
      update((c) => { c.saved = [...(c.saved || []), args] })
      return null
    },
  })
})()
