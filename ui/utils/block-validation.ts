// The check of a block's configuration against its descriptor, shared by the properties panel,
// the node views and the deploy gate: which variables are shown, the errors of each, and whether
// a register block is bound to a register.
import type { LogicBlock, LogicBlockDescriptor, LogicBlockDescriptorVariable } from '~/types/logic'
import {
  LogicBlockDescriptorVariableType as VarType,
  LogicBlockDescriptorVariableValidationType as Rule,
  LogicBlockIOType,
} from '~/utils/enums'
import type { Translate } from '~/utils/errors'

export type ConfigMap = Record<string, string>

export interface BlockValidation {
  configErrors: Record<string, string[]>
  hasIoErrors: boolean
  hasErrors: boolean
}

const leadingNumber = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/

// A config value as a number: none when absent or blank; "true" 1, "false" 0; else the leading
// decimal number of the text, none without one.
export function readConfigNumber(config: ConfigMap | undefined, id: string | undefined): number | undefined {
  if (id === undefined) return undefined
  const raw = config?.[id]
  if (raw === undefined || raw === null) return undefined
  const text = String(raw).trim()
  if (text === '') return undefined
  if (text === 'true') return 1
  if (text === 'false') return 0
  const m = leadingNumber.exec(text)
  return m ? Number(m[0]) : undefined
}

export function isConfigVisible(variable: LogicBlockDescriptorVariable, config: ConfigMap | undefined, descriptor: LogicBlockDescriptor): boolean {
  const when = variable.visibleWhen
  if (!when) return true
  const value = config?.[when.configId]
  if (value === undefined || value === null || value === '') return false
  const controlling = descriptor.config.find((v) => v.id === when.configId)
  if (!controlling) return false
  let compared = value
  if (controlling.type === VarType.Enum) {
    const values = controlling.values ?? []
    if (!/^\s*[+-]?\d+\s*$/.test(value)) return false
    const index = Number.parseInt(value, 10)
    if (index < 0 || index >= values.length) return false
    compared = values[index]!
  }
  return when.values.includes(compared)
}

const holds: Readonly<Record<string, (v: number, c: number) => boolean>> = {
  [Rule.Gte]: (v, c) => v >= c,
  [Rule.Lte]: (v, c) => v <= c,
  [Rule.Gt]: (v, c) => v > c,
  [Rule.Lt]: (v, c) => v < c,
  [Rule.Eq]: (v, c) => v === c,
  [Rule.Neq]: (v, c) => v !== c,
}

const REQUIRED = 'logic.block_props.validation.required_value'

export function configValueErrors(config: ConfigMap | undefined, descriptor: LogicBlockDescriptor, id: string, t: Translate): string[] {
  const variable = descriptor.config.find((v) => v.id === id)
  if (!variable || !isConfigVisible(variable, config, descriptor)) return []
  const rules = variable.validation?.rules ?? []
  if (variable.type === VarType.String) {
    const blank = (config?.[id] ?? '').trim() === ''
    return blank && rules.some((r) => r.type === Rule.Required) ? [t(REQUIRED)] : []
  }
  const v = readConfigNumber(config, id)
  if (v === undefined) return [t(REQUIRED)]
  const errors: string[] = []
  for (const rule of rules) {
    const test = holds[rule.type]
    if (!test) continue
    let c: number | undefined
    if (rule.configId) {
      c = readConfigNumber(config, rule.configId)
    } else if (rule.value !== undefined && rule.value !== null) {
      c = rule.value
    }
    if (c === undefined || test(v, c)) continue
    if (rule.configId) {
      errors.push(t(`logic.block_props.validation.${rule.type}_config`, { value: v, compareValue: c, compareConfig: rule.configId }))
    } else {
      errors.push(t(`logic.block_props.validation.${rule.type}`, { value: v, compareValue: c }))
    }
  }
  return errors
}

export function blockConfigErrors(config: ConfigMap | undefined, descriptor: LogicBlockDescriptor, t: Translate): Record<string, string[]> {
  const result: Record<string, string[]> = {}
  for (const variable of descriptor.config) {
    const errors = configValueErrors(config, descriptor, variable.id, t)
    if (errors.length > 0) result[variable.id] = errors
  }
  return result
}

const present = (v: unknown) => v !== undefined && v !== null

export function hasIoPointer(block: Pick<LogicBlock, 'ioType' | 'ioRegister'>): boolean {
  if (block.ioType !== LogicBlockIOType.Register) return true
  const r = block.ioRegister
  return !!r && typeof r.id === 'string' && r.id !== '' && present(r.type) && present(r.register)
}

export function validateBlock(block: Pick<LogicBlock, 'ioType' | 'ioRegister' | 'config'>, descriptor: LogicBlockDescriptor, t: Translate): BlockValidation {
  const configErrors = blockConfigErrors(block.config ?? {}, descriptor, t)
  const hasIoErrors = !hasIoPointer(block)
  return { configErrors, hasIoErrors, hasErrors: hasIoErrors || Object.keys(configErrors).length > 0 }
}
