import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, render } from 'vue'
import { NodeCanvas } from '~/utils/canvas/node-canvas'
import { connectionPath, fitView, keyAction, overlaps, pathBounds, regionReaches, shownArea, snap } from '~/utils/canvas/model'

describe('canvas geometry', () => {
  it.each([
    [30, 20], [30.4, 20], [31, 40], [-31, -40], [-30, -20], [10, 0], [11, 20], [0, 0], [19.6, 20], [49.5, 40], [50.5, 60], [-10.4, 0],
  ])('snaps %d to %d', (v, expected) => {
    expect(snap(v)).toBe(expected)
  })

  it.each([
    [0, 0, 100, 50, 0.5, ' M 0 0 C 50 0 50 50 100  50'],
    [100, 10, 20, 30, 0.5, ' M 100 10 C 140 10 -20 30 20  30'],
    [1.5, 2, 11.5, 2, 0.25, ' M 1.5 2 C 4 2 9 2 11.5  2'],
    [5, 5, 5, 9, 0.5, ' M 5 5 C 5 5 5 9 5  9'],
  ] as const)('path from (%d, %d) to (%d, %d) with curvature %d', (x1, y1, x2, y2, c, expected) => {
    expect(connectionPath(x1, y1, x2, y2, c)).toBe(expected)
  })

  it.each([
    // one node 200 × 60 in 1000 × 700: the zoom is capped at zoom_max
    { boxes: [{ left: 0, top: 0, width: 200, height: 60 }], zoom: 1.6, x: 500 - 100 * 1.6 - 500 * (1 - 1.6), y: 350 - 30 * 1.6 - 350 * (1 - 1.6) },
    // a wide spread is limited by the width: (1000 - 100) / 1800
    { boxes: [{ left: -400, top: 0, width: 200, height: 60 }, { left: 1200, top: 100, width: 200, height: 60 }], zoom: 0.5, x: 500 - 500 * 0.5 - 500 * 0.5, y: 350 - 80 * 0.5 - 350 * 0.5 },
    // a huge spread never goes below zoom_min
    { boxes: [{ left: 0, top: 0, width: 200, height: 60 }, { left: 0, top: 9000, width: 200, height: 60 }], zoom: 0.5, x: 500 - 100 * 0.5 - 500 * 0.5, y: 350 - 4530 * 0.5 - 350 * 0.5 },
  ])('zoom to fit %#', ({ boxes, zoom, x, y }) => {
    const v = fitView(boxes, { width: 1000, height: 700 }, { width: 1000, height: 700 }, 50, 0.5, 1.6)!
    expect(v.zoom).toBeCloseTo(zoom, 10)
    expect(v.x).toBeCloseTo(x, 10)
    expect(v.y).toBeCloseTo(y, 10)
  })

  it.each([
    { view: { zoom: 1, x: 0, y: 0 }, area: { left: -10, top: -10, width: 1020, height: 720 } },
    // moved left and up by 300 × 200: the room's part from (300, 200) shows
    { view: { zoom: 1, x: -300, y: -200 }, area: { left: 290, top: 190, width: 1020, height: 720 } },
    // half size about the centre (500, 350): twice as much shows around it
    { view: { zoom: 0.5, x: 0, y: 0 }, area: { left: -510, top: -360, width: 2020, height: 1420 } },
    { view: { zoom: 2, x: 100, y: 0 }, area: { left: 190, top: 165, width: 520, height: 370 } },
  ])('the shown part of the room for view $view', ({ view, area }) => {
    expect(shownArea(view, { width: 1000, height: 700 }, { width: 1000, height: 700 }, 10)).toEqual(area)
  })

  it('shows exactly what zoom to fit fitted', () => {
    const boxes = [{ left: -400, top: 30, width: 200, height: 60 }, { left: 1200, top: 500, width: 200, height: 90 }]
    const size = { width: 1000, height: 700 }
    const view = fitView(boxes, size, size, 50, 0.2, 2)!
    const a = shownArea(view, size, size, 0)
    // the fitted boxes' span with the margin (50 screen pixels) on the limiting side
    expect(a.left).toBeCloseTo(-400 - 50 / view.zoom)
    expect(a.left + a.width).toBeCloseTo(1400 + 50 / view.zoom)
  })

  it.each([
    [0, 0, 100, 50],
    [300, 40, 20, 400], // backwards: the curve swings out beyond both ends
    [10, 500, 10, 20],
    [-50, 7, 900, 7],
  ])('the bounds of the path from (%d, %d) to (%d, %d) hold the whole curve', (x1, y1, x2, y2) => {
    const b = pathBounds(x1, y1, x2, y2, 0.5)
    const d = Math.abs(x2 - x1) * 0.5
    const cx = [x1, x1 + d, x2 - d, x2]
    const cy = [y1, y1, y2, y2]
    const at = (p: number[], t: number) => (1 - t) ** 3 * p[0]! + 3 * (1 - t) ** 2 * t * p[1]! + 3 * (1 - t) * t ** 2 * p[2]! + t ** 3 * p[3]!
    for (let i = 0; i <= 100; i++) {
      const x = at(cx, i / 100)
      const y = at(cy, i / 100)
      expect(x).toBeGreaterThanOrEqual(b.left)
      expect(x).toBeLessThanOrEqual(b.left + b.width)
      expect(y).toBeGreaterThanOrEqual(b.top)
      expect(y).toBeLessThanOrEqual(b.top + b.height)
    }
  })

  it.each([
    [{ left: 0, top: 0, width: 10, height: 10 }, { left: 5, top: 5, width: 10, height: 10 }, true],
    [{ left: 0, top: 0, width: 10, height: 10 }, { left: 10, top: 0, width: 10, height: 10 }, false],
    [{ left: 0, top: 0, width: 10, height: 10 }, { left: 2, top: -30, width: 1, height: 100 }, true],
    [{ left: 0, top: 0, width: 10, height: 10 }, { left: -5, top: 11, width: 30, height: 3 }, false],
  ])('box %o overlaps %o: %s', (a, b, expected) => {
    expect(overlaps(a, b)).toBe(expected)
    expect(overlaps(b, a)).toBe(expected)
  })

  it('has nothing to fit without nodes or with a box of no size', () => {
    const size = { width: 1000, height: 700 }
    expect(fitView([], size, size, 50, 0.5, 1.6)).toBeNull()
    expect(fitView([{ left: 5, top: 5, width: 0, height: 60 }], size, size, 50, 0.5, 1.6)).toBeNull()
  })

  it.each([
    // region 100..300 × 100..200; the node's box is 200 wide and 60 high
    [{ pos_x: 150, pos_y: 150 }, true],
    [{ pos_x: -99, pos_y: 150 }, true], // its right part overlaps
    [{ pos_x: -100, pos_y: 150 }, false],
    [{ pos_x: 299, pos_y: 41 }, true],
    [{ pos_x: 300, pos_y: 150 }, false],
    [{ pos_x: 150, pos_y: 40 }, false],
    [{ pos_x: 150, pos_y: 200 }, false],
  ])('region reaches node at %j: %s', (node, expected) => {
    expect(regionReaches({ left: 100, top: 100, width: 200, height: 100 }, node, 60)).toBe(expected)
  })

  it.each([
    ['Delete', false, false, false, 'delete'],
    ['Backspace', false, false, false, 'delete'],
    ['Delete', false, false, true, 'none'],
    ['Backspace', false, false, true, 'none'],
    ['d', true, false, false, 'duplicate'],
    ['D', true, false, false, 'duplicate'],
    ['d', false, true, true, 'duplicate'],
    ['d', false, false, false, 'none'],
    ['x', true, false, false, 'none'],
  ] as const)('key %s ctrl=%s meta=%s in a field=%s: %s', (key, ctrl, meta, field, expected) => {
    expect(keyAction(key, ctrl, meta, field)).toBe(expected)
  })
})

