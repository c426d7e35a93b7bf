// The in-page event bus: $event(name, payload) calls every handler of name in the order they
// were registered, then every handler of "*" with (name, payload). Handlers are never removed.
type Handler = (...args: unknown[]) => void

export function createEventBus() {
  const handlers = new Map<string, Handler[]>()
  return {
    event(name: string, payload?: unknown) {
      for (const h of handlers.get(name) ?? []) h(payload)
      for (const h of handlers.get('*') ?? []) h(name, payload)
    },
    listen(name: string, handler: Handler) {
      const list = handlers.get(name) ?? []
      list.push(handler)
      handlers.set(name, list)
    },
  }
}

export default defineNuxtPlugin(() => {
  const bus = createEventBus()
  return { provide: { event: bus.event, listen: bus.listen } }
})
