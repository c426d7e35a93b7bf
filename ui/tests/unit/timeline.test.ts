import { describe, expect, it } from 'vitest'
import { drawnSpan, entryColour, moved, placement, previewColumns, resized, timeColumns, withEnd, withStart } from '~/utils/timeline'

const H = 3600
const PITCH = 61

describe('timeline arithmetic', () => {
  it.each([
    [1, 24, '23:00'], [0.5, 48, '23:30'], [0.25, 96, '23:45'], [5 / 60, 288, '23:55'], [1 / 60, 1440, '23:59'],
  ])('a whole day at the scale %d has %d columns, the last labelled %s', (scale, count, last) => {
    const columns = timeColumns(0, 86399, scale)
    expect(columns).toHaveLength(count)
    expect(columns[0]).toBe('00:00')
    expect(columns.at(-1)).toBe(last)
  })

  it('places an entry by its whole minutes', () => {
    expect(placement({ row: 2, start: 8 * H, end: 10.5 * H }, 40, 1, PITCH)).toEqual({ top: 122, left: 320, width: 100 })
    expect(placement({ row: 0, start: 8 * H + 59, end: 8 * H + 61 }, 40, 1, PITCH).width).toBeCloseTo(40 / 60)
  })

  // Columns from..to (exclusive) as the preview covers them, at a scale, to the emitted span.
  it.each([
    ['one column at 05:00', 5, 6, 1, { start: 5 * H, end: 6 * H }],
    ['the last column ends at the day end', 23, 24, 1, { start: 23 * H, end: 86399 }],
    ['column 5 at five minutes', 5, 6, 5 / 60, { start: 1500, end: 1800 }],
    ['column 31 at one minute', 31, 32, 1 / 60, { start: 1860, end: 1920 }],
    ['a column past the day is too short', 24, 25, 1, null],
  ])('%s', (_name, from, to, scale, span) => {
    expect(drawnSpan(from, to, scale, 0, 86399)).toEqual(span)
  })

  it('covers whole columns between the pressed and the current position, either way', () => {
    expect(previewColumns(130, 50, 40)).toMatchObject({ from: 1, to: 4 })
    expect(previewColumns(50, 130, 40)).toMatchObject({ from: 1, to: 4 })
    expect(previewColumns(45, 45, 40)).toMatchObject({ left: 40, width: 40, from: 1, to: 2 })
  })

  it.each([
    ['one column right reaches 24:00', { start: 22 * H, end: 23 * H }, 40, { start: 23 * H, end: 86400 }],
    ['a snapped shift from 10:07 lands on 11:00', { start: 10 * H + 420, end: 11 * H + 420 }, 440 - (607 * 40) / 60, { start: 11 * H, end: 12 * H }],
    ['a shift to the left', { start: 5 * H, end: 6 * H }, -80, { start: 3 * H, end: 4 * H }],
  ])('moving: %s', (_name, item, shift, span) => {
    expect(moved(item, shift, 40, 1)).toEqual(span)
  })

  it('resizes to the width in whole minutes from the start', () => {
    expect(resized({ start: 10 * H }, 80, 40, 1)).toEqual({ start: 10 * H, end: 12 * H })
    expect(resized({ start: 60 }, 40, 40, 0.25)).toEqual({ start: 60, end: 60 + 15 * 60 })
  })

  it.each([
    ['a later start pushes the end', 'start', 11.5 * H, { start: 11.5 * H, end: 12.5 * H }],
    ['a start near midnight stops the end at 23:59:59', 'start', 23.5 * H, { start: 23.5 * H, end: 86399 }],
    ['a start past the day is held to it', 'start', 90000, { start: 86399, end: 86399 }],
    ['an earlier end stays one second after the start', 'end', 9 * H, { start: 10 * H, end: 10 * H + 1 }],
    ['an end past the day is held to it', 'end', 90000, { start: 10 * H, end: 86399 }],
  ])('side panel: %s', (_name, which, s, span) => {
    const entry = { start: 10 * H, end: 11 * H }
    expect(which === 'start' ? withStart(entry, s) : withEnd(entry, s)).toEqual(span)
  })

  it.each([[0, ''], [1, 'schedule-bg-color-1'], [2, 'schedule-bg-color-2'], [6, 'schedule-bg-color-6'], [7, 'schedule-bg-color-1']])(
    'entry type %d has the colour class "%s"', (type, cls) => expect(entryColour(type)).toBe(cls))
})
