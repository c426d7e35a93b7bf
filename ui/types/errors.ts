// What a failed command delivers: a plain text, or the error value {kind, message} whose
// message is the hub's problem record (kind "problem") or a text (kind "other").

export interface ProblemRecord {
  type?: string
  title?: string
  status?: number
  detail?: string
  instance?: number
  code?: number
  [member: string]: unknown
}

export interface CommandError {
  kind: string
  message: unknown
}

export type CommandFailure = CommandError | string
