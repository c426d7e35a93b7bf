// The components' pass-through options as the PrimeVue plugin takes them: the client's plugin
// imports this module, so that options holding functions are part of the interface's code (the
// runtime configuration carries only plain values). It names no component: none is loaded
// before a page shows it.
import type { PrimeVuePTOptions } from 'primevue/config'

// A dialog puts the focus on its element marked autofocus (its first field, or else its close
// button) once its opening has ended, even when the user has already clicked or tabbed into
// another of its fields: what is typed on would land in the wrong place (a password in a plain
// field, the rest of a token on the close button, where a space closes the dialog). While the
// dialog opens, the mark goes along with the focus, so that the dialog puts it where it already is.
function markFocused(event: Event) {
  const dialog = event.currentTarget
  const target = event.target
  if (!(dialog instanceof HTMLElement) || !(target instanceof HTMLElement)) return
  for (const marked of dialog.querySelectorAll('[autofocus]')) if (marked !== target) marked.removeAttribute('autofocus')
  target.setAttribute('autofocus', '')
}

function stopMarking(el: Element) {
  el.removeEventListener('focusin', markFocused)
}

const pt: PrimeVuePTOptions = {
  dialog: {
    title: { class: 'page-title' },
    // After the dialog's own hooks: it has focused the marked element by the time its opening
    // has ended.
    transition: {
      onEnter: (el: Element) => el.addEventListener('focusin', markFocused),
      onAfterEnter: stopMarking,
      onEnterCancelled: stopMarking,
    },
  },
  message: { text: { style: 'font-size: 0.875rem' } },
  column: { columnTitle: { style: 'font-weight: 500' } },
  tabpanel: { headerTitle: { class: 'display-face' } },
  tag: { root: { style: 'font-weight: 600' } },
}

export default pt
