// Deployment of the logic configuration: the four steps of one transaction with the hub, the
// gate that refuses a deployment while a block fails its checks, and the text of a failed step.
import type { LogicBlock, LogicBlockDescriptor } from '~/types/logic'
import type { Translate } from '~/utils/errors'
import { isCommandError } from '~/utils/errors'
import { descriptorOf } from '~/utils/logic-nodes'
import { validateBlock } from '~/utils/block-validation'

export enum DeployProgress {
  Pending = 'Pending',
  Ongoing = 'Ongoing',
  Completed = 'Completed',
  Failure = 'Failure',
}

export interface DeployStep {
  id: number
  // the locale key of the step's text
  content: string
  progress: DeployProgress
}

// Start, configuration, programs, commit: in this order, all pending.
export function deploySteps(): DeployStep[] {
  return ['deploy.steps.init', 'deploy.steps.config', 'deploy.steps.program', 'deploy.steps.commit']
    .map((content, id) => ({ id, content, progress: DeployProgress.Pending }))
}

// True when some block whose descriptor is known fails validation; blocks of descriptors that
// are not loaded are not tested, and nothing is refused without blocks or descriptors.
export function deployBlocked(blocks: ReadonlyArray<Pick<LogicBlock, 'descriptor_id' | 'ioType' | 'ioRegister' | 'config'>>,
  descriptors: ReadonlyArray<LogicBlockDescriptor>, t: Translate): boolean {
  if (!blocks.length || !descriptors.length) return false
  return blocks.some((b) => {
    const d = descriptorOf(descriptors, b.descriptor_id)
    return !!d && validateBlock(b, d, t).hasErrors
  })
}

// What a failed step shows: a text as it is, a record as its indented JSON text. A command error
// that carries a text shows that text.
export function deployFailureText(value: unknown): string {
  const shown = isCommandError(value) ? value.message : value
  if (typeof shown === 'string') return shown
  try {
    return JSON.stringify(shown, null, 2) ?? String(shown)
  } catch {
    return String(shown)
  }
}
