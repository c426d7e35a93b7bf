// The node canvas of the logic page: one model per room ("module"), the shown module drawn as
// node elements with ports and SVG connections, and the pointer, key and wheel handling that
// selects, moves, connects, duplicates and deletes nodes, pans and zooms. It knows nothing of the
// core: every change is raised as an event that the page turns into commands.
//
// Class names carry behaviour: the canvas finds nodes ("drawflow-node", id "node-" + id), ports
// ("input"/"output" + port name) and connections ("connection", "node_in_node-" + input node,
// "node_out_node-" + output node, output port, input port) by them.
import type { AppContext, Component, VNode, h as vueH, render as vueRender } from 'vue'
import {
  type Box,
  type CanvasModel,
  type CanvasModule,
  type CanvasNode,
  type CanvasPort,
  type ConnectionValue,
  type LinkEndsLike,
  type Size,
  DUPLICATE_OFFSET,
  FIT_MARGIN,
  FLOW_ANIMATION_MS,
  HOME_MODULE,
  NODE_HEIGHT,
  NODE_WIDTH,
  WHEEL_STEP,
  bareCopy,
  connectionClasses,
  connectionOfClasses,
  connectionOfLink,
  connectionPath,
  deepCopy,
  defaultView,
  emptyModel,
  emptyModule,
  fitView,
  isRecorded,
  keyAction,
  kindClass,
  kindOfClasses,
  makePorts,
  moduleConnections,
  nodeConnections,
  overlaps,
  pathBounds,
  randomId,
  record,
  regionReaches,
  sameConnection,
  shownArea,
  snap,
  unrecord,
} from './model'
import { addKeyed } from '../keyed-sets'

export { CanvasEvent } from './model'
export type { CanvasModel, CanvasNode, ConnectionValue } from './model'

export interface RenderFunctions {
  h: typeof vueH
  render: typeof vueRender
}

interface NodeType {
  html: Component
  props: Record<string, unknown>
  options: unknown
}

type Handler = (payload: unknown) => void

const connectionKey = (c: ConnectionValue) => `${c.output_id}\u0000${c.output_class}\u0000${c.input_id}\u0000${c.input_class}`

const SVG = 'http://www.w3.org/2000/svg'

// How far beyond the container's edges (in canvas pixels) nodes and connections stay rendered,
// and how far a node's ports reach out of its box.
const SHOWN_MARGIN = 100
const PORT_REACH = 20

function followPath(circle: SVGCircleElement, d: string): void {
  circle.style.setProperty('offset-path', `path('${d}')`)
}

interface Point {
  x: number
  y: number
}

export class NodeCanvas {
  container: HTMLElement
  precanvas: HTMLElement
  drawflow: CanvasModel = emptyModel()
  module = HOME_MODULE
  zoom = 1
  zoom_min = 0.5
  zoom_max = 1.6
  zoom_value = 0.1
  zoom_last_value = 1
  canvas_x = 0
  canvas_y = 0
  curvature = 0.5
  nextNodeIndexToLocate = 0
  noderegister: Record<string, NodeType> = {}

  node_selected: HTMLElement | null = null
  nodes_selected: HTMLElement[] = []
  connection_selected: SVGPathElement | null = null

  pos_x = 0
  pos_y = 0
  pos_x_start = 0
  pos_y_start = 0
  drag = false
  connection = false
  editor_selected = false
  isShiftKey = false
  first_click: Element | null = null
  ele_selected: Element | null = null
  connection_ele: SVGSVGElement | null = null

  private readonly events = new Map<string, Handler[]>()
  private readonly renderFns: RenderFunctions
  private readonly appContext: AppContext | null
  private readonly mounted = new Set<HTMLElement>()
  // Drawn connections by node id, so that moving a node touches only its own connections.
  private readonly drawn = new Map<string, Set<SVGSVGElement>>()
  private readonly nodeEls = new Map<string, HTMLElement>()
  // Connections drawn by operations that come in runs (a page adding its links one by one) are
  // laid out together once the run is over: all ports are measured, then all paths written, so
  // the browser lays the page out once instead of once per connection.
  private readonly pending = new Set<SVGSVGElement>()
  private flushQueued = false
  // Where each port's centre sits inside its node, in canvas pixels (measured once laid out).
  private portOffsets = new WeakMap<Element, Point>()
  private highlighted: Element[] = []
  private region: HTMLElement | null = null
  private regionStart: Point = { x: 0, y: 0 }
  private pressedAt: Point = { x: 0, y: 0 }
  private panX = 0
  private panY = 0
  private deleteIcon: SVGSVGElement | null = null
  private readonly listeners: Array<[string, EventListener, AddEventListenerOptions?]> = []
  // Nodes and connections outside the shown part of the room are taken out of rendering
  // (display: none): the browser then styles, lays out and paints only what the view shows, so a
  // frame of a drag or a pan costs what is in view and not the whole room. They stay in the
  // document, with their paths written, and come back as soon as the view reaches them.
  private readonly hidden = new Set<Element>()
  // What waits for a node to come into view (whenShown), by node id.
  private readonly showWaiters = new Map<string, Set<() => void>>()
  private readonly links = new Set<SVGSVGElement>()
  private readonly linkBounds = new WeakMap<SVGSVGElement, Box>()
  // Each node's size as last laid out, and the tallest, which stands for a node not laid out yet.
  private readonly nodeSizes = new Map<string, Size>()
  private tallest = NODE_HEIGHT
  // Where a port sits in a node of a class, by its side and number: the stylesheet places ports
  // by their number alone, so a node out of view takes its ports' places from another one.
  private readonly portPlaces = new Map<string, Point>()
  private viewSize: { container: Size; inner: Size } | null = null
  private resizeWatch: ResizeObserver | null = null

