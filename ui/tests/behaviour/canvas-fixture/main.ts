// The canvas on a page of its own, for the behaviour tests and the browser benchmark: the
// component as the logic page uses it, with a small node view, the canvas in window.__canvas and
// every event it raised in window.__events. ?scene=grid&nodes=N&links=M lays out a large room;
// ?scene=blocks shows three blocks with their views and the properties panel of the pressed one
// (window.__simulate(on) raises "logic-block-simulation").
import { createApp, h, shallowRef } from 'vue'
import { createI18n } from 'vue-i18n'
import PrimeVue from 'primevue/config'
import ToastService from 'primevue/toastservice'
import Tooltip from 'primevue/tooltip'
import Aura from '@primeuix/themes/aura'
import NodeCanvasBoard from '~/components/NodeCanvasBoard.vue'
import BlockViewDrawflow from '~/components/BlockViewDrawflow.vue'
import BlockProps from '~/components/BlockProps.vue'
import en from '~/i18n/locales/en.json'
import type { NodeCanvas } from '~/utils/canvas/node-canvas'
import type { LogicBlockDescriptor } from '~/types/logic'
import { type LogicNode, blockToNode, descriptorOf } from '~/utils/logic-nodes'
import { LogicBlockDescriptorVariableType as T, LogicBlockDescriptorVariableValidationType as R, LogicBlockIOType, LogicBlockType } from '~/utils/enums'

const params = new URLSearchParams(location.search)
if (params.get('dark') === '1') document.documentElement.classList.add('dark')

const NodeView = () => h('div', { class: 'fixture-node' }, [
  h('div', { class: 'fixture-title', style: 'height:20px;background:var(--p-surface-200);color:#000;text-align:center' }, 'block'),
  h('input', { class: 'fixture-field', style: 'width:90%;margin:4px' }),
])

const events: Array<[string, unknown]> = []
const w = window as unknown as { __canvas?: NodeCanvas; __events: typeof events; __ready?: boolean }
w.__events = events

const names = ['nodeCreated', 'nodeRemoved', 'nodeMoved', 'nodeSelected', 'nodeUnselected', 'connectionStart', 'connectionCreated',
  'connectionCancel', 'connectionRemoved', 'connectionSelected', 'connectionUnselected', 'zoom', 'translate', 'moduleChanged']

const num = [{ type: 'NUMBER' }]
const bool = [{ type: 'BOOLEAN' }]

function small(c: NodeCanvas) {
  c.addNode('a', [], [...num, ...bool], 40, 40, 'block block-input', {}, 'Block', 'a')
  c.addNode('b', [...num, ...bool], num, 400, 100, 'block block-process', {}, 'Block', 'b')
  c.addNode('c', num, [], 700, 300, 'block block-output', {}, 'Block', 'c')
  c.addLink('a', 'b', 'output_1', 'input_1')
}

// N nodes on a grid, M connections from each node's output to inputs of the next columns.
function grid(c: NodeCanvas, n: number, m: number) {
  const cols = Math.ceil(Math.sqrt(n))
  const ports = [{ type: 'NUMBER' }, { type: 'NUMBER' }]
  for (let i = 0; i < n; i++) c.addNode(`n${i}`, ports, ports, (i % cols) * 260, Math.floor(i / cols) * 120, 'block', {}, 'Block', `n${i}`)
  for (let k = 0; k < m; k++) {
    const from = k % n
    const to = (from + 1 + Math.floor(k / n) * 7) % n
    c.addLink(`n${from}`, `n${to}`, `output_${(k % 2) + 1}`, `input_${(Math.floor(k / n) % 2) + 1}`)
  }
}

function ready(c: NodeCanvas) {
  for (const name of names) c.on(name, (p: unknown) => events.push([name, p]))
  c.registerNode('Block', NodeView, {})
  w.__canvas = c
  const t0 = performance.now()
  if (params.get('scene') === 'grid') grid(c, Number(params.get('nodes') ?? 1000), Number(params.get('links') ?? 2000))
  else small(c)
  // The first draw is done when the browser has painted the frame after the nodes went in.
  requestAnimationFrame(() => requestAnimationFrame(() => {
    ;(window as unknown as { __firstDrawMs: number }).__firstDrawMs = performance.now() - t0
    w.__ready = true
  }))
}

