// A dialog that mounts when it is first shown and stays mounted afterwards: until then a page's
// hidden dialog costs nothing (neither its components nor their style sheets), and from then on
// it opens and closes as it always did.
export function useOpenedOnce(shown: () => boolean): Ref<boolean> {
  const opened = ref(shown())
  if (!opened.value) {
    // Synchronous, so that the dialog mounts in the same update that shows it.
    const stop = watch(shown, (now) => {
      if (!now) return
      opened.value = true
      stop()
    }, { flush: 'sync' })
  }
  return opened
}
