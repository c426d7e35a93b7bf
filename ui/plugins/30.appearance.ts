// The stored look applied at start: theme colours from the webview's storage, the font size and
// the appearance mode from the settings, so a restarted studio looks as the user left it.
import { FontSize } from '~/utils/enums'

export default defineNuxtPlugin(async () => {
  const theme = useThemeStore()
  applyThemeColors(theme.accent.value, theme.surface.value)
  applyFontSize(FontSize.Medium)
  try {
    applyFontSize(await commands.settings_get_font_size())
    const mode = await commands.settings_get_mode()
    if (isAppearanceMode(mode)) applyAppearanceMode(mode)
  } catch (e) {
    console.error('stored appearance', e)
  }
})
