// Modules, their definitions, incidents and firmware as the commands and events deliver them
// (declared from the core's records in types/generated.ts).
import type { FirmwareListEntry } from './generated'
import type { Events } from '~/utils/bus'

export type {
  FirmwareListEntry,
  Incident,
  IncidentData as IncidentDetail,
  Module,
  ModuleDefinition,
  ModuleType,
  RegisterDefinition,
  RegisterMetadata,
} from './generated'
export { UpdateAction } from './generated'

// A firmware list entry as the pages keep it: the release date read into a date.
export type FirmwareEntry = Omit<FirmwareListEntry, 'rel_date'> & { rel_date: Date }

// After each step of a firmware update: the empty text; a failed download: its text; a failed
// upload, flash or reboot: the error value.
export type FirmwareProgress = Events['progress']
