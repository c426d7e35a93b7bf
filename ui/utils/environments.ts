// The hub environments that the sign-in page offers: the saved ones first, then the hubs that
// discovery found at an address not listed yet.
import type { MdnsDevice } from '~/types/hub'
import type { HubServerInfo } from '~/types/settings'

const DEVICE_ID = 'did='

// The hub id of a discovery answer: its TXT entry "did=..." without the prefix.
export function discoveredHubId(device: MdnsDevice): string | null {
  const entry = (device.txt ?? []).find((t) => t.startsWith(DEVICE_ID))
  return entry === undefined ? null : entry.slice(DEVICE_ID.length)
}

// A discovered hub as an environment, named by its address; `id` is empty when it has no "did=".
export function discoveredEnvironment(device: MdnsDevice, id: string): HubServerInfo {
  return { address: device.address, alias: device.address, user: '', id }
}

// Appends the environment unless one with the same address is listed; true when it was added.
export function addEnvironment(list: HubServerInfo[], env: HubServerInfo): boolean {
  if (list.some((e) => e.address === env.address)) return false
  list.push(env)
  return true
}

// "Office (admin)": the alias, else the address, with the user in brackets when there is one.
export function environmentLabel(env: HubServerInfo): string {
  const name = env.alias !== '' ? env.alias : env.address
  return env.user !== '' ? `${name} (${env.user})` : name
}

// What the environment selector holds: a listed environment, the text typed into it, or nothing.
export type EnvironmentSelection = HubServerInfo | string | null | undefined

export function isEnvironment(selection: EnvironmentSelection): selection is HubServerInfo {
  return typeof selection === 'object' && selection !== null
}

export function isEmptySelection(selection: EnvironmentSelection): boolean {
  return selection === null || selection === undefined || (typeof selection === 'string' && selection.trim() === '')
}
