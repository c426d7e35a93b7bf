// The error page for a problem of the hub: the runtime shows it instead of layout and page.
import type { ProblemRecord, Translate } from '~/utils/errors'

export function showProblemPage(problem: ProblemRecord, t: Translate): never {
  const texts = problemTexts(problem, t)
  throw showError({ statusCode: texts.status, statusMessage: texts.title, data: { cause: texts.detail }, fatal: true })
}