  constructor(container: HTMLElement, render: RenderFunctions, appContext: AppContext | null = null) {
    this.container = container
    this.renderFns = render
    this.appContext = appContext
    this.precanvas = document.createElement('div')
  }

  // ---- set-up --------------------------------------------------------------------------------

  start(): void {
    this.container.tabIndex = 0
    this.precanvas.classList.add('drawflow')
    this.container.appendChild(this.precanvas)
    const listen = (type: string, fn: (e: never) => void, options?: AddEventListenerOptions) => {
      const l = fn as unknown as EventListener
      this.container.addEventListener(type, l, options)
      this.listeners.push([type, l, options])
    }
    listen('pointerdown', (e: PointerEvent) => this.press(e))
    listen('pointermove', (e: PointerEvent) => this.move(e))
    listen('pointerup', (e: PointerEvent) => this.release(e))
    listen('contextmenu', (e: MouseEvent) => this.contextmenu(e))
    listen('keydown', (e: KeyboardEvent) => this.key(e))
    listen('wheel', (e: WheelEvent) => this.wheel(e), { passive: false })
    if (typeof ResizeObserver === 'function') {
      this.resizeWatch = new ResizeObserver(() => {
        this.viewSize = null
        this.cull()
      })
      this.resizeWatch.observe(this.container)
    }
    this.load()
  }

  // Removes the canvas's own handlers from the container (when the component that made it goes).
  destroy(): void {
    for (const [type, l, options] of this.listeners) this.container.removeEventListener(type, l, options)
    this.listeners.length = 0
    this.resizeWatch?.disconnect()
    this.resizeWatch = null
  }

  on(event: string, handler: unknown): boolean {
    if (typeof handler !== 'function') {
      console.error(`The listener callback must be a function, the given type is ${typeof handler}`)
      return false
    }
    const list = this.events.get(event) ?? []
    list.push(handler as Handler)
    this.events.set(event, list)
    return true
  }

  dispatch(event: string, payload: unknown): void {
    for (const h of this.events.get(event) ?? []) h(payload)
  }

  registerNode(name: string, html: Component, props: Record<string, unknown> = {}, options: unknown = {}): void {
    this.noderegister[name] = { html, props, options }
  }

  // ---- modules -------------------------------------------------------------------------------

  private shown(): CanvasModule {
    return this.drawflow.drawflow[this.module] ?? emptyModule()
  }

  private shownForWrite(): CanvasModule {
    return (this.drawflow.drawflow[this.module] ??= emptyModule())
  }

  addModule(name: string): void {
    this.drawflow.drawflow[name] = emptyModule()
    this.dispatch('moduleCreated', name)
  }

  changeModule(name: string): void {
    const current = this.drawflow.drawflow[this.module]
    if (current) {
      current.state = { canvas_x: this.canvas_x, canvas_y: this.canvas_y, zoom: this.zoom, zoom_last_view: this.zoom_last_value }
    }
    this.dispatch('moduleChanged', name)
    this.module = name
    this.canvas_x = 0
    this.canvas_y = 0
    this.zoom = 1
    this.zoom_last_value = 1
    this.applyTransform()
    this.emptyDrawing()
    this.load()
    const view = this.drawflow.drawflow[name]?.state ?? defaultView()
    this.canvas_x = view.canvas_x
    this.canvas_y = view.canvas_y
    this.zoom = view.zoom
    this.zoom_last_value = view.zoom_last_view
    this.applyTransform()
  }

  removeModule(name: string): void {
    if (this.module === name) this.changeModule(HOME_MODULE)
    delete this.drawflow.drawflow[name]
    this.dispatch('moduleRemoved', name)
  }

  import(model: CanvasModel, notify = true): void {
    this.emptyDrawing()
    this.drawflow = deepCopy(model)
    this.load()
    if (notify) this.dispatch('import', 'import')
  }

  export(): CanvasModel {
    const copy = deepCopy(this.drawflow)
    this.dispatch('export', copy)
    return copy
  }

  clear(name: string): void {
    this.unmountAll()
    this.module = name
  }

  unmountAll(): void {
    this.emptyDrawing()
    this.drawflow = emptyModel()
  }

  // ---- nodes ---------------------------------------------------------------------------------

  addNode(
    name: string,
    inputs: ReadonlyArray<unknown>,
    outputs: ReadonlyArray<unknown>,
    x: number,
    y: number,
    classText: string,
    data: unknown,
    html: string,
    id?: string,
    typenode = 'vue',
  ): string {
    const node: CanvasNode = {
      id: id || randomId(),
      name,
      data,
      class: classText,
      html,
      typenode,
      inputs: makePorts('input', inputs),
      outputs: makePorts('output', outputs),
      pos_x: x,
      pos_y: y,
    }
    this.shownForWrite().data[node.id] = node
    this.drawNode(node)
    this.dispatch('nodeCreated', node.id)
    return node.id
  }

  copyNode(node: CanvasNode, x: number, y: number, classText: string, html: string): string {
    const copy: CanvasNode = {
      id: randomId(),
      name: node.name,
      data: deepCopy(node.data),
      class: classText,
      html,
      typenode: node.typenode,
      inputs: bareCopy(node.inputs),
      outputs: bareCopy(node.outputs),
      pos_x: x,
      pos_y: y,
    }
    this.shownForWrite().data[copy.id] = copy
    this.drawNode(copy)
    this.dispatch('nodeCreated', copy.id)
    return copy.id
  }

