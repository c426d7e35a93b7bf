// The arithmetic of the schedule timeline: time columns, the placement of an entry, the span of a
// drawn entry, moves and resizes in whole minutes, and the side panel's start and end limits.
// Times are seconds after midnight; the scale is the length of one time column in hours.

export const DAY_END = 86399

export interface TimelineOptions {
  cellWidth: number
  row: { height: number; marginTop?: number }
  scale: number
  start: number
  end: number
}

export const defaultTimelineOptions = (): TimelineOptions => ({
  cellWidth: 50,
  row: { height: 60, marginTop: 0 },
  scale: 0.5,
  start: 0,
  end: 82800,
})

// Minutes per column; 5/60 × 60 is not exactly 5 in floating point.
export const columnMinutes = (scale: number): number => Math.round(scale * 60 * 1e6) / 1e6

export function timeColumns(start: number, end: number, scale: number): string[] {
  const step = columnMinutes(scale)
  const first = Math.floor(start / 60)
  const last = Math.floor(end / 60)
  const labels: string[] = []
  for (let k = 0; first + k * step <= last + 1e-9; k++) {
    const m = Math.round(first + k * step)
    labels.push(`${String(Math.floor(m / 60)).padStart(2, '0')}:${String(m % 60).padStart(2, '0')}`)
  }
  return labels
}

export const pixelsPerMinute = (cellWidth: number, scale: number): number => cellWidth / (scale * 60)

export function placement(item: { row: number; start: number; end: number }, cellWidth: number, scale: number, rowPitch: number) {
  const ppm = pixelsPerMinute(cellWidth, scale)
  const s = Math.floor(item.start / 60)
  const e = Math.floor(item.end / 60)
  return { top: item.row * rowPitch, left: s * ppm, width: (e - s) * ppm }
}

// The preview of a drawn entry between the pressed and the current position (pixels from the
// body's left edge), in whole columns.
export function previewColumns(x0: number, x1: number, cellWidth: number) {
  const left = Math.floor(Math.min(x0, x1) / cellWidth) * cellWidth
  const right = Math.ceil(Math.max(x0, x1) / cellWidth) * cellWidth
  const width = Math.max(cellWidth, right - left)
  return { left, width, from: Math.round(left / cellWidth), to: Math.round((left + width) / cellWidth) }
}

// The span of an entry drawn over columns from..to (exclusive), limited to the options' day, or
// null when it is shorter than the threshold.
export function drawnSpan(from: number, to: number, scale: number, dayStart: number, dayEnd: number) {
  const step = columnMinutes(scale)
  const clamp = (s: number) => Math.min(dayEnd, Math.max(dayStart, s))
  const start = clamp(Math.round(from * step) * 60)
  const end = clamp(Math.round(to * step) * 60)
  return end - start >= scale * 60 ? { start, end } : null
}

// Whole minutes that a horizontal shift in pixels stands for.
export const shiftMinutes = (pixels: number, cellWidth: number, scale: number): number =>
  Math.round((pixels / cellWidth) * scale * 60)

export function moved(item: { start: number; end: number }, shift: number, cellWidth: number, scale: number) {
  const d = shiftMinutes(shift, cellWidth, scale)
  return { start: item.start + d * 60, end: item.end + d * 60 }
}

export function resized(item: { start: number }, width: number, cellWidth: number, scale: number) {
  return { start: item.start, end: item.start + shiftMinutes(width, cellWidth, scale) * 60 }
}

// Side panel: a new start keeps the entry at least one second long, pushing the end by an hour.
export function withStart(span: { start: number; end: number }, s: number) {
  const start = Math.min(DAY_END, Math.max(0, s))
  const end = start >= span.end ? Math.min(DAY_END, start + 3600) : span.end
  return { start, end }
}

export const withEnd = (span: { start: number; end: number }, s: number) => ({
  start: span.start,
  end: Math.max(span.start + 1, Math.min(DAY_END, s)),
})

export const entryColour = (type: number): string => (type >= 1 ? `schedule-bg-color-${((type - 1) % 6) + 1}` : '')

export function secondsOf(date: Date | null | undefined): number {
  if (!date) return 0
  return date.getHours() * 3600 + date.getMinutes() * 60 + date.getSeconds()
}

export function dateOf(seconds: number): Date {
  const d = new Date()
  d.setHours(Math.floor(seconds / 3600), Math.floor((seconds % 3600) / 60), seconds % 60, 0)
  return d
}
