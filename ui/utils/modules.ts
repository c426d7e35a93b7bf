// The interface's vocabulary for hardware modules: the enumerations of the module model, the
// register indices the pages and pictures read, the locale keys of register names, and the one set
// of rules that turns a raw register or configuration value into display text. Raw values arrive
// as decimal text of a 64-bit integer, so the integer formats go through BigInt.
import { filesize } from 'filesize'
import type { FirmwareListEntry, Module, RegisterMetadata } from '~/types/modules'

export enum NodeType {
  HHub = 1,
  RelayHp = 2,
  RelayLp = 3,
  OneWire = 4,
  AnalogInput = 5,
  GenericExt = 20,
}

export enum ValueFormat {
  Bool = 0,
  Integer = 1,
  UnsignedInteger = 2,
  Hex = 3,
  UnsignedHex = 4,
  Decimal = 5,
  Ipv4 = 6,
  TimeZone = 7,
  Date = 8,
  Enum = 9,
}

export enum ValueUnit {
  None = 0,
  Volt = 1,
  MilliVolt = 2,
  MicroVolt = 3,
  Amper = 4,
  MilliAmper = 5,
  Watt = 6,
  MilliWatt = 7,
  Var = 8,
  MilliVar = 9,
  VA = 10,
  MilliVA = 11,
  Hertz = 12,
  MilliHertz = 13,
  Celsius = 14,
  MilliCelsius = 15,
  Percentage = 16,
  Bytes = 17,
}

export enum AccessMode {
  Read = 0,
  Write = 1,
  Delete = 2,
}

export { UpdateAction } from '~/types/generated'

// Registers every module type has.
export const CommonRegister = {
  REGISTER_GREEN_LED: 0,
  REGISTER_YELLOW_LED: 1,
  REGISTER_RED_LED: 2,
  REGISTER_POWER_SUPPLY_VOLTAGE: 3,
  REGISTER_CURRENT_TIME: 253,
  REGISTER_CURRENT_HEAP: 254,
  REGISTER_CURRENT_CPU: 255,
} as const

const run = (prefix: string, suffix: string, first: number, count: number): Record<string, number> =>
  Object.fromEntries(Array.from({ length: count }, (_, i) => [`${prefix}${i + 1}${suffix}`, first + i]))

// The I/O module (type 3).
export const RelayLpRegister = {
  REGISTER_INTERNAL_TEMP: 4,
  REGISTER_RELAY_1_VOLTAGE: 12,
  REGISTER_RELAY_1_FREQUENCY: 13,
  REGISTER_RELAY_1_CURRENT: 22,
  REGISTER_RELAY_1_POWER: 24,
  REGISTER_RELAY_2_VOLTAGE: 32,
  REGISTER_RELAY_2_FREQUENCY: 33,
  REGISTER_RELAY_2_CURRENT: 42,
  REGISTER_RELAY_2_POWER: 44,
  ...run('REGISTER_DIGITAL_INPUT_', '_STATE', 60, 8),
  ...run('REGISTER_RELAY_', '_STATE', 100, 8),
} as Readonly<Record<string, number>>

// The relay module (type 2).
export const RelayHpRegister = {
  REGISTER_INTERNAL_TEMP: 4,
  REGISTER_LINE_VOLTAGE: 12,
  REGISTER_LINE_FREQUENCY: 13,
  REGISTER_RELAY_1_CURRENT: 22,
  REGISTER_RELAY_1_POWER: 24,
  REGISTER_RELAY_2_CURRENT: 32,
  REGISTER_RELAY_2_POWER: 34,
  REGISTER_RELAY_3_CURRENT: 42,
  REGISTER_RELAY_3_POWER: 44,
  REGISTER_RELAY_4_CURRENT: 52,
  REGISTER_RELAY_4_POWER: 54,
  ...run('REGISTER_RELAY_', '_STATE', 100, 4),
} as Readonly<Record<string, number>>

export const AnalogInputRegister = {
  ...run('REGISTER_0_10V_INPUT_', '', 10, 4),
  ...run('REGISTER_0_20mA_INPUT_', '', 20, 4),
} as Readonly<Record<string, number>>

export const OneWireRegister = {
  REGISTER_POWER_SUPPLY_1W_VOLTAGE: 4,
  REGISTER_BUS_A_VOLTAGE: 5,
  REGISTER_BUS_B_VOLTAGE: 6,
} as const

export function getRegisterNameLocaleKey(nodeType: number, index: number): string {
  return `hardware.ext_${nodeType}.register_${index}`
}

export function getConfigNameLocaleKey(nodeType: number, index: number): string {
  return `hardware.ext_${nodeType}.config_${index}`
}

export function moduleDisplayName(module: Pick<Module, 'id' | 'label'>): string {
  return module.label !== null && module.label !== undefined ? module.label : module.id
}

export function sameModuleId(a: string, b: string): boolean {
  return a === b
}

// Columns a module takes on the modules board.
export function moduleBoardWidth(nodeType: number): number {
  return nodeType === NodeType.OneWire || nodeType === NodeType.AnalogInput ? 2 : 4
}

const unitSymbols: Readonly<Record<number, string>> = {
  [ValueUnit.Volt]: ' V',
  [ValueUnit.MilliVolt]: ' mV',
  [ValueUnit.MicroVolt]: ' uV',
  [ValueUnit.Amper]: ' A',
  [ValueUnit.MilliAmper]: ' mA',
  [ValueUnit.Watt]: ' W',
  [ValueUnit.MilliWatt]: ' mW',
  [ValueUnit.Var]: ' Var',
  [ValueUnit.MilliVar]: ' mVar',
  [ValueUnit.VA]: ' VA',
  [ValueUnit.MilliVA]: ' mVA',
  [ValueUnit.Hertz]: ' Hz',
  [ValueUnit.MilliHertz]: ' mHz',
  [ValueUnit.Celsius]: ' °C',
  [ValueUnit.MilliCelsius]: ' m°C',
  [ValueUnit.Percentage]: ' %',
}

