// The node canvas's own model and the plain geometry it draws with: modules of nodes with their
// ports, connections recorded at both ends, the grid, connection paths, the fit of a view.
// Nothing here touches the page's elements, so all of it can be checked without a browser.

export const HOME_MODULE = 'Home'
export const NODE_WIDTH = 200
export const NODE_HEIGHT = 60
export const GRID = 20
export const DUPLICATE_OFFSET = 40
export const FLOW_ANIMATION_MS = 1000
export const FIT_MARGIN = 50
export const WHEEL_STEP = 0.02

// The names of the events the logic page follows.
export enum CanvasEvent {
  ModuleChanged = 'moduleChanged',
  ModuleRemoved = 'moduleRemoved',
  ModuleCreated = 'moduleCreated',
  ConnectionRemoved = 'connectionRemoved',
  ConnectionStart = 'connectionStart',
  ConnectionUnselected = 'connectionUnselected',
  ConnectionSelected = 'connectionSelected',
  ConnectionCreated = 'connectionCreated',
  ConnectionCancel = 'connectionCancel',
  NodeUnselected = 'nodeUnselected',
  NodeSelected = 'nodeSelected',
  NodeMoved = 'nodeMoved',
  NodeRemoved = 'nodeRemoved',
  NodeCreated = 'nodeCreated',
}

export interface PortEnd {
  node: string
  channel: string
}

export interface CanvasPort {
  connections: PortEnd[]
  kind?: string
}

export interface CanvasNode {
  id: string
  name: string
  data: unknown
  class: string
  html: string
  typenode: string
  inputs: Record<string, CanvasPort>
  outputs: Record<string, CanvasPort>
  pos_x: number
  pos_y: number
}

export interface ModuleView {
  canvas_x: number
  canvas_y: number
  zoom: number
  zoom_last_view: number
}

export interface CanvasModule {
  data: Record<string, CanvasNode>
  state: ModuleView
}

export interface CanvasModel {
  drawflow: Record<string, CanvasModule>
}

// A connection as events and operations pass it: the two node ids and the two port names.
export interface ConnectionValue {
  output_id: string
  input_id: string
  output_class: string
  input_class: string
}

export interface LinkEndsLike {
  src: { blockId: string; channelId: number }
  dst: { blockId: string; channelId: number }
}

export function defaultView(): ModuleView {
  return { canvas_x: 0, canvas_y: 0, zoom: 1, zoom_last_view: 1 }
}

export function emptyModule(): CanvasModule {
  return { data: {}, state: defaultView() }
}

export function emptyModel(): CanvasModel {
  return { drawflow: { [HOME_MODULE]: emptyModule() } }
}

// A copy of plain JSON data; also of the page's reactive proxies, which structuredClone refuses.
export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T)
}

// Snaps a coordinate to the grid; a remainder of exactly half the grid goes toward zero.
export function snap(v: number, grid = GRID): number {
  const r = Math.round(v)
  const a = Math.abs(r) % grid
  let s = Math.abs(r) - a
  if (a > grid / 2) s += grid
  return r < 0 && s !== 0 ? -s : s
}

// The path of a connection from (x1, y1) to (x2, y2): a cubic curve leaving and entering level.
export function connectionPath(x1: number, y1: number, x2: number, y2: number, curvature: number): string {
  const d = Math.abs(x2 - x1) * curvature
  return ` M ${x1} ${y1} C ${x1 + d} ${y1} ${x2 - d} ${y2} ${x2}  ${y2}`
}

const kindClasses: Readonly<Record<string, string>> = { NUMBER: 'channel-int', BOOLEAN: 'channel-bool', STRING: 'channel-str' }

export function kindClass(kind: string | undefined | null): string | undefined {
  return kind ? kindClasses[kind] : undefined
}

export function kindOfClasses(classes: Iterable<string>): string | undefined {
  for (const c of classes) {
    for (const [kind, cls] of Object.entries(kindClasses)) if (cls === c) return kind
  }
  return undefined
}