  removeNodeId(elementId: string): void {
    const id = elementId.startsWith('node-') ? elementId.slice(5) : elementId
    const module = this.shown()
    if (!module.data[id]) return
    for (const c of nodeConnections(module, id)) {
      unrecord(module, c)
      this.undraw(c)
      this.dispatch('connectionRemoved', c)
    }
    const el = this.nodeElement(id)
    if (el) {
      this.unmountView(el)
      if (this.node_selected === el) this.node_selected = null
      this.nodes_selected = this.nodes_selected.filter((n) => n !== el)
      if (el.parentElement) this.hidden.delete(el.parentElement)
      el.parentElement?.remove()
      this.nodeEls.delete(id)
      this.nodeSizes.delete(id)
    }
    delete module.data[id]
    this.dispatch('nodeRemoved', id)
  }

  updateNodeDataFromId(id: string, data: unknown): void {
    for (const module of Object.values(this.drawflow.drawflow)) {
      const node = module.data[id]
      if (node) {
        node.data = deepCopy(data)
        return
      }
    }
  }

  propagateNodeChanges(node: { id: string; data: unknown }): void {
    for (const module of Object.values(this.drawflow.drawflow)) {
      const n = module.data[node.id]
      if (n) n.data = deepCopy(node.data)
    }
  }

  getNodeFromId(id: string): CanvasNode | undefined {
    const shown = this.drawflow.drawflow[this.module]?.data[id]
    if (shown) return deepCopy(shown)
    for (const module of Object.values(this.drawflow.drawflow)) {
      if (module.data[id]) return deepCopy(module.data[id])
    }
    return undefined
  }

  getNodeFromModuleById(moduleName: string, id: string): CanvasNode | undefined {
    const node = this.drawflow.drawflow[moduleName]?.data[id]
    return node ? deepCopy(node) : undefined
  }

  // ---- connections ---------------------------------------------------------------------------

  addLink(outputId: string, inputId: string, outputClass: string, inputClass: string): void {
    const c: ConnectionValue = { output_id: outputId, input_id: inputId, output_class: outputClass, input_class: inputClass }
    const module = this.drawflow.drawflow[this.module]
    if (!module || !record(module, c)) return
    this.draw(c)
  }

  removeSingleConnection(outputId: string, inputId: string, outputClass: string, inputClass: string): boolean {
    const c: ConnectionValue = { output_id: outputId, input_id: inputId, output_class: outputClass, input_class: inputClass }
    for (const [name, module] of Object.entries(this.drawflow.drawflow)) {
      if (!module.data[outputId] || !module.data[inputId]) continue
      if (!unrecord(module, c)) return false
      if (name === this.module) this.undraw(c)
      this.dispatch('connectionRemoved', c)
      return true
    }
    return false
  }

  removeConnection(): void {
    const path = this.connection_selected
    if (!path) return
    const c = connectionOfClasses(path.parentElement?.classList ?? [])
    this.connection_selected = null
    if (!c) return
    unrecord(this.shown(), c)
    this.undraw(c)
    this.dispatch('connectionRemoved', c)
  }

  updateConnections(moduleName: string, links: ReadonlyArray<LinkEndsLike>): void {
    const module = this.drawflow.drawflow[moduleName]
    const wanted = links.map(connectionOfLink)
    if (module) {
      const keep = new Set(wanted.map(connectionKey))
      for (const c of moduleConnections(module)) {
        if (keep.has(connectionKey(c))) continue
        unrecord(module, c)
        if (moduleName === this.module) this.undraw(c)
      }
    }
    if (moduleName !== this.module) return
    for (const w of wanted) {
      if (!isRecorded(module, w)) this.addLink(w.output_id, w.input_id, w.output_class, w.input_class)
    }
  }

  executeDataFlowAnimation(id: string, output: number | string): void {
    for (const el of this.drawn.get(id) ?? []) {
      const c = connectionOfClasses(el.classList)
      if (!c || c.output_id !== id || c.output_class !== `output_${output}`) continue
      const circle = el.querySelector('circle')
      if (!circle) continue
      followPath(circle, el.querySelector('.main-path')?.getAttribute('d') ?? '')
      circle.classList.add('run')
      setTimeout(() => {
        circle.classList.remove('run')
        circle.style.removeProperty('offset-path')
      }, FLOW_ANIMATION_MS)
    }
  }

  // ---- zoom and pan --------------------------------------------------------------------------

  zoom_in(): void {
    if (this.zoom < this.zoom_max) {
      this.zoom += this.zoom_value
      this.zoom_refresh()
    }
  }

  zoom_out(): void {
    if (this.zoom > this.zoom_min) {
      this.zoom -= this.zoom_value
      this.zoom_refresh()
    }
  }

  zoom_reset(): void {
    if (this.zoom !== 1) {
      this.zoom = 1
      this.zoom_refresh()
    }
  }

  zoom_refresh(): void {
    this.dispatch('zoom', this.zoom)
    this.canvas_x = (this.canvas_x / this.zoom_last_value) * this.zoom
    this.canvas_y = (this.canvas_y / this.zoom_last_value) * this.zoom
    this.zoom_last_value = this.zoom
    this.applyTransform()
  }

