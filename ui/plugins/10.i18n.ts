// The message table in three languages. The language at start is the one kept in the settings,
// else the first of the webview's preferred languages that the interface has, else English.
import { createI18n } from 'vue-i18n'
import { detectLanguage, FALLBACK_LANGUAGE, isLanguage, messages } from '~/i18n/languages'

export default defineNuxtPlugin(async (nuxtApp) => {
  const i18n = createI18n({
    legacy: false,
    globalInjection: true,
    locale: detectLanguage(navigator.languages?.length ? navigator.languages : [navigator.language]),
    fallbackLocale: FALLBACK_LANGUAGE,
    availableLocales: ['en', 'pl', 'de'],
    messages,
    missingWarn: false,
    fallbackWarn: false,
  })
  try {
    const stored = await commands.settings_get_lang()
    if (isLanguage(stored)) i18n.global.locale.value = stored
  } catch (e) {
    console.error('settings_get_lang', e)
  }
  nuxtApp.vueApp.use(i18n)
  return { provide: { i18n: i18n.global } }
})