// The canvas itself in a DOM without layout: ports measure nothing, so a connection's path runs
// between its nodes' corners, which is enough to see what moves with what.
const View = (props: { label?: string }) => h('div', [h('span', { class: 'view' }, props.label), h('input', { class: 'field' })])

let container: HTMLElement
let canvas: NodeCanvas
let events: Array<[string, unknown]>

function pointer(type: string, target: Element, x: number, y: number, extra: Partial<PointerEventInit> = {}) {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, ...extra }))
}

function el(id: string): HTMLElement {
  return container.querySelector<HTMLElement>(`#node-${id}`)!
}

function paths(): string[] {
  return [...container.querySelectorAll('.connection .main-path')].map((p) => p.getAttribute('d')!)
}

const numberPort = [{ type: 'NUMBER' }]

beforeEach(() => {
  container = document.createElement('div')
  container.className = 'parent-drawflow'
  document.body.appendChild(container)
  canvas = new NodeCanvas(container, { h, render })
  canvas.start()
  canvas.registerNode('Block', View, { label: 'block' })
  events = []
  for (const name of ['nodeCreated', 'nodeRemoved', 'nodeMoved', 'nodeSelected', 'nodeUnselected', 'connectionCreated',
    'connectionRemoved', 'connectionCancel', 'connectionSelected', 'zoom', 'moduleChanged']) {
    canvas.on(name, (p: unknown) => events.push([name, p]))
  }
})

