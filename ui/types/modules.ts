// Modules, their definitions, incidents and firmware as the commands and events deliver them.
import type { CommandError } from './errors'

export interface Module {
  id: string
  label: string | null
  uptime: number // microseconds
  last_seen: number // seconds since the epoch
  ntype: number
  firmware_val: number
  firmware_str: string
  firmware_hash: string
  firmware_load_time: number
  hardware_val: number
  hardware_str: string
  production_date: number
  registers: Record<string, string>
  configs: Record<string, string>
  register_aliases: Record<string, string>
}

export interface ModuleType {
  t: number
  name: string
  id: string
}

export interface RegisterMetadata {
  unit: number
  access_mode: number[]
  format: number
  min_value: number | null
  max_value: number | null
  has_graph: boolean
  // Left out when the entry has none.
  enum_values?: string[]
  visible_when?: { config_index_offset: number; values: number[] }
}

export interface RegisterDefinition {
  index: number
  metadata: RegisterMetadata
}

export interface ModuleDefinition {
  kind: number
  registers: RegisterDefinition[]
  configs: RegisterDefinition[]
}

export interface IncidentDetail {
  title: string
  description: string
  value: number
}

export interface Incident {
  date: string // RFC 3339 in the machine's local time zone, e.g. 2023-11-14T23:13:20+01:00
  severity: 'error' | 'warn' | 'info'
  module: string
  description: string
  counter: number
  data?: IncidentDetail[]
}

export interface FirmwareListEntry {
  filename: string
  version: string
  version_hash: string
  rel_date: string
  component: number
  ver_num: number
}

// A firmware list entry as the pages keep it: the release date read into a date.
export type FirmwareEntry = Omit<FirmwareListEntry, 'rel_date'> & { rel_date: Date }

export type UpdateAction = 'Upgrade' | 'Downgrade' | 'NoChange'

// After each step of a firmware update: the empty text; a failed download: its text; a failed
// upload, flash or reboot: the error value.
export type FirmwareProgress = string | CommandError
