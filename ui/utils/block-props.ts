// The choices of the block properties panel: the modules a register block may be bound to, the
// registers of the chosen module, the schedules a schedule variable offers.
import type { IOPointer, LogicBlockDescriptor, LogicBlockDescriptorVariable } from '~/types/logic'
import type { Module } from '~/types/modules'
import type { Schedule } from '~/types/hub'
import { scheduleSubtypeNumber } from '~/utils/enums'

export interface ModuleChoice {
  id: string
  label: string
}

type Device = Pick<Module, 'id' | 'ntype' | 'label'>

export function moduleChoices(descriptor: Pick<LogicBlockDescriptor, 'ioRegisterFilters'>, devices: ReadonlyArray<Device>): ModuleChoice[] {
  const types = new Set((descriptor.ioRegisterFilters ?? []).map((f) => f.moduleId))
  return devices.filter((d) => types.has(d.ntype)).map((d) => ({ id: d.id, label: d.label || d.id }))
}

export function registerChoices(descriptor: Pick<LogicBlockDescriptor, 'ioRegisterFilters'>, devices: ReadonlyArray<Device>, moduleId: string | null | undefined): number[] {
  if (!moduleId) return []
  const device = devices.find((d) => d.id === moduleId)
  if (!device) return []
  return [...((descriptor.ioRegisterFilters ?? []).find((f) => f.moduleId === device.ntype)?.registerIds ?? [])]
}

export function scheduleChoices<S extends Pick<Schedule, 't'>>(variable: Pick<LogicBlockDescriptorVariable, 'subtype'>, schedules: ReadonlyArray<S> | null | undefined): S[] {
  if (!schedules) return []
  if (!variable.subtype) return [...schedules]
  const t = scheduleSubtypeNumber[variable.subtype]
  return schedules.filter((s) => s.t === t)
}

// Before a change is announced: a bound module's type goes into the binding.
export function bindModuleType(ioRegister: IOPointer | undefined, devices: ReadonlyArray<Device>): void {
  if (!ioRegister?.id) return
  const device = devices.find((d) => d.id === ioRegister.id)
  if (device) ioRegister.type = device.ntype
}
