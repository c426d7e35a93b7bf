// Monaco's editing contributions and styles are loaded for their effect alone; the worker comes
// as a constructor from the build.
declare module 'monaco-editor/editor/contrib/*'
declare module 'monaco-editor/editor/browser/*'
declare module 'monaco-editor/editor/common/standaloneStrings'
declare module 'monaco-editor/features/codicon/register'
declare module 'monaco-editor/editor/editor.worker?worker' {
  const EditorWorker: new () => Worker
  export default EditorWorker
}
