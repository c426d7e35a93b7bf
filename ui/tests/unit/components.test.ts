import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import PrimeVue from 'primevue/config'
import EditableText from '~/components/EditableText.vue'
import TableSkeleton from '~/components/TableSkeleton.vue'

const global = { plugins: [[PrimeVue, { unstyled: true }]] as never }

async function editing(text: string) {
  const w = mount(EditableText, { props: { text }, global })
  await w.find('.editable-value').trigger('click')
  return w
}

describe('EditableText', () => {
  it('saves a changed, trimmed text on Enter', async () => {
    const w = await editing('hub one')
    await w.find('input').setValue('  hub two ')
    await w.find('input').trigger('keydown', { key: 'Enter' })
    expect(w.emitted('onSave')).toEqual([['hub two']])
    expect(w.find('input').exists()).toBe(false)
    expect(w.text()).toContain('hub one')
  })

  it('Enter with the text unchanged and Escape emit nothing', async () => {
    const w = await editing('hub one')
    await w.find('input').trigger('keydown', { key: 'Enter' })
    expect(w.find('input').exists()).toBe(false)
    await w.find('.editable-value').trigger('click')
    await w.find('input').setValue('other')
    await w.find('input').trigger('keydown', { key: 'Escape' })
    expect(w.find('input').exists()).toBe(false)
    expect(w.emitted('onSave')).toBeUndefined()
  })

  it('a disabled or password text is not edited and not shown', async () => {
    const w = mount(EditableText, { props: { text: 'secret', password: true, disabled: true }, global })
    await w.find('.editable-value').trigger('click')
    expect(w.find('input').exists()).toBe(false)
    expect(w.text()).toContain('**********')
    expect(w.text()).not.toContain('secret')
  })
})

describe('TableSkeleton', () => {
  it('draws columns × rows cells, three rows by default', () => {
    const w = mount(TableSkeleton, { props: { columns: 3 }, global })
    expect(w.findAll('.table-skeleton-cell')).toHaveLength(9)
    expect(w.find('.table-skeleton').attributes('style')).toContain('repeat(3, minmax(0, 1fr))')
  })
})