  zoom_to_fit(margin = FIT_MARGIN): void {
    const nodes = Object.values(this.shown().data)
    const boxes = nodes.map((n) => ({ left: n.pos_x, top: n.pos_y, ...this.nodeSize(n.id) }))
    const view = fitView(
      boxes,
      { width: this.container.clientWidth, height: this.container.clientHeight },
      { width: this.precanvas.clientWidth, height: this.precanvas.clientHeight },
      margin,
      this.zoom_min,
      this.zoom_max,
    )
    if (!view) return
    this.zoom = view.zoom
    this.zoom_last_value = view.zoom
    this.canvas_x = view.x
    this.canvas_y = view.y
    this.applyTransform()
    this.dispatch('zoom', this.zoom)
  }

  locateNextBlock(): void {
    const nodes = Object.values(this.shown().data)
    if (nodes.length === 0) return
    const node = nodes[this.nextNodeIndexToLocate % nodes.length]!
    this.nextNodeIndexToLocate += 1
    const rect = this.precanvas.getBoundingClientRect()
    const w = rect.width / this.zoom
    const h = rect.height / this.zoom
    const half = (this.nodeSize(node.id).height * this.zoom) / 2
    this.zoom = 1
    this.zoom_last_value = 1
    this.canvas_x = -(node.pos_x - w / 2 + NODE_WIDTH / 2)
    this.canvas_y = -(node.pos_y - h / 2 + half)
    this.applyTransform()
  }

  private applyTransform(): void {
    this.precanvas.style.transform = `translate(${this.canvas_x}px, ${this.canvas_y}px) scale(${this.zoom})`
    this.cull()
  }

  // ---- what the view shows -------------------------------------------------------------------

  // The shown part of the room in canvas pixels with its margin, or null while the container is
  // not laid out (then everything is rendered).
  private area(): Box | null {
    if (!this.viewSize) {
      const container = { width: this.container.clientWidth, height: this.container.clientHeight }
      const inner = { width: this.precanvas.clientWidth, height: this.precanvas.clientHeight }
      if (!container.width || !container.height) return null
      this.viewSize = { container, inner }
    }
    return shownArea({ x: this.canvas_x, y: this.canvas_y, zoom: this.zoom }, this.viewSize.container, this.viewSize.inner, SHOWN_MARGIN)
  }

  // A node's size: as laid out while it is rendered, else as it was last laid out.
  private nodeSize(id: string): Size {
    const el = this.nodeElement(id)
    if (el && el.parentElement && !this.hidden.has(el.parentElement) && el.offsetWidth > 0) {
      const size = { width: el.offsetWidth, height: el.offsetHeight }
      this.nodeSizes.set(id, size)
      this.tallest = Math.max(this.tallest, size.height)
      return size
    }
    return this.nodeSizes.get(id) ?? { width: NODE_WIDTH, height: el ? this.tallest : NODE_HEIGHT }
  }

  // The box a node covers with its ports, from the sizes known without laying anything out.
  private nodeBox(node: CanvasNode): Box {
    const size = this.nodeSizes.get(node.id) ?? { width: NODE_WIDTH, height: this.tallest }
    return { left: node.pos_x - PORT_REACH, top: node.pos_y - PORT_REACH, width: size.width + 2 * PORT_REACH, height: size.height + 2 * PORT_REACH }
  }

  private setShown(el: Element, shown: boolean): void {
    if (shown === !this.hidden.has(el)) return
    if (shown) {
      this.hidden.delete(el)
      ;(el as HTMLElement).style.removeProperty('display')
    } else {
      this.hidden.add(el)
      ;(el as HTMLElement).style.display = 'none'
    }
  }

  private cullNode(node: CanvasNode, area: Box | null): void {
    const parent = this.nodeElement(node.id)?.parentElement
    if (!parent) return
    let shown = !area || overlaps(area, this.nodeBox(node))
    // A rendered node may have grown since it was measured: it goes by its size of now.
    if (!shown && parent.isConnected && !this.hidden.has(parent)) {
      this.nodeSize(node.id)
      shown = overlaps(area!, this.nodeBox(node))
    }
    this.setShown(parent, shown)
    const waiting = shown ? this.showWaiters.get(node.id) : undefined
    if (waiting) {
      this.showWaiters.delete(node.id)
      for (const f of waiting) f()
    }
  }

  // Calls `f` once the node is rendered, at once when it already is: a node's view can leave out
  // what only the eye needs until the view reaches the node. The returned function cancels.
  whenShown(id: string, f: () => void): () => void {
    const parent = this.nodeElement(id)?.parentElement
    if (!parent || !this.hidden.has(parent)) {
      f()
      return () => {}
    }
    return addKeyed(this.showWaiters, id, f)
  }

  private cullLink(el: SVGSVGElement, area: Box | null): void {
    const bounds = this.linkBounds.get(el)
    this.setShown(el, !area || !bounds || overlaps(area, bounds))
  }

  // Takes out of rendering what the view does not reach and brings back what it does.
  cull(): void {
    const area = this.area()
    for (const node of Object.values(this.shown().data)) this.cullNode(node, area)
    for (const el of this.links) this.cullLink(el, area)
  }

  // ---- drawing -------------------------------------------------------------------------------

  nodeElement(id: string): HTMLElement | null {
    return this.nodeEls.get(id) ?? null
  }

  private load(): void {
    const module = this.shown()
    // Nodes out of view are taken out before anything is laid out, so the first layout is of
    // what the view shows.
    const area = this.area()
    for (const node of Object.values(module.data)) this.drawNode(node, area)
    for (const node of Object.values(module.data)) {
      for (const [name, port] of Object.entries(node.inputs)) {
        for (const e of port.connections) {
          if (module.data[e.node]) this.draw({ output_id: e.node, output_class: e.channel, input_id: node.id, input_class: name }, false)
        }
      }
    }
    this.layoutAll([...this.precanvas.querySelectorAll<SVGSVGElement>(':scope > svg.connection')])
    // The sizes of the nodes now laid out, for the view's next decisions.
    for (const node of Object.values(module.data)) this.nodeSize(node.id)
    this.cull()
  }

