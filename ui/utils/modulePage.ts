// The rules of the module page that do not depend on the page itself: the status from the time
// last seen, which registers a configuration hides, how an edit is shown and sent back as
// register text, and the chart's numbers and their bound.
import { filesize } from 'filesize'
import type { Module, RegisterDefinition, RegisterMetadata } from '~/types/modules'
import { ValueFormat, ValueUnit, formatValue, toRawRegisterValue } from '~/utils/modules'

export type ModuleStatus = 'online' | 'stale' | 'offline'

// Seconds since the module was last seen: under 30 it is online, under 300 stale, else offline.
export function moduleStatus(lastSeen: number, nowSeconds: number): ModuleStatus {
  const age = nowSeconds - lastSeen
  if (age < 30) return 'online'
  if (age < 300) return 'stale'
  return 'offline'
}

// An integer read from register text, or null when the text is none.
function integerOf(text: string | undefined): number | null {
  if (text === undefined || !/^\s*[+-]?\d+\s*$/.test(text)) return null
  return Number.parseInt(text, 10)
}

// A register whose visible-when rule names a configuration value that the module has is shown
// only when that value is one of the rule's values.
export function registerVisible(entry: RegisterDefinition, module: Module | null): boolean {
  const rule = entry.metadata.visible_when
  if (!rule || !module) return true
  const value = integerOf(module.configs?.[String(entry.index + rule.config_index_offset)])
  return value === null || rule.values.includes(value)
}

export type EditValue = string | number | null

// What an editing control holds for a raw value: the dotted address for IPv4, the scaled number
// for Decimal (the value as the user reads it), the integer for the other numeric formats, and the
// raw text for the formats edited by choice (time zone, enumeration).
export function editValueOf(raw: string | undefined, metadata: Pick<RegisterMetadata, 'format' | 'unit'>): EditValue {
  if (raw === undefined || raw === null) return null
  switch (metadata.format) {
    case ValueFormat.Ipv4:
      return formatValue(raw, metadata, 'en')
    case ValueFormat.TimeZone:
    case ValueFormat.Enum:
      return raw
    case ValueFormat.Decimal: {
      const n = integerOf(raw)
      return n === null ? null : n / 1000
    }
    default:
      return integerOf(raw)
  }
}

// The register text to send for what a control holds, or null when it holds nothing (which
// clears a configuration entry). Decimal values are scaled back by the register's factor.
export function rawValueOf(edit: EditValue | undefined, metadata: Pick<RegisterMetadata, 'format'>): string | null {
  if (edit === null || edit === undefined) return null
  if (typeof edit === 'string') {
    const text = edit.trim()
    return text === '' ? null : text
  }
  if (!Number.isFinite(edit)) return null
  if (metadata.format === ValueFormat.Decimal) return toRawRegisterValue(edit, metadata)
  return String(Math.trunc(edit))
}

// The limits of a number field in the units the user types.
export function editLimit(limit: number | null | undefined, metadata: Pick<RegisterMetadata, 'format'>): number | undefined {
  if (limit === null || limit === undefined) return undefined
  return metadata.format === ValueFormat.Decimal ? limit / 1000 : limit
}

// The number a chart plots for a raw value: null for formats that have none.
export function chartNumber(raw: string | undefined, metadata: Pick<RegisterMetadata, 'format' | 'unit'>): number | null {
  if (raw === undefined || raw === null) return 0
  const text = String(raw).trim()
  const big = (() => {
    try {
      return /^[+-]?\d+$/.test(text) ? BigInt(text) : null
    } catch {
      return null
    }
  })()
  switch (metadata.format) {
    case ValueFormat.Bool:
      return text === '0' ? 0 : 1
    case ValueFormat.Decimal:
      return big === null ? null : Number(big) / 1000
    case ValueFormat.Integer:
    case ValueFormat.Hex:
      return big === null ? null : Number(BigInt.asIntN(64, big))
    case ValueFormat.UnsignedInteger: {
      if (big === null) return null
      const unsigned = Number(BigInt.asUintN(64, big))
      if (metadata.unit !== ValueUnit.Bytes) return unsigned
      return (filesize(unsigned, { base: 2, round: 2, output: 'object' }) as { value: number }).value
    }
    case ValueFormat.UnsignedHex:
      return big === null ? null : Number(BigInt.asUintN(64, big))
    default:
      return null
  }
}

export type ChartPoint = [number, number]

export const CHART_MAX_POINTS = 120
export const CHART_KEPT_POINTS = 60

// Appends a point; past the bound the oldest points go so that the newest ones remain.
export function appendChartPoint(points: ChartPoint[], point: ChartPoint): ChartPoint[] {
  const kept = points.length > CHART_MAX_POINTS ? points.slice(points.length - CHART_KEPT_POINTS) : points.slice()
  kept.push(point)
  return kept
}
