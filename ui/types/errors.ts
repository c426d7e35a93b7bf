// What a failed command delivers: a plain text, or the error value {kind, message} whose
// message is the hub's problem record (kind "problem") or a text (kind "other").
import type { CommandError } from './generated'

export type { CommandError }

export interface ProblemRecord {
  type?: string
  title?: string
  status?: number
  detail?: string
  instance?: number
  code?: number
  [member: string]: unknown
}

export type CommandFailure = CommandError | string