  private emptyDrawing(): void {
    for (const el of this.mounted) this.renderFns.render(null, el.querySelector('.drawflow_content_node') as HTMLElement)
    this.mounted.clear()
    this.drawn.clear()
    this.nodeEls.clear()
    this.hidden.clear()
    this.showWaiters.clear()
    this.links.clear()
    this.nodeSizes.clear()
    this.pending.clear()
    this.portOffsets = new WeakMap()
    this.precanvas.replaceChildren()
    this.node_selected = null
    this.nodes_selected = []
    this.connection_selected = null
    this.deleteIcon = null
    this.region = null
  }

  private portElements(prefix: 'input' | 'output', ports: Record<string, CanvasPort>): HTMLElement {
    const box = document.createElement('div')
    box.className = `${prefix}s`
    for (const [name, port] of Object.entries(ports)) {
      const el = document.createElement('div')
      el.classList.add(prefix, name)
      const k = kindClass(port.kind)
      if (k) el.classList.add(k)
      box.appendChild(el)
    }
    return box
  }

  private drawNode(node: CanvasNode, area: Box | null = this.area()): void {
    const parent = document.createElement('div')
    parent.className = 'parent-node'
    const el = document.createElement('div')
    el.id = `node-${node.id}`
    el.classList.add('drawflow-node')
    for (const c of node.class.split(/\s+/)) if (c) el.classList.add(c)
    const content = document.createElement('div')
    content.classList.add('drawflow_content_node', 'drawflow_content_node_handle')
    el.append(this.portElements('input', node.inputs), content, this.portElements('output', node.outputs))
    el.style.left = `${node.pos_x}px`
    el.style.top = `${node.pos_y}px`
    parent.appendChild(el)
    this.nodeEls.set(node.id, el)
    this.cullNode(node, area)
    this.precanvas.appendChild(parent)
    const type = this.noderegister[node.html]
    if (type && node.typenode === 'vue') {
      // A view that declares a nodeId property is given its node's id, so that its first render
      // already shows the node (instead of finding the node once mounted and rendering again).
      const declared = (type.html as { props?: Record<string, unknown> }).props
      const props = declared && 'nodeId' in declared ? { ...type.props, nodeId: node.id } : type.props
      const vnode: VNode = this.renderFns.h(type.html, props, type.options as never)
      vnode.appContext = this.appContext
      this.renderFns.render(vnode, content)
      this.mounted.add(el)
    }
  }

  private unmountView(el: HTMLElement): void {
    if (!this.mounted.delete(el)) return
    this.renderFns.render(null, el.querySelector('.drawflow_content_node') as HTMLElement)
  }

  private connectionElement(c: ConnectionValue | null, kind?: string): SVGSVGElement {
    const svg = document.createElementNS(SVG, 'svg')
    if (c) for (const cls of connectionClasses(c, kind)) svg.classList.add(cls)
    else svg.classList.add('connection')
    const path = document.createElementNS(SVG, 'path')
    path.classList.add('main-path')
    path.setAttribute('d', '')
    const circle = document.createElementNS(SVG, 'circle')
    circle.setAttribute('r', '4')
    svg.append(path, circle)
    return svg
  }

  private index(el: SVGSVGElement, c: ConnectionValue): void {
    this.links.add(el)
    for (const id of [c.output_id, c.input_id]) addKeyed(this.drawn, id, el)
  }

  private findDrawn(c: ConnectionValue): SVGSVGElement | undefined {
    for (const el of this.drawn.get(c.output_id) ?? []) {
      const d = connectionOfClasses(el.classList)
      if (d && sameConnection(d, c)) return el
    }
    return undefined
  }

  // Draws a recorded connection (both nodes in the shown module); its path is laid out with the
  // others of the same run.
  private draw(c: ConnectionValue, layout = true): void {
    const module = this.shown()
    const kind = module.data[c.input_id]?.inputs[c.input_class]?.kind
    const el = this.connectionElement(c, kind)
    const k = kindClass(kind)
    if (k) el.querySelector('circle')!.classList.add(k)
    this.precanvas.appendChild(el)
    this.index(el, c)
    if (layout) this.queueLayout(el)
  }

  private queueLayout(el: SVGSVGElement): void {
    this.pending.add(el)
    if (this.flushQueued) return
    this.flushQueued = true
    queueMicrotask(() => this.flushLayout())
  }

  // Lays out the connections still waiting (done by itself at the end of the current task).
  flushLayout(): void {
    this.flushQueued = false
    const list = [...this.pending].filter((el) => el.isConnected)
    this.pending.clear()
    this.layoutAll(list)
  }

  // Measures every end first, then writes every path.
  private layoutAll(list: SVGSVGElement[]): void {
    const paths: Array<[SVGSVGElement, string]> = []
    for (const el of list) {
      const d = this.pathOf(el)
      if (d !== null) paths.push([el, d])
    }
    const area = this.area()
    for (const [el, d] of paths) {
      this.setPath(el, d)
      if (this.links.has(el)) this.cullLink(el, area)
    }
  }

  private undraw(c: ConnectionValue): void {
    const el = this.findDrawn(c)
    if (!el) return
    if (this.connection_selected && el.contains(this.connection_selected)) this.connection_selected = null
    this.drawn.get(c.output_id)?.delete(el)
    this.drawn.get(c.input_id)?.delete(el)
    this.links.delete(el)
    this.hidden.delete(el)
    el.remove()
  }

