// The canvas on a page of its own, for the behaviour tests and the browser benchmark: the
// component as the logic page uses it, with a small node view, the canvas in window.__canvas and
// every event it raised in window.__events. ?scene=grid&nodes=N&links=M lays out a large room.
import { createApp, h } from 'vue'
import PrimeVue from 'primevue/config'
import Aura from '@primeuix/themes/aura'
import NodeCanvasBoard from '~/components/NodeCanvasBoard.vue'
import type { NodeCanvas } from '~/utils/canvas/node-canvas'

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

const Root = () => h('div', { id: 'board' }, [h(NodeCanvasBoard, { onReady: ready })])

createApp(Root).use(PrimeVue, { theme: { preset: Aura, options: { darkModeSelector: '.dark' } } }).mount('#app')
