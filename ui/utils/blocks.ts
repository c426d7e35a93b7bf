// Small helpers over block descriptors and links that several logic views share.
import type { EditorCommand, LogicBlockDescriptorId, LogicBlockLink } from '~/types/logic'
import { commands } from './bus'

export interface CatalogDescriptor {
  id: LogicBlockDescriptorId
  inputs?: unknown[]
  outputs?: unknown[]
}

// The two ends of a link, whatever else it carries.
export type LinkEnds = Pick<LogicBlockLink, 'src' | 'dst'>

export class BlockCatalog {
  constructor(private readonly descriptors: ReadonlyArray<CatalogDescriptor>) {}

  static fullyQualifiedBlockName(id: LogicBlockDescriptorId): string {
    return `${id.provider.toLocaleLowerCase()}_${id.name.toLocaleLowerCase()}_${id.version}`
  }

  fullyQualifiedBlockName(id: LogicBlockDescriptorId): string {
    return BlockCatalog.fullyQualifiedBlockName(id)
  }

  private find(id: LogicBlockDescriptorId): CatalogDescriptor | undefined {
    return this.descriptors.find(
      (d) => d.id.provider === id.provider && d.id.name === id.name && d.id.version === id.version,
    )
  }

  inputs(id: LogicBlockDescriptorId): unknown[] {
    return this.find(id)?.inputs ?? []
  }

  outputs(id: LogicBlockDescriptorId): unknown[] {
    return this.find(id)?.outputs ?? []
  }

  inputsCount(id: LogicBlockDescriptorId): number {
    return this.inputs(id).length
  }

  outputsCount(id: LogicBlockDescriptorId): number {
    return this.outputs(id).length
  }
}

export function sameLink(a: LinkEnds, b: LinkEnds): boolean {
  return a.dst.blockId === b.dst.blockId && a.src.blockId === b.src.blockId
    && a.dst.channelId === b.dst.channelId && a.src.channelId === b.src.channelId
}

export function sendEditorCommand(command: EditorCommand): Promise<null> {
  return commands.logic_execute_command({ command })
}
