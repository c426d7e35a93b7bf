// The shell's own services that the window is granted: window control, the platform name, the
// open and save dialogs, and reading or writing the one file a dialog just returned.
import { invoke } from './bus'

// The user's download folder in the shell's numbering of base directories.
const DOWNLOAD_DIRECTORY = 7

export interface DialogFilter {
  name: string
  extensions: string[]
}

export const windowControl = {
  minimize: () => invoke('plugin:window|minimize', { label: 'main' }),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize', { label: 'main' }),
  close: () => invoke('plugin:window|close', { label: 'main' }),
  startDragging: () => invoke('plugin:window|start_dragging', { label: 'main' }),
}

export function platform(): Promise<string> {
  return invoke<string>('plugin:os|platform')
}

export function openDialog(options: { directory?: boolean; multiple?: boolean; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', { options: { multiple: false, ...options } })
}

export function saveDialog(options: { defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options })
}

export function downloadDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: DOWNLOAD_DIRECTORY })
}

export function readTextFile(path: string): Promise<string> {
  return invoke<string>('plugin:fs|read_text_file', { path })
}

export function writeTextFile(path: string, contents: string): Promise<void> {
  return invoke<void>('plugin:fs|write_text_file', { path, contents })
}

export function restartApp(): Promise<void> {
  return invoke<void>('plugin:process|restart')
}
