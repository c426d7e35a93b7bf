// The steps of a firmware update as the update view shows them, moved on by the core's
// "progress" reports: the empty text after each step that succeeded, a text or an error value
// for the step that failed.
import type { FirmwareEntry, FirmwareListEntry } from '~/types/modules'
import { type Translate, failureText, isProblemError, problemTexts } from '~/utils/errors'

export enum StepState {
  Pending = 'Pending',
  Ongoing = 'Ongoing',
  Completed = 'Completed',
  Failure = 'Failure',
}

// Download, upload, flash, reboot, and the closing step that says the update is complete.
export const UPDATE_STEP_COUNT = 5
export const LAST_STEP = UPDATE_STEP_COUNT - 1

export interface UpdateRun {
  steps: StepState[]
  current: number
  failure: string | null
  // Whether further reports still belong to this run.
  listening: boolean
}

export function idleRun(): UpdateRun {
  return { steps: Array(UPDATE_STEP_COUNT).fill(StepState.Pending), current: 0, failure: null, listening: false }
}

// The run as it starts: the download is under way.
export function startedRun(): UpdateRun {
  const run = idleRun()
  run.steps[0] = StepState.Ongoing
  run.listening = true
  return run
}

// The text a failure report or a failed update call shows.
export function failureDetail(value: unknown, t: Translate): string {
  return isProblemError(value) ? problemTexts(value.message, t).detail : failureText(value)
}

const isEmptyReport = (payload: unknown) => payload === null || payload === undefined || payload === ''

// Applies one "progress" report to the run (in place).
export function applyProgress(run: UpdateRun, payload: unknown, t: Translate): void {
  if (!run.listening) return
  if (isEmptyReport(payload)) {
    run.steps[run.current] = StepState.Completed
    run.current += 1
    if (run.current >= LAST_STEP) {
      run.current = LAST_STEP
      run.steps[LAST_STEP] = StepState.Completed
      run.listening = false
    } else {
      run.steps[run.current] = StepState.Ongoing
    }
    return
  }
  run.steps[run.current] = StepState.Failure
  run.failure = failureDetail(payload, t)
}

// The update call failed: its error is the detail, and a step still under way is the one that
// failed (a call can fail without a report, for a file the server does not have).
export function failRun(run: UpdateRun, error: unknown, t: Translate): void {
  if (!run.listening) return
  run.failure = failureDetail(error, t)
  if (run.steps[run.current] === StepState.Ongoing) run.steps[run.current] = StepState.Failure
  run.listening = false
}

// An entry of the catalogue as the page keeps it.
export function firmwareEntry(entry: FirmwareListEntry): FirmwareEntry {
  return { ...entry, rel_date: new Date(entry.rel_date) }
}
