// The block editor's working descriptor: the plain record the page builds, its default, the
// entries the dialogs make, the texts of its rows and rules, the import and export forms and the
// locale the save adds. Nothing here talks to the core.
import type { DeviceFilter, LogicBlockDescriptorId, LogicBlockLocales, ValidationRule } from '~/types/logic'
import {
  LogicBlockDescriptorVariableType as VarType,
  LogicBlockDescriptorVariableValidationType as RuleType,
  LogicBlockIOType,
  LogicBlockType,
  ScheduleSubtype,
} from '~/utils/enums'

export interface EditIo {
  id: string
  name: string
  type: VarType
  abbrev: string
  description: string
  default: string
  unit: string
  min: string
  max: string
  required: boolean
}

export interface EditConfig {
  id: string
  name: string
  description: string
  type: VarType
  subtype?: ScheduleSubtype
  default: string
  values: string[]
  unit: string
  min: string
  max: string
  validation?: { rules: ValidationRule[] }
}

export interface EditState {
  id: string
  name: string
  description: string
  type: VarType
  default: string
  values: string[]
  unit: string
  min: string
  max: string
}

export interface EditBlock {
  id: LogicBlockDescriptorId
  name: string
  group: LogicBlockType
  description: string
  ioType?: LogicBlockIOType | null
  inputs: EditIo[]
  outputs: EditIo[]
  config: EditConfig[]
  state: EditState[]
  ioRegisterFilters: DeviceFilter[]
  local: boolean
  locales?: Record<string, LogicBlockLocales>
}

export const GROUPS = [LogicBlockType.Input, LogicBlockType.Process, LogicBlockType.Output]
export const IO_TYPES = [LogicBlockIOType.Register, LogicBlockIOType.Scheduler, LogicBlockIOType.OperationMode, LogicBlockIOType.Constant]
export const IO_VALUE_TYPES = [VarType.Number, VarType.Boolean, VarType.String]
export const CONFIG_TYPES = [VarType.Number, VarType.Boolean, VarType.String, VarType.Enum, VarType.Schedule, VarType.OperationMode]
export const SUBTYPES = [ScheduleSubtype.Climate, ScheduleSubtype.OnOff]
// The module types a register filter may name, in the order they are offered.
export const FILTER_MODULE_TYPES = [1, 2, 3, 4, 5, 20]

export function defaultDescriptor(): EditBlock {
  return {
    id: { provider: 'hlvn', name: '', version: 1 },
    name: '',
    group: LogicBlockType.Input,
    description: '',
    inputs: [],
    outputs: [],
    config: [],
    state: [],
    ioRegisterFilters: [],
    local: false,
  }
}

export type ListName = 'registers' | 'inputs' | 'outputs' | 'config' | 'state'
export type ListForm = 'not_applicable' | 'empty' | 'list'

// Which of its three forms a list of the form shows. A list that does not apply keeps its entries.
export function listForm(d: EditBlock, list: ListName): ListForm {
  const applies =
    list === 'registers' ? d.group !== LogicBlockType.Process && d.ioType === LogicBlockIOType.Register
      : list === 'inputs' ? d.group !== LogicBlockType.Input
        : list === 'outputs' ? d.group !== LogicBlockType.Output
          : true
  if (!applies) return 'not_applicable'
  return entriesOf(d, list).length ? 'list' : 'empty'
}

export function entriesOf(d: EditBlock, list: ListName): unknown[] {
  return list === 'registers' ? d.ioRegisterFilters : d[list]
}

export const filterLabel = (moduleName: string, count: number) => `${moduleName} - (${count}) `
export const ioLabel = (e: EditIo) => `${e.abbrev} - ${e.id}`

// An opened entry is replaced where its id stands (nothing happens when it is gone); a new one is appended.
export function upsert<T extends { id: string }>(list: T[], entry: T, opened: T | null): void {
  if (!opened) {
    list.push(entry)
    return
  }
  const at = list.findIndex((e) => e.id === opened.id)
  if (at >= 0) list[at] = entry
}

// The script as the core takes it: trimmed, with one line feed.
export const codeForCore = (code: string) => `${code.trim()}\n`

