// The stored look applied at start: theme colours from the webview's storage, the font size and
// the appearance mode from the settings, so a restarted studio looks as the user left it. Its
// questions go out together, and beside those of the other start plugins.
import { FontSize } from '~/utils/enums'

export default defineNuxtPlugin({
  name: 'appearance',
  parallel: true,
  async setup() {
    const theme = useThemeStore()
    applyThemeColors(theme.accent.value, theme.surface.value)
    applyFontSize(FontSize.Medium)
    const fontSize = commands.settings_get_font_size()
    const mode = commands.settings_get_mode()
    // A font size that cannot be read leaves the mode as it is.
    mode.catch(() => {})
    try {
      applyFontSize(await fontSize)
      const stored = await mode
      if (isAppearanceMode(stored)) applyAppearanceMode(stored)
    } catch (e) {
      console.error('stored appearance', e)
    }
  },
})
