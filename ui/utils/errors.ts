// How a failed command becomes texts: the error value {kind, message} of the core, the hub's
// problem record inside it, and the notice or error page that shows it.

import type { CommandError, ProblemRecord } from '~/types/errors'

export type { CommandError, ProblemRecord } from '~/types/errors'

export interface ProblemTexts {
  title: string
  detail: string
  status: number
}

export type Translate = (key: string, values?: Record<string, unknown>) => string

export interface ToastLike {
  add(message: { severity: string; summary: string; detail: string; life: number }): void
}

export const NOTICE_LIFE_MS = 4000

export function isCommandError(value: unknown): value is CommandError {
  return typeof value === 'object' && value !== null && 'kind' in value && 'message' in value
}

export function isProblemError(value: unknown): value is { kind: 'problem'; message: ProblemRecord } {
  return isCommandError(value) && value.kind === 'problem'
}

export function isUnauthorizedError(value: unknown): boolean {
  if (!isProblemError(value)) return false
  const message = value.message as ProblemRecord | null
  return typeof message === 'object' && message !== null && message.status === 401
}

export function problemTexts(problem: ProblemRecord, t: Translate): ProblemTexts {
  const instance = problem.instance
  const title = t(`rest.instance.${instance}`)
  let detail: string
  if (problem.code !== undefined && problem.code !== null && problem.code !== 0) {
    detail = t(`rest.${instance}.${problem.code}`)
  } else {
    detail = t(`rest.status.${problem.status}`)
  }
  if (instance === 6) {
    // The key/value store reports the embedded TLS library's own code; without one only the text stands.
    detail = problem.code !== undefined && problem.code !== null ? `${t('rest.mbed')} ${problem.code}` : t('rest.mbed')
  }
  return { title, detail, status: Number(problem.status) }
}

export function showNotice(toast: ToastLike, severity: string, summary: string, detail = ''): void {
  toast.add({ severity, summary, detail, life: NOTICE_LIFE_MS })
}

// The text of anything a call rejected with; an object is shown as its JSON text.
export function failureText(value: unknown): string {
  if (isCommandError(value)) {
    return typeof value.message === 'string' ? value.message : safeJson(value.message)
  }
  if (typeof value === 'string') return value
  if (value instanceof Error) return value.message
  if (typeof value === 'object' && value !== null) return safeJson(value)
  return String(value)
}

function safeJson(value: unknown): string {
  try {
    const text = JSON.stringify(value)
    return text === undefined ? String(value) : text
  } catch {
    return String(value)
  }
}

export function showCommandError(value: unknown, toast: ToastLike, t: Translate): void {
  if (isProblemError(value)) {
    const texts = problemTexts(value.message, t)
    showNotice(toast, 'error', texts.title, texts.detail)
    return
  }
  showNotice(toast, 'error', 'Error', failureText(value))
}
