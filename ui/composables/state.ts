// State shared by the layouts and pages while the window is open.
import { AppearanceMode } from '~/utils/enums'
import type { FirmwareEntry, Module, ModuleType } from '~/types/modules'
import type { CurrentHub } from '~/types/settings'
import { sameModuleId } from '~/utils/modules'
import { defaultDescriptor, type EditBlock } from '~/utils/beditor'

export interface ConnInfo {
  info: string
  user: string
  local: boolean
}


export const useConnInfo = () => useState<ConnInfo>('conninfo', () => ({ info: '', user: '', local: true }))

export const useAppearanceMode = () => useState<AppearanceMode>('mode', () => AppearanceMode.Light)

// The block editor's work: the descriptor being built and its script, kept while the window is open.
export const useEditBlock = () => useState<EditBlock>('edit_block', () => defaultDescriptor())
export const useEditCode = () => useState<string>('edit_code', () => '')

export const useModuleTypes = () => useState<ModuleType[]>('modules_type', () => [])

// The firmware of the stable group, as the modules and firmware pages last read it.
export const useFirmwareProd = () => useState<FirmwareEntry[]>('fw_prod', () => [])

export function useModuleTypeInfo() {
  const modulesInfo = useModuleTypes()
  return {
    modulesInfo,
    getModuleTypeId: (t: number) => modulesInfo.value.find((m) => m.t === t)?.id ?? '',
    getModuleTypeName: (t: number) => modulesInfo.value.find((m) => m.t === t)?.name ?? '',
  }
}

let linux: Ref<boolean> | null = null

// Asked once after the window opened; the answer is kept for the rest of the run.
export function useIsLinux(): Ref<boolean> {
  if (!linux) {
    const value = ref(false)
    linux = value
    platform().then((p) => { value.value = p === 'linux' }).catch((e) => console.error(e))
  }
  return linux
}

// The status bar's name of the connection: the hub module's label (its id while it has none),
// " (", the user and ")".
export function nameConnection(conn: Ref<ConnInfo>, hub: CurrentHub, module: Pick<Module, 'id' | 'label'>) {
  if (!sameModuleId(module.id, hub.id)) return
  const user = hub.user ?? ''
  conn.value.info = `${module.label ?? hub.id} (${user})`
  conn.value.user = user
}