// Sparse, as descriptor files give them: the core fills in the defaults.
const descriptors = [
  {
    id: { provider: 'Halvane', name: 'RegisterIn', version: 1 }, name: 'RegisterIn', group: LogicBlockType.Input, ioType: LogicBlockIOType.Register,
    ioRegisterFilters: [{ moduleId: 5, registerIds: [100, 101] }], outputs: [{ id: 'v', type: T.Number, abbrev: 'val' }], config: [], state: [], locales: {},
  },
  {
    id: { provider: 'Halvane', name: 'Threshold', version: 3 }, name: 'Threshold', group: LogicBlockType.Process,
    inputs: [{ id: 'in', type: T.Number, abbrev: 'in' }, { id: 'en', type: T.Boolean, abbrev: 'en' }],
    outputs: [{ id: 'out', type: T.Boolean, abbrev: 'out' }, { id: 'txt', type: T.String, abbrev: 'txt' }],
    config: [
      { id: 'limit', type: T.Number, validation: { rules: [{ type: R.Gte, value: 0 }] } },
      { id: 'mode', type: T.Enum, values: ['low', 'high'], default: '0' },
    ],
    state: [{ id: 'last', type: T.Number }],
    locales: { en: { description: 'Compares', inputs: [], outputs: [], config: [{ id: 'limit', name: 'Limit', description: 'The threshold' }, { id: 'mode', name: 'Mode', description: '' }], state: [] } },
  },
  {
    id: { provider: 'Halvane', name: 'Lamp', version: 1 }, name: 'Lamp', group: LogicBlockType.Output,
    inputs: [{ id: 'on', type: T.Boolean, abbrev: 'on' }], config: [], state: [], locales: {},
  },
] as unknown as LogicBlockDescriptor[]

const blocks = [
  { id: 'b1', descriptor_id: descriptors[0]!.id!, group: LogicBlockType.Input, name: '', ioType: LogicBlockIOType.Register, ioRegister: { type: 5, id: 'm1', register: 100 } },
  { id: 'b2', descriptor_id: descriptors[1]!.id!, group: LogicBlockType.Process, name: '', config: { mode: '0' }, state: { last: '' } },
  { id: 'b3', descriptor_id: descriptors[2]!.id!, group: LogicBlockType.Output, name: 'Hall lamp' },
]
const links = [
  { id: 'l1', src: { blockId: 'b1', channelId: 1 }, dst: { blockId: 'b2', channelId: 1 } },
  { id: 'l2', src: { blockId: 'b2', channelId: 1 }, dst: { blockId: 'b3', channelId: 1 } },
]
const positions: Record<string, [number, number]> = { b1: [40, 60], b2: [340, 60], b3: [640, 60] }

// The in-page bus of the studio (as its plugin provides it).
const handlers = new Map<string, Array<(p: unknown) => void>>()
const pageBus = {
  $event: (name: string, payload: unknown) => { for (const f of handlers.get(name) ?? []) f(payload) },
  $listen: (name: string, f: (p: unknown) => void) => handlers.set(name, [...(handlers.get(name) ?? []), f]),
}
;(window as unknown as { __simulate: (on: boolean) => void }).__simulate = (on) => pageBus.$event('logic-block-simulation', { active: on })

const selected = shallowRef<{ node: LogicNode; descriptor?: LogicBlockDescriptor } | null>(null)

function readyBlocks(c: NodeCanvas) {
  app.config.globalProperties.$df = c
  for (const name of names) c.on(name, (p: unknown) => events.push([name, p]))
  c.registerNode('Block', BlockViewDrawflow, { logicBlockDescriptors: descriptors })
  w.__canvas = c
  c.on('nodeSelected', (p: unknown) => {
    const node = c.getNodeFromId((p as { id: string }).id) as LogicNode
    selected.value = { node, descriptor: descriptorOf(descriptors, { provider: node.data.provider, name: node.data.type, version: node.data.version }) }
  })
  for (const b of blocks) {
    const [x, y] = positions[b.id]!
    const n = blockToNode.convert(b, { block_id: b.id, pos_x: x, pos_y: y }, 'Home', [], descriptorOf(descriptors, b.descriptor_id))
    c.addNode(n.name, descriptorOf(descriptors, b.descriptor_id)?.inputs ?? [], descriptorOf(descriptors, b.descriptor_id)?.outputs ?? [], x, y, n.class, n.data, 'Block', b.id)
  }
  for (const l of links) c.addLink(l.src.blockId, l.dst.blockId, `output_${l.src.channelId}`, `input_${l.dst.channelId}`)
  requestAnimationFrame(() => requestAnimationFrame(() => { w.__ready = true }))
}

const blocksScene = params.get('scene') === 'blocks'
const Root = () => blocksScene
  ? h('div', { style: 'display:flex' }, [
    h('div', { id: 'board' }, [h(NodeCanvasBoard, { onReady: readyBlocks })]),
    h('aside', { id: 'panel', style: 'width:260px;padding:8px' }, selected.value
      ? [h(BlockProps, { key: selected.value.node.id, node: selected.value.node, descriptor: selected.value.descriptor, devices: [], schedules: [], operationModes: [] })]
      : []),
  ])
  : h('div', { id: 'board' }, [h(NodeCanvasBoard, { onReady: ready })])

const app = createApp(Root)
Object.assign(app.config.globalProperties, pageBus)
app.use(PrimeVue, { theme: { preset: Aura, options: { darkModeSelector: '.dark' } } })
  .use(ToastService)
  .use(createI18n({ legacy: false, locale: 'en', fallbackLocale: 'en', messages: { en } }))
  .directive('tooltip', Tooltip)
  .mount('#app')