// The proposed export file: the name in lower case with its first space made an underscore.
export const exportFileName = (name: string) => `${name.toLowerCase().replace(' ', '_')}.json`

export function exportText(d: EditBlock): string {
  const rest: Partial<EditBlock> = { ...d }
  delete rest.id
  return JSON.stringify(rest, null, 2)
}

const LISTS = ['inputs', 'outputs', 'config', 'state', 'ioRegisterFilters'] as const

// An imported file: any JSON object; its identity becomes an empty provider, its name and
// version 1, and lists it lacks start empty so that the form can show it.
export function importDescriptor(text: string): EditBlock {
  const value: unknown = JSON.parse(text)
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error('not a block descriptor: a JSON object is expected')
  const d = value as Record<string, unknown>
  for (const list of LISTS) if (!Array.isArray(d[list])) d[list] = []
  d.id = { provider: '', name: typeof d.name === 'string' ? d.name : '', version: 1 }
  return d as unknown as EditBlock
}

export function buildLocales(d: EditBlock, language: string): Record<string, LogicBlockLocales> {
  const texts = (list: { id: string; name: string; description: string }[]) =>
    list.map((e) => ({ id: e.id, name: e.name, description: e.description }))
  return {
    [language]: {
      description: d.description,
      inputs: texts(d.inputs),
      outputs: texts(d.outputs),
      config: texts(d.config),
      state: texts(d.state),
    },
  }
}

// A decimal number read the lenient way: the longest leading part that reads as a number
// ("12ab" is 12, "1e3" is 1000); null when there is none.
export function leadingNumber(text: string): number | null {
  const n = Number.parseFloat(text)
  return Number.isFinite(n) ? n : null
}

export const RULE_SYMBOLS: Readonly<Record<string, string>> = Object.freeze({
  gte: '≥', lte: '≤', gt: '>', lt: '<', eq: '=', neq: '≠',
})

export const RULE_TEXT_KEYS: Readonly<Record<string, string>> = Object.freeze({
  gte: 'greater_than_or_equal_to', lte: 'less_than_or_equal_to', gt: 'greater_than', lt: 'less_than',
  eq: 'equal_to', neq: 'not_equal_to', required: 'required',
})

export function ruleTypesFor(type: VarType): RuleType[] {
  return type === VarType.String
    ? [RuleType.Required]
    : [RuleType.Gte, RuleType.Lte, RuleType.Gt, RuleType.Lt, RuleType.Eq, RuleType.Neq]
}

export function ruleText(rule: ValidationRule, id: string, requiredText: string): string {
  if (rule.type === RuleType.Required) return requiredText
  return `${id} ${RULE_SYMBOLS[rule.type] ?? ''} ${rule.configId ?? rule.value}`
}

export type RuleOutcome = { rule: ValidationRule } | { invalid: true } | { skip: true }

// What the "+" button adds for a rule type and value text, given the configuration list as it
// stands and the rules already in the dialog.
export function newRule(type: RuleType, valueText: string, config: { id: string }[], rules: ValidationRule[]): RuleOutcome {
  if (type === RuleType.Required) return rules.some((r) => r.type === RuleType.Required) ? { skip: true } : { rule: { type } }
  if (!valueText) return { invalid: true }
  const value = leadingNumber(valueText)
  if (value !== null) return { rule: { type, value } }
  if (!config.some((c) => c.id === valueText)) return { invalid: true }
  return { rule: { type, value: null, configId: valueText } }
}

// Values typed as one text, split at every comma without trimming.
export const splitValues = (text: string) => (text ? text.split(',') : [])

export const PANE_MIN = 150
export const HANDLE = 8

export function leftPaneWidth(start: number, dx: number, container: number, right: number): number {
  const upper = container - PANE_MIN - (right + HANDLE) - HANDLE
  return Math.min(Math.max(start + dx, PANE_MIN), upper)
}

export function rightPaneWidth(start: number, dx: number, container: number, left: number): number {
  const upper = container - left - PANE_MIN - 2 * HANDLE
  return Math.min(Math.max(start - dx, PANE_MIN), upper)
}
