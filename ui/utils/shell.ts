// The shell's own services that the window is granted: window control, the platform name, the
// open and save dialogs, reading or writing the one file a dialog just returned, and clipboard writes.
import { plugins } from './bus'
import type { OpenDialogOptions, SaveDialogOptions } from './bus'

export type { DialogFilter } from './bus'

// The user's download folder in the shell's numbering of base directories.
const DOWNLOAD_DIRECTORY = 7

export const windowControl = {
  minimize: () => plugins['plugin:window|minimize']({ label: 'main' }),
  toggleMaximize: () => plugins['plugin:window|toggle_maximize']({ label: 'main' }),
  close: () => plugins['plugin:window|close']({ label: 'main' }),
  startDragging: () => plugins['plugin:window|start_dragging']({ label: 'main' }),
}

export function platform(): Promise<string> {
  return plugins['plugin:os|platform']()
}

export function openDialog(options: OpenDialogOptions): Promise<string | null> {
  return plugins['plugin:dialog|open']({ options: { multiple: false, ...options } })
}

export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return plugins['plugin:dialog|save']({ options })
}

export function downloadDir(): Promise<string> {
  return plugins['plugin:path|resolve_directory']({ directory: DOWNLOAD_DIRECTORY })
}

export function readTextFile(path: string): Promise<string> {
  return plugins['plugin:fs|read_text_file']({ path })
}

export function writeTextFile(path: string, contents: string): Promise<null> {
  return plugins['plugin:fs|write_text_file']({ path, contents })
}

export function writeClipboardText(text: string): Promise<null> {
  return plugins['plugin:clipboard-manager|write_text']({ text })
}

export function restartApp(): Promise<never> {
  return plugins['plugin:process|restart']()
}
