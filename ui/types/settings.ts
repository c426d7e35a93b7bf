// Records of the studio's own settings, as the settings commands send and receive them.
import type { AppearanceMode } from '~/utils/enums'

// A saved hub environment.
export interface HubServerInfo {
  address: string
  alias: string
  user: string
  id: string
}

// The connected hub as `current_hhub_id` reports it: no address or alias, the signed-in user
// when there is one.
export interface CurrentHub {
  address: string
  alias: string
  user: string | null
  id: string
}

export type Appearance = AppearanceMode