// The classes of a drawn connection, in their fixed order.
export function connectionClasses(c: ConnectionValue, inputKind?: string): string[] {
  const list = ['connection', `node_in_node-${c.input_id}`, `node_out_node-${c.output_id}`, c.output_class, c.input_class]
  const k = kindClass(inputKind)
  if (k) list.push(k)
  return list
}

export function connectionOfClasses(classes: ArrayLike<string>): ConnectionValue | null {
  const list = Array.from(classes)
  if (list.length < 5 || list[0] !== 'connection') return null
  const input = 'node_in_node-'
  const output = 'node_out_node-'
  if (!list[1]!.startsWith(input) || !list[2]!.startsWith(output)) return null
  return {
    output_id: list[2]!.slice(output.length),
    input_id: list[1]!.slice(input.length),
    output_class: list[3]!,
    input_class: list[4]!,
  }
}

export function sameConnection(a: ConnectionValue, b: ConnectionValue): boolean {
  return a.output_id === b.output_id && a.input_id === b.input_id
    && a.output_class === b.output_class && a.input_class === b.input_class
}

export function connectionOfLink(link: LinkEndsLike): ConnectionValue {
  return {
    output_id: link.src.blockId,
    input_id: link.dst.blockId,
    output_class: `output_${link.src.channelId}`,
    input_class: `input_${link.dst.channelId}`,
  }
}

export function isRecorded(module: CanvasModule | undefined, c: ConnectionValue): boolean {
  const port = module?.data[c.output_id]?.outputs[c.output_class]
  return !!port?.connections.some((e) => e.node === c.input_id && e.channel === c.input_class)
}

// Records a connection at both ends; false when either end is missing or it is recorded already.
export function record(module: CanvasModule, c: ConnectionValue): boolean {
  const out = module.data[c.output_id]?.outputs[c.output_class]
  const inp = module.data[c.input_id]?.inputs[c.input_class]
  if (!out || !inp || isRecorded(module, c)) return false
  out.connections.push({ node: c.input_id, channel: c.input_class })
  inp.connections.push({ node: c.output_id, channel: c.output_class })
  return true
}

// Removes both records of a connection; false when it was not recorded.
export function unrecord(module: CanvasModule, c: ConnectionValue): boolean {
  if (!isRecorded(module, c)) return false
  const out = module.data[c.output_id]!.outputs[c.output_class]!
  out.connections = out.connections.filter((e) => !(e.node === c.input_id && e.channel === c.input_class))
  const inp = module.data[c.input_id]?.inputs[c.input_class]
  if (inp) inp.connections = inp.connections.filter((e) => !(e.node === c.output_id && e.channel === c.output_class))
  return true
}

// Every connection of a module, read from the output ends.
export function moduleConnections(module: CanvasModule | undefined): ConnectionValue[] {
  const list: ConnectionValue[] = []
  for (const node of Object.values(module?.data ?? {})) {
    for (const [name, port] of Object.entries(node.outputs)) {
      for (const e of port.connections) list.push({ output_id: node.id, output_class: name, input_id: e.node, input_class: e.channel })
    }
  }
  return list
}

// Every connection that names the node at either end, each once.
export function nodeConnections(module: CanvasModule | undefined, id: string): ConnectionValue[] {
  const node = module?.data[id]
  if (!node) return []
  const list: ConnectionValue[] = []
  for (const [name, port] of Object.entries(node.outputs)) {
    for (const e of port.connections) list.push({ output_id: id, output_class: name, input_id: e.node, input_class: e.channel })
  }
  for (const [name, port] of Object.entries(node.inputs)) {
    for (const e of port.connections) {
      if (e.node !== id) list.push({ output_id: e.node, output_class: e.channel, input_id: id, input_class: name })
    }
  }
  return list
}

// The ports of a new node: one per entry, named by its 1-based number, the entry's type as kind.
export function makePorts(prefix: 'input' | 'output', entries: ReadonlyArray<{ type?: string | null } | unknown>): Record<string, CanvasPort> {
  const ports: Record<string, CanvasPort> = {}
  entries.forEach((entry, i) => {
    const type = typeof entry === 'object' && entry !== null ? (entry as { type?: unknown }).type : undefined
    ports[`${prefix}_${i + 1}`] = typeof type === 'string' && type ? { connections: [], kind: type } : { connections: [] }
  })
  return ports
}

