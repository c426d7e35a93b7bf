// A block as the canvas holds it and back: the canvas node of a block in one room (its ports
// carrying the block's links) and the block record and room member read from such a node.
import type { LogicBlock, LogicBlockDescriptor, LogicBlockLink, LogicGroupMember, IOPointer } from '~/types/logic'
import type { CanvasNode, CanvasPort } from '~/utils/canvas/model'
import { deepCopy } from '~/utils/canvas/model'
import { BlockCatalog } from '~/utils/blocks'

// What the page keeps in a canvas node's data.
export interface LogicNodeData {
  provider: string
  type: string
  version: number
  group: LogicBlock['group']
  ioType?: LogicBlock['ioType']
  room: string
  name: string
  position: [number, number]
  ioRegister?: IOPointer
  config: Record<string, string>
  state: Record<string, string>
}

export type LogicNode = Omit<CanvasNode, 'data'> & { data: LogicNodeData }

export type BlockWithState = LogicBlock & { state?: Record<string, string> }

function ports(prefix: 'input' | 'output', entries: ReadonlyArray<{ type?: string }> | undefined): Record<string, CanvasPort> {
  const out: Record<string, CanvasPort> = {}
  ;(entries ?? []).forEach((e, i) => {
    out[`${prefix}_${i + 1}`] = e.type ? { connections: [], kind: e.type } : { connections: [] }
  })
  return out
}

function port(map: Record<string, CanvasPort>, name: string): CanvasPort {
  return (map[name] ??= { connections: [] })
}

export class BlockToNodeConverter {
  convert(block: BlockWithState, member: LogicGroupMember, roomId: string, links: ReadonlyArray<LogicBlockLink>, descriptor?: LogicBlockDescriptor): LogicNode {
    const b = deepCopy(block)
    const inputs = ports('input', descriptor?.inputs)
    const outputs = ports('output', descriptor?.outputs)
    for (const l of links) {
      if (l.dst.blockId === b.id) port(inputs, `input_${l.dst.channelId}`).connections.push({ node: l.src.blockId, channel: `output_${l.src.channelId}` })
      if (l.src.blockId === b.id) port(outputs, `output_${l.src.channelId}`).connections.push({ node: l.dst.blockId, channel: `input_${l.dst.channelId}` })
    }
    return {
      id: b.id,
      name: BlockCatalog.fullyQualifiedBlockName(b.descriptor_id),
      class: `block block-${b.group}`,
      html: 'Block',
      typenode: 'vue',
      pos_x: member.pos_x,
      pos_y: member.pos_y,
      inputs,
      outputs,
      data: {
        provider: b.descriptor_id.provider,
        type: b.descriptor_id.name,
        version: b.descriptor_id.version,
        group: b.group,
        ioType: b.ioType,
        room: roomId,
        name: b.name,
        position: [member.pos_x, member.pos_y],
        ioRegister: b.ioRegister,
        config: b.config ?? {},
        state: b.state ?? {},
      },
    }
  }
}

export class NodeToBlockConverter {
  convert(node: Pick<LogicNode, 'id' | 'data' | 'pos_x' | 'pos_y'>): { block: BlockWithState; member: LogicGroupMember; room: string } {
    const d = deepCopy(node.data)
    const block: BlockWithState = {
      id: node.id,
      descriptor_id: { provider: d.provider, name: d.type, version: d.version },
      group: d.group,
      name: d.name,
      config: d.config ?? {},
      state: d.state,
    }
    if (d.ioType !== undefined) block.ioType = d.ioType
    if (d.ioRegister !== undefined) block.ioRegister = d.ioRegister
    return { block, member: { block_id: node.id, pos_x: node.pos_x, pos_y: node.pos_y }, room: d.room }
  }
}

export const blockToNode = new BlockToNodeConverter()
export const nodeToBlock = new NodeToBlockConverter()

// The descriptor a block belongs to: provider, name and version all equal.
export function descriptorOf<T extends { id?: LogicBlockDescriptor['id'] }>(descriptors: ReadonlyArray<T>, id: LogicBlock['descriptor_id']): T | undefined {
  return descriptors.find((d) => d.id?.provider === id.provider && d.id?.name === id.name && d.id?.version === id.version)
}
