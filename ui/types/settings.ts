// Records of the studio's own settings, as the settings commands send and receive them
// (declared from the core's records in types/generated.ts).
export type { HubServerInfo } from './generated'
export type { Appearance } from './generated'

// The connected hub as `current_hhub_id` reports it: no address or alias, the signed-in user
// (the empty text when there is none).
export type { HubServerInfo as CurrentHub } from './generated'