  private portOffset(port: Element, nodeEl: HTMLElement, nodeClass: string): Point {
    const kept = this.portOffsets.get(port)
    if (kept) return kept
    const place = `${nodeClass}\u0000${port.parentElement?.className}\u0000${Array.prototype.indexOf.call(port.parentElement?.children ?? [], port)}`
    const parent = nodeEl.parentElement
    const out = !!parent && this.hidden.has(parent)
    if (out) {
      const known = this.portPlaces.get(place)
      if (known) return known
      // No node of its class laid out yet: this one is, for the measurement.
      this.setShown(parent, true)
    }
    const p = port.getBoundingClientRect()
    const n = nodeEl.getBoundingClientRect()
    const offset = {
      x: (p.left - n.left) / this.zoom + (port as HTMLElement).offsetWidth / 2,
      y: (p.top - n.top) / this.zoom + (port as HTMLElement).offsetHeight / 2,
    }
    if (n.width > 0 && p.width > 0) {
      this.portOffsets.set(port, offset)
      this.portPlaces.set(place, offset)
    }
    if (out) this.setShown(parent, false)
    return offset
  }

  // The centre of a port in canvas pixels.
  private portCentre(nodeId: string, kind: 'input' | 'output', name: string): Point | null {
    const node = this.shown().data[nodeId]
    const el = this.nodeElement(nodeId)
    if (!node || !el) return null
    const port = el.querySelector(`.${kind}s > .${CSS.escape(name)}`)
    if (!port) return null
    const o = this.portOffset(port, el, node.class)
    return { x: node.pos_x + o.x, y: node.pos_y + o.y }
  }

  // The circle follows its path only while it runs: a style of its own on every circle would be
  // restyled with every path drawn or moved.
  private setPath(el: SVGSVGElement, d: string): void {
    el.querySelector('.main-path')?.setAttribute('d', d)
    const circle = el.querySelector('circle')
    if (circle?.classList.contains('run')) followPath(circle, d)
  }

  private pathOf(el: SVGSVGElement): string | null {
    const c = connectionOfClasses(el.classList)
    if (!c) return null
    const a = this.portCentre(c.output_id, 'output', c.output_class)
    const b = this.portCentre(c.input_id, 'input', c.input_class)
    if (!a || !b) return null
    this.linkBounds.set(el, pathBounds(a.x, a.y, b.x, b.y, this.curvature))
    return connectionPath(a.x, a.y, b.x, b.y, this.curvature)
  }

  // Lays out again every connection that names the node at either end.
  layoutNode(id: string, moving = false): void {
    const list = [...(this.drawn.get(id) ?? [])]
    // The connections of a node being dragged are drawn on layers of their own until the drop,
    // so a frame redraws them alone and not everything they cross.
    if (moving) for (const el of list) if (!el.style.willChange) el.style.willChange = 'transform'
    this.layoutAll(list)
  }

  // ---- selection -----------------------------------------------------------------------------

  private unselectNodes(): void {
    for (const el of this.nodes_selected) {
      el.classList.remove('selected')
      this.dispatch('nodeUnselected', true)
    }
    this.nodes_selected = []
    this.node_selected = null
  }

  private unselectConnection(): void {
    if (!this.connection_selected) return
    this.connection_selected.classList.remove('selected')
    this.connection_selected = null
    this.dispatch('connectionUnselected', true)
  }

  private clearHighlights(): void {
    for (const el of this.highlighted) el.classList.remove('selected', 'dimmed')
    this.highlighted = []
  }

  private highlightPort(port: Element): void {
    const nodeEl = port.closest('.drawflow-node') as HTMLElement | null
    if (!nodeEl) return
    const id = nodeEl.id.slice(5)
    const isOutput = port.classList.contains('output')
    const name = port.classList[1] ?? ''
    port.classList.add('selected')
    this.highlighted.push(port)
    const mine = new Set<Element>()
    for (const el of this.drawn.get(id) ?? []) {
      const c = connectionOfClasses(el.classList)
      if (!c) continue
      const here = isOutput ? c.output_id === id && c.output_class === name : c.input_id === id && c.input_class === name
      if (!here) continue
      const other = isOutput
        ? this.nodeElement(c.input_id)?.querySelector(`.inputs > .${CSS.escape(c.input_class)}`)
        : this.nodeElement(c.output_id)?.querySelector(`.outputs > .${CSS.escape(c.output_class)}`)
      if (other) {
        other.classList.add('selected')
        this.highlighted.push(other)
      }
      const path = el.querySelector('.main-path')
      if (path) mine.add(path)
    }
    for (const path of this.precanvas.querySelectorAll('.connection > .main-path')) {
      path.classList.add(mine.has(path) ? 'selected' : 'dimmed')
      this.highlighted.push(path)
    }
  }

  private removeDeleteIcon(): void {
    this.deleteIcon?.remove()
    this.deleteIcon = null
  }

  private makeDeleteIcon(): SVGSVGElement {
    const svg = document.createElementNS(SVG, 'svg')
    svg.classList.add('drawflow-delete', 'w-5', 'h-5')
    svg.setAttribute('viewBox', '0 0 20 20')
    svg.setAttribute('fill', 'currentColor')
    const path = document.createElementNS(SVG, 'path')
    path.classList.add('delete-link')
    path.setAttribute('fill-rule', 'evenodd')
    path.setAttribute('d', 'M4.3 4.3a1 1 0 0 1 1.4 0L10 8.6l4.3-4.3a1 1 0 1 1 1.4 1.4L11.4 10l4.3 4.3a1 1 0 0 1-1.4 1.4L10 11.4l-4.3 4.3a1 1 0 0 1-1.4-1.4L8.6 10 4.3 5.7a1 1 0 0 1 0-1.4z')
    svg.appendChild(path)
    return svg
  }

