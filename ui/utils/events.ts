// The events page's view of the core's incidents: the time read into a date on arrival.
import type { Incident } from '~/types/modules'

export type ShownIncident = Omit<Incident, 'date'> & { date: Date | null }

// A time the core did not write as a date reads as absent (shown as "-").
export function shownIncident(incident: Incident): ShownIncident {
  const date = new Date(incident.date)
  return { ...incident, date: Number.isNaN(date.getTime()) ? null : date }
}
