// Records of the hub's wire with their short keys, as the commands return and take them.

export interface User {
  i: string // user name
  n: string // display name
  f: number // flags; bit 0: locked
  g: number[] // group ids
}

export interface Policy {
  r: string // role id
  l: string[] // label ids
}

export interface Group {
  i: number
  n: string
  a: Policy[] // allowed
  d: Policy[] // denied
}

export interface Role {
  i: string
  r: string[] // included roles
  p: string[] // included permissions
}

export interface Label {
  i: string // name, the label's id
  d: string // description
}

export interface OperationMode {
  i: number
  n: string
}

export interface ScheduleEntry {
  i?: number
  m: number // operation mode
  st: number // start, seconds after midnight
  et: number // end, seconds after midnight
  a: boolean // activation required
  t: number // entry type
  v: number // entry value
}

export interface Schedule {
  i: number
  t: number // 0 climate, 1 on/off
  n: string
  v: number // default value
  m: number[] // operation modes
  e: ScheduleEntry[]
}

export interface Timezone {
  i: number
  n: string
}

// Messages and bytes of one direction.
export interface TrafficCount {
  m: number
  b: number
}

export interface Traffic {
  i: TrafficCount
  o: TrafficCount
}

export interface Throughput {
  i: number
  o: number
}

export interface CloudError {
  t: number // time
  e: number // error code
  st: number // connection step
}

export interface CloudTelemetry {
  c: boolean // connected
  s: number // link state
  cc: number // remote clients
  wsd: number // dropped WebSocket messages
  ts: { cc: number; ns: number; c: number; s: number; r: number; e: number }
  ns: number // node switches
  n: string // cloud node in use
  nd: Record<string, { f: number; l: number }>
  r: Traffic
  w: Traffic
  tp: Throughput
  er: CloudError[]
  ct: number
}

export interface LocalTelemetry {
  cc: number
  r: Traffic
  w: Traffic
  tp: Throughput
  ts: { c: number; s: number; r: number }
}

export interface Telemetry {
  cloud: CloudTelemetry
  local: LocalTelemetry
}

// A hub found by discovery; one of txt begins with "did=" and the hub id.
export interface MdnsDevice {
  host: string
  port: number
  address: string
  txt: string[]
}
