// Monaco, loaded once for every script viewer: the editor core with the editing contributions a
// script needs (clipboard, undo, find, folding, line and word operations, several cursors) and
// no built-in languages. The editor's worker is a file of the interface build, so its work runs
// off the page's thread.
type Monaco = typeof import('monaco-editor/editor/editor.api')

let loading: Promise<Monaco> | null = null

async function load(): Promise<Monaco> {
  const [monaco, worker] = await Promise.all([
    import('monaco-editor/editor/editor.api'),
    import('monaco-editor/editor/editor.worker?worker'),
    import('monaco-editor/editor/browser/widget/codeEditor/codeEditorWidget'),
    import('monaco-editor/editor/browser/coreCommands'),
    import('monaco-editor/editor/contrib/bracketMatching/browser/bracketMatching'),
    import('monaco-editor/editor/contrib/clipboard/browser/clipboard'),
    import('monaco-editor/editor/contrib/contextmenu/browser/contextmenu'),
    import('monaco-editor/editor/contrib/cursorUndo/browser/cursorUndo'),
    import('monaco-editor/editor/contrib/find/browser/findController'),
    import('monaco-editor/editor/contrib/folding/browser/folding'),
    import('monaco-editor/editor/contrib/linesOperations/browser/linesOperations'),
    import('monaco-editor/editor/contrib/multicursor/browser/multicursor'),
    import('monaco-editor/editor/contrib/wordOperations/browser/wordOperations'),
    import('monaco-editor/editor/common/standaloneStrings'),
    import('monaco-editor/features/codicon/register'),
  ])
  const Worker = worker.default
  ;(self as unknown as { MonacoEnvironment: unknown }).MonacoEnvironment = { getWorker: () => new Worker() }
  return monaco
}

export function loadMonaco(): Promise<Monaco> {
  if (!loading) loading = load().catch((e) => { loading = null; throw e })
  return loading
}