export function formatUnit(unit: number): string {
  return unitSymbols[unit] ?? ''
}

// A formatted value and its unit's symbol, one blank between them (the symbol brings it); a value
// without a known unit stands alone.
export function valueWithUnit(text: string, unit: number): string {
  return text + formatUnit(unit)
}

export type RawValue = string | number | bigint | null | undefined
type FormatMetadata = Pick<RegisterMetadata, 'format' | 'unit'>

// The locale's decimal and group separators. The group separator is taken from a number long
// enough to be grouped in every locale (Polish, for one, leaves four-digit numbers ungrouped), so
// that it never falls back to a character that is the locale's decimal separator.
function separators(locale: string): { decimal: string; group: string } {
  const part = (n: number, type: string) =>
    new Intl.NumberFormat(locale).formatToParts(n).find((p) => p.type === type)?.value
  const decimal = part(1234.56, 'decimal') ?? '.'
  const group = part(1234.56, 'group') ?? part(1234567.89, 'group') ?? (decimal === ',' ? '.' : ',')
  return { decimal, group }
}

export function parseNumberWithLocale(text: string, locale: string): number {
  const { decimal, group } = separators(locale)
  return Number.parseFloat(String(text).split(group).join('').replace(decimal, '.'))
}

// The raw text as a 64-bit integer, or null when it is no integer.
function rawInteger(value: string | number | bigint): bigint | null {
  try {
    if (typeof value === 'bigint') return value
    if (typeof value === 'number') return Number.isInteger(value) ? BigInt(value) : null
    const text = value.trim()
    return /^[+-]?\d+$/.test(text) ? BigInt(text) : null
  } catch {
    return null
  }
}

function hexText(n: bigint): string {
  return n < 0n ? `0x-${(-n).toString(16).toUpperCase()}` : `0x${n.toString(16).toUpperCase()}`
}

function ipv4Text(n: number): string {
  const v = Number.isFinite(n) ? Math.trunc(n) >>> 0 : 0
  return [v >>> 24, (v >>> 16) & 0xff, (v >>> 8) & 0xff, v & 0xff].join('.')
}

// A raw register or configuration value as display text. A value that does not read in its
// format is shown as it came.
export function formatValue(value: RawValue, metadata: FormatMetadata, locale: string): string {
  if (value === null || value === undefined) return '_'
  const text = String(value)
  switch (metadata.format) {
    case ValueFormat.Decimal: {
      const n = parseNumberWithLocale(text, locale)
      if (Number.isNaN(n)) return text
      return new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(n / 1000)
    }
    case ValueFormat.UnsignedInteger: {
      const n = rawInteger(value)
      if (n === null) return text
      const unsigned = BigInt.asUintN(64, n)
      if (metadata.unit === ValueUnit.Bytes) {
        return filesize(Number(unsigned), { base: 2, round: 2, locale, output: 'string' }) as string
      }
      return new Intl.NumberFormat(locale).format(unsigned)
    }
    case ValueFormat.Hex: {
      const n = rawInteger(value)
      return n === null ? text : hexText(BigInt.asIntN(64, n))
    }
    case ValueFormat.UnsignedHex: {
      const n = rawInteger(value)
      return n === null ? text : hexText(BigInt.asUintN(64, n))
    }
    case ValueFormat.Ipv4:
      return ipv4Text(parseNumberWithLocale(text, locale))
    case ValueFormat.Date: {
      const ms = Number(text)
      const date = new Date(ms)
      return Number.isFinite(ms) && !Number.isNaN(date.getTime()) ? date.toLocaleString(locale) : text
    }
    default:
      // Bool, Integer, TimeZone, Enum and formats not known here: the text as it came.
      return text
  }
}

// A value as the user gave it back to register text: Decimal values carry three decimal places
// in the register; the integer formats go as they are; other formats cannot be written this way.
export function toRawRegisterValue(value: string | number | null | undefined, metadata: Pick<RegisterMetadata, 'format'>): string {
  if (value === null || value === undefined) return ''
  switch (metadata.format) {
    case ValueFormat.Bool:
    case ValueFormat.Integer:
    case ValueFormat.UnsignedInteger:
    case ValueFormat.Enum:
      return String(value)
    case ValueFormat.Decimal: {
      const n = typeof value === 'number' ? value : Number.parseFloat(value)
      return Number.isFinite(n) ? String(Math.round(n * 1000)) : ''
    }
    default:
      return ''
  }
}

// A packed firmware version without its hash bits: what decides which of two versions is newer.
function versionOrder(verNum: number | bigint): bigint | null {
  const n = rawInteger(verNum)
  return n === null ? null : BigInt.asUintN(64, n) >> 24n
}

// The newest firmware of a module type in a list, or null when the list has none for it.
export function newestFirmwareFor<T extends Pick<FirmwareListEntry, 'component' | 'ver_num'>>(list: readonly T[], nodeType: number): T | null {
  let best: T | null = null
  let bestOrder = -1n
  for (const entry of list) {
    if (entry.component !== nodeType) continue
    const order = versionOrder(entry.ver_num)
    if (order !== null && order > bestOrder) {
      best = entry
      bestOrder = order
    }
  }
  return best
}