  // ---- pointer -------------------------------------------------------------------------------

  private toCanvas(clientX: number, clientY: number): Point {
    const r = this.precanvas.getBoundingClientRect()
    return { x: (clientX - r.left) / this.zoom, y: (clientY - r.top) / this.zoom }
  }

  private press(e: PointerEvent): void {
    this.container.focus({ preventScroll: true })
    const target = e.target as Element | null
    if (!target) return
    if (e.shiftKey) {
      this.unselectNodes()
      this.isShiftKey = true
      this.regionStart = this.toCanvas(e.clientX, e.clientY)
      this.region = document.createElement('div')
      this.region.className = 'selection-area'
      this.region.style.left = `${this.regionStart.x}px`
      this.region.style.top = `${this.regionStart.y}px`
      this.region.style.width = '0px'
      this.region.style.height = '0px'
      this.precanvas.appendChild(this.region)
      return
    }
    this.first_click = target
    if (e.button === 0) this.removeDeleteIcon()
    const content = target.closest('.drawflow_content_node')
    this.ele_selected = content ? content.closest('.drawflow-node') : target
    this.clearHighlights()
    const ele = this.ele_selected!
    switch (ele.classList[0]) {
      case 'drawflow-node': {
        const node = ele as HTMLElement
        const ctrl = e.ctrlKey || e.metaKey
        if (!ctrl && !this.nodes_selected.includes(node)) this.unselectNodes()
        this.unselectConnection()
        if (this.nodes_selected.length < 2) this.dispatch('nodeSelected', { id: node.id.slice(5), ctrl })
        this.node_selected = node
        if (!this.nodes_selected.includes(node)) this.nodes_selected.push(node)
        node.classList.add('selected')
        // A press into a field of the node's view edits the field; it moves nothing.
        if (!target.closest('select, input, textarea, [contenteditable="true"]')) this.drag = true
        break
      }
      case 'output': {
        this.unselectNodes()
        this.unselectConnection()
        this.highlightPort(ele)
        this.connection = true
        const svg = this.connectionElement(null)
        svg.querySelector('.main-path')!.classList.add('selected')
        const k = kindClass(kindOfClasses(ele.classList))
        if (k) svg.querySelector('circle')!.classList.add(k)
        this.precanvas.appendChild(svg)
        this.connection_ele = svg
        const nodeEl = ele.closest('.drawflow-node') as HTMLElement
        this.dispatch('connectionStart', { output_id: nodeEl.id.slice(5), output_class: ele.classList[1] })
        break
      }
      case 'input':
        this.unselectNodes()
        this.unselectConnection()
        this.highlightPort(ele)
        break
      case 'parent-drawflow':
      case 'drawflow':
        this.unselectNodes()
        this.unselectConnection()
        this.editor_selected = true
        break
      case 'main-path': {
        this.unselectNodes()
        this.unselectConnection()
        const path = ele as SVGPathElement
        this.connection_selected = path
        path.classList.add('selected')
        const c = connectionOfClasses(path.parentElement?.classList ?? [])
        if (c) this.dispatch('connectionSelected', c)
        break
      }
      case 'drawflow-delete':
      case 'delete-link':
        if (this.node_selected) this.removeNodeId(this.node_selected.id)
        if (this.connection_selected) this.removeConnection()
        this.removeDeleteIcon()
        this.unselectNodes()
        this.unselectConnection()
        break
      default:
        break
    }
    this.pos_x = e.clientX
    this.pos_y = e.clientY
    this.pos_x_start = e.clientX
    this.pos_y_start = e.clientY
    this.pressedAt = { x: e.clientX, y: e.clientY }
    this.panX = this.canvas_x
    this.panY = this.canvas_y
    const first = ele.classList[0]
    if (first === 'input' || first === 'output' || first === 'main-path') e.preventDefault()
    this.dispatch('clickEnd', e)
  }

  private move(e: PointerEvent): void {
    if (this.connection && this.connection_ele) {
      const out = this.ele_selected as Element
      const nodeEl = out.closest('.drawflow-node') as HTMLElement
      const start = this.portCentre(nodeEl.id.slice(5), 'output', out.classList[1] ?? '')
      const p = this.toCanvas(e.clientX, e.clientY)
      if (start) this.setPath(this.connection_ele, connectionPath(start.x, start.y, p.x, p.y, this.curvature))
    } else if (this.region) {
      const p = this.toCanvas(e.clientX, e.clientY)
      this.region.style.left = `${Math.min(p.x, this.regionStart.x)}px`
      this.region.style.top = `${Math.min(p.y, this.regionStart.y)}px`
      this.region.style.width = `${Math.abs(p.x - this.regionStart.x)}px`
      this.region.style.height = `${Math.abs(p.y - this.regionStart.y)}px`
    } else if (this.editor_selected) {
      const x = this.panX - (this.pressedAt.x - e.clientX)
      const y = this.panY - (this.pressedAt.y - e.clientY)
      this.canvas_x = x
      this.canvas_y = y
      this.applyTransform()
      this.dispatch('translate', { x, y })
    } else if (this.drag) {
      const dx = (e.clientX - this.pos_x) / this.zoom
      const dy = (e.clientY - this.pos_y) / this.zoom
      const module = this.shown()
      for (const el of this.nodes_selected) {
        const node = module.data[el.id.slice(5)]
        if (!node) continue
        node.pos_x += dx
        node.pos_y += dy
        // While dragging, the node is moved by a translation from where it stood: a moved left
        // and top would lay out every node and connection of the room on every frame.
        el.style.transform = `translate(${node.pos_x - parseFloat(el.style.left)}px, ${node.pos_y - parseFloat(el.style.top)}px)`
        if (el.style.cursor !== 'grabbing') el.style.cursor = 'grabbing'
        this.layoutNode(node.id, true)
      }
    }
    this.pos_x = e.clientX
    this.pos_y = e.clientY
    this.dispatch('pointermove', { x: e.clientX, y: e.clientY })
  }

