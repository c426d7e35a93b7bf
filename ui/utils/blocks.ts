// Small helpers over block descriptors and links that several logic views share.
import type { EditorCommand } from '~/types/logic'
import { commands } from './bus'

export interface DescriptorId {
  provider: string
  name: string
  version: number
}

export interface CatalogDescriptor {
  id: DescriptorId
  inputs?: unknown[]
  outputs?: unknown[]
}

export interface LinkEnds {
  src: { blockId: string; channelId: number }
  dst: { blockId: string; channelId: number }
}

export class BlockCatalog {
  constructor(private readonly descriptors: ReadonlyArray<CatalogDescriptor>) {}

  static fullyQualifiedBlockName(id: DescriptorId): string {
    return `${id.provider.toLocaleLowerCase()}_${id.name.toLocaleLowerCase()}_${id.version}`
  }

  fullyQualifiedBlockName(id: DescriptorId): string {
    return BlockCatalog.fullyQualifiedBlockName(id)
  }

  private find(id: DescriptorId): CatalogDescriptor | undefined {
    return this.descriptors.find(
      (d) => d.id.provider === id.provider && d.id.name === id.name && d.id.version === id.version,
    )
  }

  inputs(id: DescriptorId): unknown[] {
    return this.find(id)?.inputs ?? []
  }

  outputs(id: DescriptorId): unknown[] {
    return this.find(id)?.outputs ?? []
  }

  inputsCount(id: DescriptorId): number {
    return this.inputs(id).length
  }

  outputsCount(id: DescriptorId): number {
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
