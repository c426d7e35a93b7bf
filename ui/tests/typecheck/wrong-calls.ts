// Calls that a page must not be able to make: the type check refuses each line marked
// `// refused: TSnnnn` with that error, and passes the calls below them as the pages make them.
// Left out of the build's type check; tests/typecheck/expect-errors.mjs checks it alone.
import type { BlockRegisterEvent } from '~/types/generated'
import { commands, listen, type BusEvent } from '~/utils/bus'

export async function wrongCalls(): Promise<string[]> {
  const seen: string[] = []
  // Wrong argument types: a port is a number, a firmware group one of its enumeration's values.
  await commands.hhub_signin({ host: 'hub.local', port: '443', username: 'anna', password: 'secret' }) // refused: TS2322
  await commands.refresh_firmware({ group: 'prod' }) // refused: TS2322
  // Fields the results do not have: a module has a label, an incident's data items have titles.
  const [module] = await commands.modules_find_all()
  seen.push(module.name) // refused: TS2339
  const [incident] = await commands.events_get_all({ lang: 'en' })
  for (const item of incident.data ?? []) seen.push(item.label) // refused: TS2339
  // Wrong event payloads: a register event carries its value as text; an incident has no level.
  await listen('logic_register', (e: BusEvent<{ block_id: string; value: number }>) => seen.push(e.payload.block_id)) // refused: TS2345
  await listen('incident', (e) => seen.push(e.payload.level)) // refused: TS2339

  await commands.hhub_signin({ host: 'hub.local', port: 443, username: 'anna', password: 'secret' })
  seen.push(module.label ?? module.id)
  for (const item of incident.data ?? []) seen.push(item.title)
  await listen('logic_register', (e: BusEvent<BlockRegisterEvent>) => seen.push(e.payload.value))
  await listen('incident', (e) => seen.push(e.payload.severity))
  return seen
}
