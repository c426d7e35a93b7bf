// Dates and durations in the current interface language.

type DateInput = Date | number | null | undefined

// Making a formatter costs far more than formatting with it (a list of a hundred dates made one
// each), so each language and set of options has one, made when first asked for.
const formatters = new Map<string, Intl.DateTimeFormat | Intl.NumberFormat | Intl.ListFormat>()
function kept<T extends Intl.DateTimeFormat | Intl.NumberFormat | Intl.ListFormat>(
  make: new (locale: string, options: object) => T, kind: string, locale: string, options: object): T {
  const key = `${kind} ${locale} ${JSON.stringify(options)}`
  let formatter = formatters.get(key) as T | undefined
  if (!formatter) {
    formatter = new make(locale, options)
    formatters.set(key, formatter)
  }
  return formatter
}

function toDate(value: DateInput): Date | null {
  if (value === null || value === undefined) return null
  return value instanceof Date ? value : new Date(value)
}

export function formatMonthYear(value: DateInput, locale: string): string {
  const d = toDate(value)
  if (!d) return '-'
  return kept(Intl.DateTimeFormat, 'date', locale, { month: 'numeric', year: 'numeric' }).format(d)
}

export function formatDateTime(value: DateInput, locale: string): string {
  const d = toDate(value)
  if (!d) return '-'
  return kept(Intl.DateTimeFormat, 'date', locale, {
    weekday: 'long', day: '2-digit', month: 'short', year: 'numeric',
    hour: 'numeric', minute: 'numeric', second: 'numeric',
  }).format(d)
}

export function formatDuration(seconds: number | null | undefined, locale: string): string {
  if (seconds === null || seconds === undefined || seconds === 0 || Number.isNaN(seconds)) return '-'
  let rest = Math.floor(seconds)
  const days = Math.floor(rest / 86400)
  rest %= 86400
  const hours = Math.floor(rest / 3600)
  rest %= 3600
  const minutes = Math.floor(rest / 60)
  const secs = rest % 60
  const unit = (value: number, u: string) =>
    kept(Intl.NumberFormat, 'number', locale, { style: 'unit', unit: u, unitDisplay: 'narrow' }).format(value)
  const parts: string[] = []
  if (days) parts.push(unit(days, 'day'))
  if (hours) parts.push(unit(hours, 'hour'))
  if (minutes) parts.push(unit(minutes, 'minute'))
  if (secs || parts.length === 0) parts.push(unit(secs, 'second'))
  return kept(Intl.ListFormat, 'list', locale, { style: 'narrow', type: 'conjunction' }).format(parts)
}
