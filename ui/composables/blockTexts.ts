// A block descriptor's texts in the interface language: the locale entry of the current
// language, else English, else the first one.
import { useI18n } from 'vue-i18n'
import type { LocaleEntry, LogicBlockDescriptor, LogicBlockDescriptorVariable, LogicBlockLocales } from '~/types/logic'

type Section = 'inputs' | 'outputs' | 'config' | 'state'

export function blockTexts(language: () => string) {
  function entry(d: Pick<LogicBlockDescriptor, 'locales'>): LogicBlockLocales | undefined {
    const locales = d.locales ?? {}
    return locales[language()] ?? locales.en ?? Object.values(locales)[0]
  }
  function find(d: Pick<LogicBlockDescriptor, 'locales'>, section: Section, v: Pick<LogicBlockDescriptorVariable, 'id'>): LocaleEntry | undefined {
    return entry(d)?.[section]?.find((e) => e.id === v.id)
  }
  // The block editor's form may carry a name of its own, which the core drops.
  type V = Pick<LogicBlockDescriptorVariable, 'id'> & { name?: string }
  const name = (section: Section, fallback: boolean) => (d: Pick<LogicBlockDescriptor, 'locales'>, v: V) =>
    find(d, section, v)?.name ?? (fallback ? v.name ?? '' : '')
  const description = (section: Section) => (d: Pick<LogicBlockDescriptor, 'locales'>, v: V) => find(d, section, v)?.description ?? ''
  return {
    getBlockDescription: (d: Pick<LogicBlockDescriptor, 'locales'>) => entry(d)?.description ?? '',
    getInputName: name('inputs', true),
    getInputDescription: description('inputs'),
    getOutputName: name('outputs', true),
    getOutputDescription: description('outputs'),
    getConfigName: name('config', false),
    getConfigDescription: description('config'),
    getStateName: name('state', true),
    getStateDescription: description('state'),
  }
}

export function useBlockTexts() {
  const { locale } = useI18n()
  return blockTexts(() => locale.value)
}
