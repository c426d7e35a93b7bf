// The events about single blocks, for the block views on the canvas. A room shows hundreds of
// views: one listener per event for the whole application finds the views of the block an event
// names, instead of one listener per view that every event calls in turn. The views' first
// synchronization with the core leaves after the frame that draws them, so a room is shown first
// and its values follow.
import type { LogicRegisterEvent, LogicStateEvent } from '~/types/logic'
import type { LogicNode } from '~/utils/logic-nodes'
import { commands, listen } from '~/utils/bus'
import { addKeyed } from '~/utils/keyed-sets'

export interface BlockViewEvents {
  state(e: LogicStateEvent): void
  register(e: LogicRegisterEvent): void
  // The properties panel changed the block's data.
  dataChanged(node: LogicNode): void
  simulation(active: boolean): void
}

// The in-page event bus of the application ($listen): its handlers are never removed.
export type PageListen = (name: string, handler: (payload: unknown) => void) => void

// Runs `f` once the next frame is out (at once where there are no frames).
export const afterNextFrame = (f: () => void) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(f, 0))
  else setTimeout(f, 0)
}

export class BlockEvents {
  private readonly views = new Map<string, Set<BlockViewEvents>>()
  private started = false
  private queue: Array<[string, (e: unknown) => void]> = []

  constructor(private readonly pageListen?: PageListen) {}

  // The view follows the block's events until the returned function is called.
  follow(blockId: string, view: BlockViewEvents): () => void {
    this.start()
    return addKeyed(this.views, blockId, view)
  }

  // Asks the core for the block's values (they come as the block's events); `failed` gets a refusal.
  synchronize(blockId: string, failed: (e: unknown) => void): void {
    this.queue.push([blockId, failed])
    if (this.queue.length === 1) afterNextFrame(() => this.flush())
  }

  private flush(): void {
    for (const [blockId, failed] of this.queue.splice(0)) {
      commands.logic_synchronize_blocks_state({ blockId }).catch(failed)
    }
  }

  private each(blockId: string, f: (view: BlockViewEvents) => void): void {
    const set = this.views.get(blockId)
    if (set) for (const view of [...set]) f(view)
  }

  private start(): void {
    if (this.started) return
    this.started = true
    const failed = (e: unknown) => console.error('block events', e)
    listen('logic_state', (e) => this.each(e.payload.pointer.blockId, (v) => v.state(e.payload))).catch(failed)
    listen('logic_register', (e) => this.each(e.payload.block_id, (v) => v.register(e.payload))).catch(failed)
    this.pageListen?.('logic-block-data-changed', (p) => {
      const node = (p as { node?: LogicNode })?.node
      if (node) this.each(node.id, (v) => v.dataChanged(node))
    })
    this.pageListen?.('logic-block-simulation', (p) => {
      const active = !!(p as { active?: boolean })?.active
      for (const set of [...this.views.values()]) for (const v of [...set]) v.simulation(active)
    })
  }
}

const perApplication = new WeakMap<object, BlockEvents>()

// The one router of an application (by its global properties, where $listen lives).
export function blockEventsOf(globals: Record<string, unknown> | undefined): BlockEvents {
  const key = globals ?? perApplication
  let events = perApplication.get(key)
  if (!events) perApplication.set(key, (events = new BlockEvents(globals?.$listen as PageListen | undefined)))
  return events
}
