import { describe, expect, it } from 'vitest'
import {
  ValueFormat as F,
  ValueUnit as U,
  formatUnit,
  formatValue,
  getRegisterNameLocaleKey,
  moduleDisplayName,
  newestFirmwareFor,
  parseNumberWithLocale,
  toRawRegisterValue,
} from '~/utils/modules'

const nbsp = '\u00a0'

// [locale, format, unit, raw value, display text]
const formats: Array<[string, F, U, string | null | undefined, string]> = [
  ['en', F.Bool, U.None, null, '_'],
  ['en', F.Decimal, U.Volt, undefined, '_'],
  ['en', F.Bool, U.None, '1', '1'],
  ['en', F.Bool, U.None, '0', '0'],
  ['en', F.Integer, U.None, '-9223372036854775808', '-9223372036854775808'],
  ['en', F.Integer, U.None, '9223372036854775807', '9223372036854775807'],
  ['en', F.Decimal, U.Volt, '23456', '23.46'],
  ['en', F.Decimal, U.Volt, '1234567', '1,234.57'],
  ['en', F.Decimal, U.Volt, '0', '0.00'],
  ['en', F.Decimal, U.Celsius, '-5', '-0.01'],
  ['de', F.Decimal, U.Volt, '1500', '1,50'],
  ['de', F.Decimal, U.Volt, '1234567', '1.234,57'],
  ['pl', F.Decimal, U.Volt, '1500', '1,50'],
  ['en', F.UnsignedInteger, U.None, '0', '0'],
  ['en', F.UnsignedInteger, U.None, '1234567', '1,234,567'],
  ['en', F.UnsignedInteger, U.None, '-1', '18,446,744,073,709,551,615'],
  ['en', F.UnsignedInteger, U.None, '9223372036854775807', '9,223,372,036,854,775,807'],
  ['en', F.UnsignedInteger, U.None, '-9223372036854775808', '9,223,372,036,854,775,808'],
  ['de', F.UnsignedInteger, U.None, '-1', '18.446.744.073.709.551.615'],
  ['en', F.UnsignedInteger, U.Bytes, '0', '0 B'],
  ['en', F.UnsignedInteger, U.Bytes, '1023', '1,023 B'],
  ['en', F.UnsignedInteger, U.Bytes, '1536', '1.5 KiB'],
  ['en', F.UnsignedInteger, U.Bytes, '123456789', '117.74 MiB'],
  ['en', F.UnsignedInteger, U.Bytes, '-1', '16 EiB'],
  ['de', F.UnsignedInteger, U.Bytes, '1536', '1,5 KiB'],
  ['en', F.Hex, U.None, '255', '0xFF'],
  ['en', F.Hex, U.None, '-255', '0x-FF'],
  ['en', F.Hex, U.None, '0', '0x0'],
  ['en', F.Hex, U.None, '-9223372036854775808', '0x-8000000000000000'],
  ['en', F.Hex, U.None, '9223372036854775807', '0x7FFFFFFFFFFFFFFF'],
  ['en', F.UnsignedHex, U.None, '-1', '0xFFFFFFFFFFFFFFFF'],
  ['en', F.UnsignedHex, U.None, '48879', '0xBEEF'],
  ['en', F.Ipv4, U.None, '0', '0.0.0.0'],
  ['en', F.Ipv4, U.None, '3232235777', '192.168.1.1'],
  ['en', F.Ipv4, U.None, '4294967295', '255.255.255.255'],
  ['en', F.Ipv4, U.None, '16909060', '1.2.3.4'],
  ['en', F.TimeZone, U.None, '37', '37'],
  ['en', F.Enum, U.None, '2', '2'],
  ['en', 42 as F, U.None, '7', '7'],
  // Text that does not read in its format is shown as it came.
  ['en', F.UnsignedInteger, U.None, 'abc', 'abc'],
  ['en', F.Hex, U.None, '1.5', '1.5'],
]

describe('value formatting', () => {
  it.each(formats)('%s: format %i unit %i of %s is %s', (locale, format, unit, raw, text) => {
    expect(formatValue(raw, { format, unit }, locale)).toBe(text)
  })

  it('a date shows the epoch milliseconds as the locale date and time', () => {
    const ms = Date.UTC(2024, 4, 1, 10, 30, 0)
    expect(formatValue(String(ms), { format: F.Date, unit: U.None }, 'de')).toBe(new Date(ms).toLocaleString('de'))
    expect(formatValue('not a time', { format: F.Date, unit: U.None }, 'en')).toBe('not a time')
  })

  it.each([
    ['en', '1,234.5', 1234.5],
    ['en', '12.5', 12.5],
    ['de', '1.234,5', 1234.5],
    ['de', '12,5', 12.5],
    // Polish leaves four-digit numbers ungrouped; its comma is still the decimal separator.
    ['pl', '1,5', 1.5],
    ['pl', `1${nbsp}234,5`, 1234.5],
  ])('parseNumberWithLocale(%s) reads %s as %d', (locale, text, n) => {
    expect(parseNumberWithLocale(text, locale)).toBe(n)
  })

  it('units carry their symbol with a leading blank; bytes and unknown units none', () => {
    expect([U.None, U.Volt, U.MicroVolt, U.MilliVar, U.Celsius, U.MilliCelsius, U.Percentage, U.Bytes, 99].map(formatUnit))
      .toEqual(['', ' V', ' uV', ' mVar', ' °C', ' m°C', ' %', '', ''])
  })
})

describe('raw register values', () => {
  it.each([
    [F.Decimal, null, ''],
    [F.Bool, undefined, ''],
    [F.Bool, '1', '1'],
    [F.Integer, '-12', '-12'],
    [F.UnsignedInteger, '18446744073709551615', '18446744073709551615'],
    [F.Enum, '3', '3'],
    [F.Decimal, '12.5', '12500'],
    [F.Decimal, '1.005', '1005'],
    [F.Decimal, 0.0004, '0'],
    [F.Decimal, 'abc', ''],
    [F.Hex, 'FF', ''],
    [F.Ipv4, '1.2.3.4', ''],
    [F.Date, '1', ''],
  ])('format %i: %s gives %s', (format, value, raw) => {
    expect(toRawRegisterValue(value as string | number | null | undefined, { format })).toBe(raw)
  })
})

describe('module names and firmware', () => {
  it('shows the label, the id only when the label is null', () => {
    expect(moduleDisplayName({ id: 'm-1', label: 'Boiler' })).toBe('Boiler')
    expect(moduleDisplayName({ id: 'm-1', label: '' })).toBe('')
    expect(moduleDisplayName({ id: 'm-1', label: null })).toBe('m-1')
    expect(getRegisterNameLocaleKey(3, 100)).toBe('hardware.ext_3.register_100')
  })

  it('the newest firmware of a type is chosen by version, the hash not counted', () => {
    const v = (major: number, minor: number, hash = 0) => Number((BigInt(major) << 56n) | (BigInt(minor) << 48n) | BigInt(hash))
    const list = [
      { component: 3, ver_num: v(1, 2), filename: 'a' },
      { component: 3, ver_num: v(1, 10), filename: 'b' },
      { component: 2, ver_num: v(9, 0), filename: 'c' },
      { component: 3, ver_num: v(1, 3, 0xffffff), filename: 'd' },
    ]
    expect(newestFirmwareFor(list, 3)?.filename).toBe('b')
    expect(newestFirmwareFor(list, 2)?.filename).toBe('c')
    expect(newestFirmwareFor(list, 4)).toBeNull()
  })
})