afterEach(() => {
  canvas.unmountAll()
  canvas.destroy()
  container.remove()
})

describe('NodeCanvas', () => {
  it('draws nodes with their ports and views, and records a link at both ends', async () => {
    canvas.addNode('a', [], [{ type: 'NUMBER' }, { type: 'BOOLEAN' }], 0, 0, 'block block-input', { n: 1 }, 'Block', 'a')
    canvas.addNode('b', [{ type: 'NUMBER' }, {}], [], 300, 100, 'block', {}, 'Block', 'b')
    canvas.addLink('a', 'b', 'output_1', 'input_1')
    canvas.addLink('a', 'b', 'output_1', 'input_1')
    // paths are laid out together once the current task's run of links is over
    expect(paths()).toEqual([''])
    await Promise.resolve()

    expect(el('a').className).toBe('drawflow-node block block-input')
    expect([...el('a').querySelectorAll('.outputs > div')].map((p) => p.className)).toEqual(['output output_1 channel-int', 'output output_2 channel-bool'])
    expect([...el('b').querySelectorAll('.inputs > div')].map((p) => p.className)).toEqual(['input input_1 channel-int', 'input input_2'])
    expect(el('a').querySelector('.drawflow_content_node .view')!.textContent).toBe('block')
    expect(el('b').style.left).toBe('300px')
    const svg = container.querySelectorAll('svg.connection')
    expect(svg).toHaveLength(1)
    expect(svg[0]!.getAttribute('class')).toBe('connection node_in_node-b node_out_node-a output_1 input_1 channel-int')
    expect(paths()).toEqual([' M 0 0 C 150 0 150 100 300  100'])
    const b = canvas.getNodeFromId('b')!
    expect(b.inputs.input_1!.connections).toEqual([{ node: 'a', channel: 'output_1' }])
    expect(canvas.getNodeFromId('a')!.outputs.output_1!.connections).toEqual([{ node: 'b', channel: 'input_1' }])
    expect(events.filter(([n]) => n === 'nodeCreated').map(([, p]) => p)).toEqual(['a', 'b'])
  })

  it('a drag moves the connections with the node and snaps it on the drop; a drag back to the start does not', () => {
    canvas.addNode('a', [], numberPort, 0, 0, 'block', {}, 'Block', 'a')
    canvas.addNode('b', numberPort, [], 300, 100, 'block', {}, 'Block', 'b')
    canvas.addLink('a', 'b', 'output_1', 'input_1')

    const content = el('b').querySelector('.view')!
    pointer('pointerdown', content, 10, 10)
    pointer('pointermove', container, 41, 15)
    expect(paths()).toEqual([' M 0 0 C 165.5 0 165.5 105 331  105'])
    pointer('pointerup', container, 41, 15)
    expect(canvas.getNodeFromId('b')).toMatchObject({ pos_x: 340, pos_y: 100 })
    expect(el('b').style.left).toBe('340px')
    expect(paths()).toEqual([' M 0 0 C 170 0 170 100 340  100'])
    expect(events.filter(([n]) => n === 'nodeMoved')).toEqual([['nodeMoved', 'b']])

    events = []
    pointer('pointerdown', content, 10, 10)
    pointer('pointermove', container, 23, 10)
    pointer('pointermove', container, 10, 10)
    pointer('pointerup', container, 10, 10)
    expect(canvas.getNodeFromId('b')).toMatchObject({ pos_x: 340, pos_y: 100 })
    expect(events.filter(([n]) => n === 'nodeMoved')).toEqual([])
  })

  it('Delete removes the selected nodes with their connections, but not while typing in a field of a node', () => {
    canvas.addNode('a', [], numberPort, 0, 0, 'block', {}, 'Block', 'a')
    canvas.addNode('b', numberPort, [], 300, 0, 'block', {}, 'Block', 'b')
    canvas.addLink('a', 'b', 'output_1', 'input_1')

    pointer('pointerdown', el('a').querySelector('.field')!, 5, 5)
    pointer('pointerup', container, 5, 5)
    container.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true }))
    expect(canvas.getNodeFromId('a')).toBeDefined()

    pointer('pointerdown', el('a').querySelector('.view')!, 5, 5)
    pointer('pointerup', container, 5, 5)
    const key = new KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true })
    container.dispatchEvent(key)
    expect(key.defaultPrevented).toBe(true)
    expect(canvas.getNodeFromId('a')).toBeUndefined()
    expect(container.querySelector('#node-a')).toBeNull()
    expect(container.querySelectorAll('svg.connection')).toHaveLength(0)
    expect(canvas.getNodeFromId('b')!.inputs.input_1!.connections).toEqual([])
    expect(events.filter(([n]) => n === 'connectionRemoved' || n === 'nodeRemoved')).toEqual([
      ['connectionRemoved', { output_id: 'a', input_id: 'b', output_class: 'output_1', input_class: 'input_1' }],
      ['nodeRemoved', 'a'],
    ])
  })

  it('Ctrl+D copies each selected node 40 px right and below, without connections, and leaves nothing selected', () => {
    canvas.addNode('a', [], numberPort, 0, 0, 'block', { n: 1 }, 'Block', 'a')
    canvas.addNode('b', numberPort, [], 300, 20, 'block', { n: 2 }, 'Block', 'b')
    canvas.addLink('a', 'b', 'output_1', 'input_1')
    pointer('pointerdown', el('a'), 5, 5)
    pointer('pointerup', container, 5, 5)
    pointer('pointerdown', el('b'), 5, 5, { ctrlKey: true })
    pointer('pointerup', container, 5, 5)
    expect(events.filter(([n]) => n === 'nodeSelected').map(([, p]) => p)).toEqual([{ id: 'a', ctrl: false }, { id: 'b', ctrl: true }])
    events = []

    container.dispatchEvent(new KeyboardEvent('keydown', { key: 'D', ctrlKey: true, bubbles: true, cancelable: true }))
    const created = events.filter(([n]) => n === 'nodeCreated').map(([, p]) => p as string)
    expect(created).toHaveLength(2)
    const copies = created.map((id) => canvas.getNodeFromId(id)!)
    expect(copies.map((c) => [c.pos_x, c.pos_y, c.data])).toEqual([[40, 40, { n: 1 }], [340, 60, { n: 2 }]])
    expect(copies.every((c) => Object.values({ ...c.inputs, ...c.outputs }).every((p) => p.connections.length === 0))).toBe(true)
    expect(copies[0]!.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(container.querySelectorAll('.drawflow-node.selected')).toHaveLength(0)
    expect(events.filter(([n]) => n === 'nodeUnselected')).toHaveLength(2)
    expect(container.querySelectorAll('svg.connection')).toHaveLength(1)
  })

  it('updateConnections keeps exactly the given links of the shown module, without events', () => {
    for (const id of ['a', 'b', 'c']) canvas.addNode(id, numberPort, numberPort, 0, 0, 'block', {}, 'Block', id)
    canvas.addLink('a', 'b', 'output_1', 'input_1')
    canvas.addLink('b', 'c', 'output_1', 'input_1')
    events = []
    canvas.updateConnections('Home', [
      { src: { blockId: 'b', channelId: 1 }, dst: { blockId: 'c', channelId: 1 } },
      { src: { blockId: 'a', channelId: 1 }, dst: { blockId: 'c', channelId: 1 } },
      { src: { blockId: 'x', channelId: 1 }, dst: { blockId: 'c', channelId: 1 } },
    ])
    const classes = [...container.querySelectorAll('svg.connection')].map((s) => s.getAttribute('class')).sort()
    expect(classes).toEqual([
      'connection node_in_node-c node_out_node-a output_1 input_1 channel-int',
      'connection node_in_node-c node_out_node-b output_1 input_1 channel-int',
    ])
    expect(canvas.getNodeFromId('b')!.inputs.input_1!.connections).toEqual([])
    expect(canvas.getNodeFromId('c')!.inputs.input_1!.connections).toEqual([{ node: 'b', channel: 'output_1' }, { node: 'a', channel: 'output_1' }])
    expect(events).toEqual([])
  })

  it('modules keep their own nodes and view; a node view is unmounted when its module is left', () => {
    const unmounted = vi.fn()
    const Tracked = defineComponent({ setup: () => () => h('span', 'x'), unmounted })
    canvas.registerNode('Tracked', Tracked)
    canvas.addModule('room')
    canvas.addNode('a', [], [], 0, 0, 'block', {}, 'Tracked', 'a')
    canvas.zoom_in()
    canvas.canvas_x = 30
    canvas.changeModule('room')
    expect(unmounted).toHaveBeenCalledTimes(1)
    expect(container.querySelector('#node-a')).toBeNull()
    expect([canvas.zoom, canvas.canvas_x]).toEqual([1, 0])
    canvas.addNode('r', [], [], 0, 0, 'block', {}, 'Tracked', 'r')
    canvas.changeModule('Home')
    expect(container.querySelector('#node-a')).not.toBeNull()
    expect(container.querySelector('#node-r')).toBeNull()
    expect([canvas.zoom, canvas.canvas_x]).toEqual([1.1, 30])
    expect(canvas.precanvas.style.transform).toBe('translate(30px, 0px) scale(1.1)')
    expect(canvas.getNodeFromModuleById('room', 'r')).toBeDefined()
    canvas.removeSingleConnection('a', 'r', 'output_1', 'input_1')
    canvas.removeModule('room')
    expect(events.filter(([n]) => n === 'moduleChanged').map(([, p]) => p)).toEqual(['room', 'Home'])
    expect(canvas.getNodeFromModuleById('room', 'r')).toBeUndefined()
  })

  it('refuses a handler that is not a function', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(canvas.on('zoom', 'nope')).toBe(false)
    expect(error).toHaveBeenCalledWith('The listener callback must be a function, the given type is string')
    error.mockRestore()
  })

  it('the wheel zooms in steps of 0.02 and the zoom stays within its bounds', () => {
    container.dispatchEvent(new WheelEvent('wheel', { deltaY: -10, bubbles: true, cancelable: true }))
    expect(canvas.zoom).toBeCloseTo(1.02, 10)
    container.dispatchEvent(new WheelEvent('wheel', { deltaY: 10, bubbles: true, cancelable: true }))
    container.dispatchEvent(new WheelEvent('wheel', { deltaY: 10, bubbles: true, cancelable: true }))
    expect(canvas.zoom).toBeCloseTo(0.98, 10)
    canvas.zoom = 1.6
    canvas.zoom_in()
    expect(canvas.zoom).toBe(1.6)
    expect(events.filter(([n]) => n === 'zoom')).toHaveLength(3)
  })

  it('locateNextBlock visits the nodes in turn and starts again after the last', () => {
    canvas.locateNextBlock()
    expect(canvas.nextNodeIndexToLocate).toBe(0)
    canvas.addNode('a', [], [], 100, 0, 'block', {}, 'Block', 'a')
    canvas.addNode('b', [], [], 500, 0, 'block', {}, 'Block', 'b')
    const xs = [1, 2, 3].map(() => {
      canvas.locateNextBlock()
      return canvas.canvas_x
    })
    // no layout here: the inner element measures 0, so the node's left edge plus half its width goes to 0
    expect(xs).toEqual([-200, -600, -200])
  })
})