  private release(e: PointerEvent): void {
    if (this.region) {
      const box = {
        left: parseFloat(this.region.style.left),
        top: parseFloat(this.region.style.top),
        width: parseFloat(this.region.style.width),
        height: parseFloat(this.region.style.height),
      }
      for (const node of Object.values(this.shown().data)) {
        const el = this.nodeElement(node.id)
        if (!el || !regionReaches(box, node, this.nodeSize(node.id).height)) continue
        el.classList.add('selected')
        if (!this.nodes_selected.includes(el)) this.nodes_selected.push(el)
      }
    }
    if (this.drag) {
      const moved = e.clientX !== this.pressedAt.x || e.clientY !== this.pressedAt.y
      const module = this.shown()
      for (const el of this.nodes_selected) {
        const node = module.data[el.id.slice(5)]
        if (!node) continue
        if (moved) {
          node.pos_x = snap(node.pos_x)
          node.pos_y = snap(node.pos_y)
        }
        el.style.transform = ''
        for (const c of this.drawn.get(node.id) ?? []) c.style.willChange = ''
        el.style.left = `${node.pos_x}px`
        el.style.top = `${node.pos_y}px`
        if (moved) {
          this.layoutNode(node.id)
          this.dispatch('nodeMoved', node.id)
        }
      }
    }
    for (const el of this.nodes_selected) el.style.cursor = ''
    if (this.connection) this.endConnection(e)
    this.drag = false
    this.connection = false
    this.editor_selected = false
    this.isShiftKey = false
    this.ele_selected = null
    this.connection_ele = null
    this.region?.remove()
    this.region = null
    this.dispatch('mouseUp', e)
  }

  private endConnection(e: PointerEvent): void {
    const drawnEl = this.connection_ele
    const out = this.ele_selected
    if (!drawnEl || !out) return
    // The element under the pointer, looking through the connection being drawn, which ends there.
    const hits = typeof document.elementsFromPoint === 'function' ? document.elementsFromPoint(e.clientX, e.clientY) : []
    const under = hits.find((el) => !drawnEl.contains(el)) ?? (e.target as Element | null)
    const outNode = out.closest('.drawflow-node') as HTMLElement
    const inNode = under?.closest('.drawflow-node') as HTMLElement | null
    if (!under || under.classList[0] !== 'input' || !inNode || inNode === outNode) {
      drawnEl.remove()
      this.dispatch('connectionCancel', true)
      return
    }
    const c: ConnectionValue = {
      output_id: outNode.id.slice(5),
      input_id: inNode.id.slice(5),
      output_class: out.classList[1] ?? '',
      input_class: under.classList[1] ?? '',
    }
    const module = this.shown()
    if (isRecorded(module, c)) {
      drawnEl.remove()
      this.dispatch('connectionCancel', true)
      return
    }
    if (kindOfClasses(under.classList) !== kindOfClasses(out.classList)) {
      drawnEl.remove()
      return
    }
    if (!record(module, c)) {
      drawnEl.remove()
      return
    }
    drawnEl.removeAttribute('class')
    for (const cls of connectionClasses(c, module.data[c.input_id]?.inputs[c.input_class]?.kind)) drawnEl.classList.add(cls)
    drawnEl.querySelector('.main-path')!.classList.remove('selected')
    this.index(drawnEl, c)
    this.layoutNode(c.output_id)
    this.layoutNode(c.input_id)
    this.dispatch('connectionCreated', c)
  }

  private contextmenu(e: MouseEvent): void {
    e.preventDefault()
    this.dispatch('contextmenu', e)
    this.removeDeleteIcon()
    if (this.node_selected) {
      this.deleteIcon = this.makeDeleteIcon()
      this.node_selected.appendChild(this.deleteIcon)
    }
  }

  private key(e: KeyboardEvent): void {
    const t = this.first_click as HTMLElement | null
    const editable = !!t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)
    const action = keyAction(e.key, e.ctrlKey, e.metaKey, editable)
    if (action === 'delete') {
      e.preventDefault()
      for (const el of [...this.nodes_selected]) this.removeNodeId(el.id)
      this.nodes_selected = []
      this.node_selected = null
      this.removeConnection()
    } else if (action === 'duplicate') {
      e.preventDefault()
      const module = this.shown()
      for (const el of [...this.nodes_selected]) {
        const node = module.data[el.id.slice(5)]
        if (node) this.copyNode(node, node.pos_x + DUPLICATE_OFFSET, node.pos_y + DUPLICATE_OFFSET, node.class, 'Block')
        el.classList.remove('selected')
        this.dispatch('nodeUnselected', true)
      }
      this.nodes_selected = []
      this.node_selected = null
    }
  }

  private wheel(e: WheelEvent): void {
    e.preventDefault()
    this.zoom_value = WHEEL_STEP
    if (e.deltaY > 0) this.zoom_out()
    else this.zoom_in()
  }
}
