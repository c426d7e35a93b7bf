// The hub's connection telemetry as the connections view shows it: link states, error and step
// texts, traffic sums, size and time texts, and the layout of the topology drawing.
import type { CloudTelemetry, Telemetry, Traffic } from '~/types/hub'
import type { Translate } from '~/utils/errors'

export const POLL_INTERVAL_MS = 5000
export const FAILURES_BEFORE_PAUSE = 2
export const TREND_LENGTH = 20

export type LinkColour = 'red' | 'amber' | 'emerald' | 'slate'

const LINK_STATES: Readonly<Record<number, { key: string; colour: LinkColour }>> = {
  0: { key: 'disconnected', colour: 'red' },
  1: { key: 'connecting', colour: 'amber' },
  2: { key: 'connected', colour: 'emerald' },
  3: { key: 'handshaking', colour: 'amber' },
  4: { key: 'reconnecting', colour: 'amber' },
  5: { key: 'error', colour: 'red' },
  6: { key: 'tls_error', colour: 'red' },
  7: { key: 'ws_handshake_error', colour: 'red' },
}

export function linkState(state: number | undefined): { key: string; colour: LinkColour } {
  const known = state === undefined ? undefined : LINK_STATES[state]
  return known ? { key: `cloud_telemetry.states.${known.key}`, colour: known.colour } : { key: 'cloud_telemetry.states.unknown', colour: 'slate' }
}

// Connecting, handshaking and reconnecting all count as on the way to a connection.
export function isConnecting(state: number | undefined): boolean {
  return state === 1 || state === 3 || state === 4
}

const ERROR_KEYS: Readonly<Record<number, string>> = {
  0: 'none', 1: 'dns_resolution', 2: 'root_ca_cert', 3: 'client_cert_key', 4: 'socket_open', 5: 'tcp_tls_connect',
  6: 'websocket_handshake', 10: 'would_block', 11: 'unsupported', 12: 'invalid_parameter', 13: 'no_connection',
  14: 'no_socket', 15: 'no_address', 16: 'no_memory', 17: 'dhcp_failure', 18: 'auth_failure', 19: 'device_error',
  20: 'in_progress', 21: 'already', 22: 'is_connected', 23: 'connection_lost', 24: 'connection_timeout',
  25: 'address_in_use', 26: 'timeout', 27: 'busy', 100: 'message_deserialization', 101: 'authorization_error',
  102: 'node_id_mismatch', 255: 'unknown',
}

const STEP_KEYS: Readonly<Record<number, string>> = {
  0: 'none', 1: 'dns_resolution', 2: 'root_ca_cert', 3: 'client_cert_key', 4: 'socket_open', 5: 'tcp_tls_connect',
}

export function errorText(code: number, t: Translate): string {
  const key = ERROR_KEYS[code]
  return key ? t(`cloud_telemetry.errors.${key}`) : t('cloud_telemetry.errors.error_code', { code })
}

export function stepText(step: number, t: Translate): string {
  const key = STEP_KEYS[step]
  return key ? t(`cloud_telemetry.tls_steps.${key}`) : t('cloud_telemetry.tls_steps.step', { step })
}

// Absent parts of a record count as zero.
type Part = { r?: Partial<Traffic>; w?: Partial<Traffic>; tp?: { i?: number; o?: number } } | undefined
const n = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0)
const sum = (p: Part, dir: 'i' | 'o', what: 'm' | 'b') => n(p?.r?.[dir]?.[what]) + n(p?.w?.[dir]?.[what])

export interface TrafficSums {
  bytesIn: number
  bytesOut: number
  messagesIn: number
  messagesOut: number
  cloudIn: number
  cloudOut: number
  localIn: number
  localOut: number
  throughputIn: number
  throughputOut: number
}

export function trafficSums(tel: Partial<Telemetry> | null | undefined): TrafficSums {
  const cloud = tel?.cloud as Part
  const local = tel?.local as Part
  return {
    bytesIn: sum(cloud, 'i', 'b') + sum(local, 'i', 'b'),
    bytesOut: sum(cloud, 'o', 'b') + sum(local, 'o', 'b'),
    messagesIn: sum(cloud, 'i', 'm') + sum(local, 'i', 'm'),
    messagesOut: sum(cloud, 'o', 'm') + sum(local, 'o', 'm'),
    cloudIn: sum(cloud, 'i', 'b'),
    cloudOut: sum(cloud, 'o', 'b'),
    localIn: sum(local, 'i', 'b'),
    localOut: sum(local, 'o', 'b'),
    throughputIn: n(cloud?.tp?.i) + n(local?.tp?.i),
    throughputOut: n(cloud?.tp?.o) + n(local?.tp?.o),
  }
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB']

// 1536 gives "1.5 KB"; the units end at GB.
export function byteSize(bytes: number): string {
  if (!bytes) return '0 B'
  const i = Math.min(Math.max(Math.floor(Math.log(Math.abs(bytes)) / Math.log(1024)), 0), SIZE_UNITS.length - 1)
  const value = Math.round((bytes / 1024 ** i) * 10) / 10
  return `${value} ${SIZE_UNITS[i]}`
}

export const throughputText = (bytesPerSecond: number): string => `${byteSize(bytesPerSecond)}/s`

export function timeStampText(seconds: number | undefined, locale: string): string {
  if (!seconds) return '—'
  return new Intl.DateTimeFormat(locale, {
    month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
  }).format(new Date(seconds * 1000))
}

// Long host names are cut: keep the start of the first label and the last one where there are dots.
export function shortHost(name: string): string {
  if (name.length <= 25) return name
  const parts = name.split('.')
  if (parts.length >= 2) return `${parts[0]!.slice(0, 12)}...${parts[parts.length - 1]}`
  return `${name.slice(0, 22)}...`
}

export const VIEW_WIDTH = 960
export const CENTRE_Y = 120
export const NODE_SPACING = 110
export const MAX_CLOUD_NODES = 4
export const COLUMNS = { local: 96, hub: 336, cloud: 576, remote: 816 } as const

export interface CloudNode {
  host: string
  first: number
  last: number
  active: boolean
  y: number
}

export interface Topology {
  height: number
  nodes: CloudNode[]
}

export function topology(cloud: Partial<CloudTelemetry> | undefined): Topology {
  const seen = Object.entries(cloud?.nd ?? {})
    .map(([host, v]) => ({ host, first: n(v?.f), last: n(v?.l), active: host === cloud?.n }))
    .sort((a, b) => a.host.localeCompare(b.host))
    .slice(0, MAX_CLOUD_NODES)
  const count = seen.length
  const height = Math.max(240, Math.max(count, 1) * NODE_SPACING + 80)
  const top = CENTRE_Y - ((count - 1) * NODE_SPACING) / 2
  return { height, nodes: seen.map((node, k) => ({ ...node, y: top + k * NODE_SPACING })) }
}

// A cubic curve between two node edges; the control points sit at `share` of the horizontal
// span and are raised where the ends are almost level, so a straight link still bends a little.
export function linkPath(x1: number, y1: number, x2: number, y2: number, share: number, raise = Math.abs(y1 - y2) < 10): string {
  const dx = (x2 - x1) * share
  const lift = raise ? 15 : 0
  return `M ${x1} ${y1} C ${x1 + dx} ${y1 - lift}, ${x2 - dx} ${y2 - lift}, ${x2} ${y2}`
}

// Appends to a trend series, dropping the oldest value past the trend length.
export function pushTrend(series: number[], value: number): number[] {
  const next = [...series, value]
  return next.length > TREND_LENGTH ? next.slice(next.length - TREND_LENGTH) : next
}
