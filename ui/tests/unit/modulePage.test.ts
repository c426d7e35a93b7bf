import { describe, expect, it } from 'vitest'
import type { Module, RegisterDefinition } from '~/types/modules'
import { ValueFormat as F, ValueUnit as U } from '~/utils/modules'
import {
  CHART_KEPT_POINTS, CHART_MAX_POINTS, type ChartPoint, appendChartPoint, chartNumber, editLimit, editValueOf, moduleStatus, rawValueOf,
  registerVisible,
} from '~/utils/modulePage'

const meta = (format: F, unit = U.None) => ({ format, unit })

describe('module status', () => {
  it.each([[29, 'online'], [31, 'stale'], [299, 'stale'], [301, 'offline']] as const)('last seen %is ago is %s', (age, status) => {
    expect(moduleStatus(1_700_000_000 - age, 1_700_000_000)).toBe(status)
  })
})

describe('visible-when rule', () => {
  const entry: RegisterDefinition = {
    index: 60,
    metadata: { unit: 0, access_mode: [0], format: F.Bool, min_value: null, max_value: null, has_graph: false, visible_when: { config_index_offset: -40, values: [0] } },
  }
  const module = (configs: Record<string, string>) => ({ configs } as unknown as Module)
  it('shows the register when the configuration value is one of the rule values', () => {
    expect(registerVisible(entry, module({ 20: '0' }))).toBe(true)
    expect(registerVisible(entry, module({ 20: '1' }))).toBe(false)
  })
  it('shows the register when the module does not report the configuration value, or before it is loaded', () => {
    expect(registerVisible(entry, module({}))).toBe(true)
    expect(registerVisible(entry, null)).toBe(true)
  })
})

describe('edits', () => {
  // [format, raw value, what the control holds, what is sent back]
  const cases: Array<[F, string, string | number | null, string | null]> = [
    [F.Decimal, '23456', 23.456, '23456'],
    [F.Decimal, '-1500', -1.5, '-1500'],
    [F.Integer, '-5', -5, '-5'],
    [F.UnsignedInteger, '4000', 4000, '4000'],
    [F.Ipv4, '3232235786', '192.168.1.10', '192.168.1.10'],
    [F.TimeZone, '0', '0', '0'],
    [F.Enum, '1', '1', '1'],
  ]
  it.each(cases)('format %i: raw %s is edited as %s and sent as %s', (format, raw, edit, sent) => {
    expect(editValueOf(raw, meta(format))).toEqual(edit)
    expect(rawValueOf(edit, meta(format))).toBe(sent)
  })
  it('scales a Decimal value typed as displayed, and its limits', () => {
    expect(rawValueOf(12.5, meta(F.Decimal))).toBe('12500')
    expect(rawValueOf(0.0004, meta(F.Decimal))).toBe('0')
    expect(editLimit(30000, meta(F.Decimal))).toBe(30)
    expect(editLimit(255, meta(F.Integer))).toBe(255)
    expect(editLimit(null, meta(F.Integer))).toBeUndefined()
  })
  it('sends nothing for an empty control: an absent, cleared or blank value', () => {
    expect(rawValueOf(undefined, meta(F.Integer))).toBeNull()
    expect(rawValueOf(null, meta(F.TimeZone))).toBeNull()
    expect(rawValueOf('  ', meta(F.Ipv4))).toBeNull()
    expect(editValueOf(undefined, meta(F.Integer))).toBeNull()
  })
})

describe('chart', () => {
  it.each([
    [F.Bool, U.None, '0', 0], [F.Bool, U.None, '-1', 1], [F.Decimal, U.Volt, '23456', 23.456], [F.Integer, U.None, '-7', -7],
    [F.UnsignedInteger, U.None, '-1', 2 ** 64], [F.UnsignedInteger, U.Bytes, '1536', 1.5], [F.Hex, U.None, '255', 255],
    [F.Ipv4, U.None, '1', null], [F.Date, U.None, '1', null],
  ] as const)('format %i unit %i: raw %s plots as %s', (format, unit, raw, y) => {
    expect(chartNumber(raw, meta(format, unit))).toBe(y)
  })
  it('plots a missing value as 0', () => {
    expect(chartNumber(undefined, meta(F.Decimal))).toBe(0)
  })
  it('keeps at most 120 points and falls back to the newest 60', () => {
    let points: ChartPoint[] = []
    for (let i = 0; i <= CHART_MAX_POINTS; i++) points = appendChartPoint(points, [i, i])
    expect(points).toHaveLength(121)
    points = appendChartPoint(points, [121, 121])
    expect(points).toHaveLength(CHART_KEPT_POINTS + 1)
    expect(points[0]).toEqual([61, 61])
    expect(points.at(-1)).toEqual([121, 121])
  })
})
