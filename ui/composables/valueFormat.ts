// Value formatting bound to the interface's current language.
import { useI18n } from 'vue-i18n'
import type { RegisterMetadata } from '~/types/modules'
import { formatValue, parseNumberWithLocale as parseWithLocale, type RawValue } from '~/utils/modules'

export function useValueFormat() {
  const { locale } = useI18n()
  return {
    format: (value: RawValue, metadata: Pick<RegisterMetadata, 'format' | 'unit'>) => formatValue(value, metadata, locale.value),
    parseNumberWithLocale: (text: string) => parseWithLocale(text, locale.value),
  }
}
