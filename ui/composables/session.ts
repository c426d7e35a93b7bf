// Leaving the hub: the sidebar's sign-out, the connection-lost dialog's, and the end of a session
// that the hub refuses, after which the sign-in page says why.
import { stopReconnecting } from '~/composables/reconnect'
import { commands } from '~/utils/bus'

// The notice the sign-in page shows when it opens: message keys, translated there.
export interface SignInNotice {
  summary: string
  detail: string
}

export const useSignInNotice = () => useState<SignInNotice | null>('signin_notice', () => null)

export async function signOut() {
  stopReconnecting()
  try {
    await commands.hhub_disconnect({})
  } catch (e) {
    console.error('hhub_disconnect', e)
  }
  await navigateTo('/')
}
