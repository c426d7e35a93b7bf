// The logic page's model of rooms: the tabs built from the room list, the canvas modules drawn
// from a room's members, links read from canvas connections, the first free room name, and the
// node data of a block placed from its descriptor.
import type { LogicBlock, LogicBlockDescriptor, LogicBlockLink, LogicGroup } from '~/types/logic'
import type { CanvasModel, CanvasModule, CanvasNode, ConnectionValue } from '~/utils/canvas/model'
import { defaultView } from '~/utils/canvas/model'
import { type BlockWithState, type LogicNodeData, blockToNode, descriptorOf } from '~/utils/logic-nodes'
import { LogicBlockDescriptorVariableType as VarType, LogicBlockType } from '~/utils/enums'

// A room member resolved to its block.
export interface TabMember {
  block: BlockWithState
  pos_x: number
  pos_y: number
  group_id: string
}

export interface LogicTab {
  id: number
  create_date: string
  roomId: string
  name: string
  current: boolean
  blocks: TabMember[]
}

export type LinkEnds = Pick<LogicBlockLink, 'src' | 'dst'>

// A descriptor as the page keeps it: with the owner flag of its list item.
export type PageDescriptor = LogicBlockDescriptor & { local: boolean }

export function tabsOf(rooms: ReadonlyArray<LogicGroup>): LogicTab[] {
  return rooms.map((r, i) => ({ id: i, create_date: r.create_date, roomId: r.id, name: r.name, current: i === 0, blocks: [] }))
}

// One more than the highest tab number in use, so a tab never takes the number of another.
export function nextTabNumber(tabs: ReadonlyArray<Pick<LogicTab, 'id'>>): number {
  return tabs.reduce((n, t) => Math.max(n, t.id + 1), 0)
}

// "Group #" and the smallest number from 0 that no room's name uses.
export function freeRoomName(rooms: ReadonlyArray<Pick<LogicGroup, 'name'>>): string {
  const used = new Set(rooms.map((r) => r.name))
  let n = 0
  while (used.has(`Group #${n}`)) n++
  return `Group #${n}`
}

// The channel number of a port name ("output_2" → 2).
export function channelOf(port: string): number {
  return Number.parseInt(port.slice(port.lastIndexOf('_') + 1), 10)
}

export function linkOfConnection(c: ConnectionValue): LinkEnds {
  return {
    src: { blockId: c.output_id, channelId: channelOf(c.output_class) },
    dst: { blockId: c.input_id, channelId: channelOf(c.input_class) },
  }
}

// The room's members whose block exists, each with its block.
export function resolveMembers(room: LogicGroup | undefined, blocks: ReadonlyArray<LogicBlock>): TabMember[] {
  if (!room) return []
  const byId = new Map(blocks.map((b) => [b.id, b]))
  const out: TabMember[] = []
  for (const m of room.blocks) {
    const block = byId.get(m.block_id)
    if (block) out.push({ block, pos_x: m.pos_x, pos_y: m.pos_y, group_id: room.id })
  }
  return out
}

// The canvas model of every tab's room: one module per room holding its members as nodes.
export function canvasModelOf(
  tabs: ReadonlyArray<LogicTab>,
  links: ReadonlyArray<LogicBlockLink>,
  descriptors: ReadonlyArray<LogicBlockDescriptor>,
): CanvasModel {
  const drawflow: Record<string, CanvasModule> = {}
  for (const tab of tabs) {
    const data: Record<string, CanvasNode> = {}
    // A room's nodes carry only the links between its own blocks: removing a node in one room
    // must not take a link that another room shows.
    const shown = new Set(tab.blocks.map((m) => m.block.id))
    const inRoom = links.filter((l) => shown.has(l.src.blockId) && shown.has(l.dst.blockId))
    for (const m of tab.blocks) {
      data[m.block.id] = blockToNode.convert(m.block, { block_id: m.block.id, pos_x: m.pos_x, pos_y: m.pos_y }, tab.roomId, inRoom,
        descriptorOf(descriptors, m.block.descriptor_id))
    }
    drawflow[tab.roomId] = { data, state: defaultView() }
  }
  return { drawflow }
}

// A block's name when it is not blank, else its descriptor's name.
export function displayName(block: Pick<LogicBlock, 'name'>, descriptor?: Pick<LogicBlockDescriptor, 'name'>): string {
  return block.name.trim() !== '' ? block.name : descriptor?.name ?? ''
}

// The node data of a block placed in a room: a new one from its descriptor's defaults, or an
// existing block (imported into another room) with its own name, binding and configuration.
export function placedNodeData(descriptor: LogicBlockDescriptor, room: string, x: number, y: number, imported?: LogicBlock): LogicNodeData {
  const id = descriptor.id ?? { provider: '', name: descriptor.name, version: 0 }
  const config: Record<string, string> = {}
  for (const v of descriptor.config ?? []) {
    if (v.type === VarType.Schedule || v.type === VarType.OperationMode) config[v.id] = ''
    else if (v.default !== undefined) config[v.id] = v.default
  }
  const data: LogicNodeData = {
    provider: id.provider,
    type: id.name,
    version: id.version,
    group: descriptor.group,
    room,
    name: imported?.name ?? '',
    position: [x, y],
    config: imported ? { ...(imported.config ?? {}) } : config,
    state: Object.fromEntries((descriptor.state ?? []).map((s) => [s.id, ''])),
  }
  if (descriptor.ioType) data.ioType = descriptor.ioType
  if (imported?.ioRegister) data.ioRegister = { ...imported.ioRegister }
  else if (!imported && descriptor.group !== LogicBlockType.Process) data.ioRegister = {} as LogicNodeData['ioRegister']
  return data
}
