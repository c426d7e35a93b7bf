// The commands the block views call, for the canvas fixture's block scene: a module "m1" of type 5
// whose register 100 holds 21.5 °C (a decimal register), and editor commands that succeed.
Object.assign(window.__halvaneTest.commands, {
  modules_find: ({ id }) => {
    if (id !== 'm1') throw { kind: 'other', message: 'no such device' }
    return { id: 'm1', label: 'Kitchen', ntype: 5, registers: { 100: '21500', 101: '0' }, configs: {}, register_aliases: {} }
  },
  modules_register_definition: ({ index }) => ({
    index,
    metadata: { unit: 14, access_mode: [0], format: index === 101 ? 0 : 5, min_value: null, max_value: null, has_graph: false },
  }),
  logic_synchronize_blocks_state: () => null,
  logic_execute_command: () => null,
  logic_execute: () => null,
})