// The same ports without their connections.
export function bareCopy(ports: Record<string, CanvasPort>): Record<string, CanvasPort> {
  const out: Record<string, CanvasPort> = {}
  for (const [name, port] of Object.entries(ports)) out[name] = port.kind ? { connections: [], kind: port.kind } : { connections: [] }
  return out
}

export interface Box {
  left: number
  top: number
  width: number
  height: number
}

export interface Size {
  width: number
  height: number
}

export interface Pan {
  zoom: number
  x: number
  y: number
}

// The view that shows every box inside the container with the margin, or null when there is
// nothing to fit. The inner drawing element scales about its centre, hence its size.
export function fitView(boxes: ReadonlyArray<Box>, container: Size, inner: Size, margin: number, zoomMin: number, zoomMax: number): Pan | null {
  if (boxes.length === 0) return null
  let left = Infinity
  let top = Infinity
  let right = -Infinity
  let bottom = -Infinity
  for (const b of boxes) {
    left = Math.min(left, b.left)
    top = Math.min(top, b.top)
    right = Math.max(right, b.left + b.width)
    bottom = Math.max(bottom, b.top + b.height)
  }
  const w = right - left
  const h = bottom - top
  if (w <= 0 || h <= 0) return null
  const z = Math.max(zoomMin, Math.min((container.width - 2 * margin) / w, (container.height - 2 * margin) / h, zoomMax))
  const cx = left + w / 2
  const cy = top + h / 2
  return {
    zoom: z,
    x: container.width / 2 - cx * z - (inner.width / 2) * (1 - z),
    y: container.height / 2 - cy * z - (inner.height / 2) * (1 - z),
  }
}

// The part of the room the container shows, in canvas pixels, widened by the margin on every
// side. The inner drawing element is moved by (x, y) and scaled about its centre, as fitView
// places it.
export function shownArea(view: Pan, container: Size, inner: Size, margin: number): Box {
  const ox = inner.width / 2
  const oy = inner.height / 2
  const left = (-ox - view.x) / view.zoom + ox - margin
  const top = (-oy - view.y) / view.zoom + oy - margin
  return { left, top, width: container.width / view.zoom + 2 * margin, height: container.height / view.zoom + 2 * margin }
}

// The box that holds the curve connectionPath draws between two points (its control points'
// hull), widened by the stroke.
export function pathBounds(x1: number, y1: number, x2: number, y2: number, curvature: number, stroke = 2): Box {
  const d = Math.abs(x2 - x1) * curvature
  const left = Math.min(x1, x2 - d) - stroke
  const right = Math.max(x1 + d, x2) + stroke
  const top = Math.min(y1, y2) - stroke
  const bottom = Math.max(y1, y2) + stroke
  return { left, top, width: right - left, height: bottom - top }
}

export function overlaps(a: Box, b: Box): boolean {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height
}

// Whether a region selection reaches a node: its top-left corner lies within the region widened
// by the node's size to the left and above, so a partial overlap counts.
export function regionReaches(region: Box, node: { pos_x: number; pos_y: number }, nodeHeight: number): boolean {
  return overlaps(region, { left: node.pos_x, top: node.pos_y, width: NODE_WIDTH, height: nodeHeight })
}

export type KeyAction = 'delete' | 'duplicate' | 'none'

// What a key on the focused canvas does; a key typed into a field of a node stays with the field.
export function keyAction(key: string, ctrl: boolean, meta: boolean, pressedEditable: boolean): KeyAction {
  if (key === 'Delete' || key === 'Backspace') return pressedEditable ? 'none' : 'delete'
  if ((ctrl || meta) && (key === 'd' || key === 'D')) return 'duplicate'
  return 'none'
}

export function randomId(): string {
  const c = globalThis.crypto
  if (typeof c?.randomUUID === 'function') return c.randomUUID()
  const b = c.getRandomValues(new Uint8Array(16))
  b[6] = (b[6]! & 0x0f) | 0x40
  b[8] = (b[8]! & 0x3f) | 0x80
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}
