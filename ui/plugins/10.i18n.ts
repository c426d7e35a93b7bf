// The message table in three languages. The language at start is the one kept in the settings,
// else the first of the webview's preferred languages that the interface has, else English; the
// texts of the preferred one are loaded while the settings are asked.
import { createI18n } from 'vue-i18n'
import { detectLanguage, FALLBACK_LANGUAGE, isLanguage, loadLanguage, messages, setLanguage, type Language } from '~/i18n/languages'

export default defineNuxtPlugin({
  name: 'i18n',
  parallel: true,
  async setup(nuxtApp) {
    const i18n = createI18n({
      legacy: false,
      globalInjection: true,
      locale: FALLBACK_LANGUAGE,
      fallbackLocale: FALLBACK_LANGUAGE,
      messages,
      missingWarn: false,
      fallbackWarn: false,
    })
    let lang: Language = detectLanguage(navigator.languages?.length ? navigator.languages : [navigator.language])
    const preferred = loadLanguage(i18n.global, lang).catch(() => {})
    try {
      const stored = await commands.settings_get_lang()
      if (isLanguage(stored)) lang = stored
    } catch (e) {
      console.error('settings_get_lang', e)
    }
    await preferred
    await setLanguage(i18n.global, lang).catch((e) => console.error('language texts', e))
    nuxtApp.vueApp.use(i18n)
    return { provide: { i18n: i18n.global } }
  },
})
