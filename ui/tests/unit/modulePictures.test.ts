import { beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createI18n } from 'vue-i18n'
import en from '~/i18n/locales/en.json'
import type { Module, ModuleDefinition } from '~/types/modules'
import AinModuleSvg from '~/components/AinModuleSvg.vue'
import HubModuleSvg from '~/components/HubModuleSvg.vue'
import IoModuleSvg from '~/components/IoModuleSvg.vue'
import OneWireModuleSvg from '~/components/OneWireModuleSvg.vue'
import RelModuleSvg from '~/components/RelModuleSvg.vue'

const volts = { unit: 1, access_mode: [0], format: 5, min_value: null, max_value: null, has_graph: true }
const hertz = { ...volts, unit: 12 }
const definitions: Record<number, ModuleDefinition> = {
  // Register 13 is left out on purpose: its value then shows as it came.
  2: { kind: 2, registers: [{ index: 12, metadata: volts }, { index: 3, metadata: volts }], configs: [] },
  3: { kind: 3, registers: [{ index: 12, metadata: volts }, { index: 13, metadata: hertz }], configs: [] },
}
const calls: unknown[] = []

beforeEach(() => {
  calls.length = 0
  ;(window as unknown as { __HALVANE__: unknown }).__HALVANE__ = {
    invoke: async (cmd: string, args: { kind: number }) => {
      calls.push([cmd, args])
      return definitions[args.kind] ?? { kind: args.kind, registers: [], configs: [] }
    },
    listen: async () => () => {},
  }
})

const module = (ntype: number, registers: Record<string, string> = {}): Module => ({
  id: 'm-1', label: null, uptime: 0, last_seen: 0, ntype, firmware_val: 0, firmware_str: '1.0.0', firmware_hash: 'ab',
  firmware_load_time: 0, hardware_val: 0, hardware_str: '', production_date: 0, registers, configs: {}, register_aliases: {},
})

type Picture = VueWrapper<unknown>

async function picture(component: unknown, m: Module, interactive = false): Promise<Picture> {
  const i18n = createI18n({ legacy: false, locale: 'en', messages: { en } })
  const options = { props: { module: m, interactive }, attrs: { class: 'sized' }, global: { plugins: [i18n] } }
  const w = mount(component as Parameters<typeof mount>[0], options as never) as unknown as Picture
  await flushPromises()
  return w
}

const led = (w: Picture, which: string) => w.find(`[data-led="${which}"]`).attributes('data-state')
const litTerminals = (w: Picture) => w.findAll('[data-lit="true"]').map((g) => g.attributes('data-terminal'))

describe('module pictures', () => {
  it.each([
    [{}, 'grey', 'grey'],
    [{ 0: '1' }, 'green', 'grey'],
    [{ 1: '1' }, 'grey', 'yellow'],
    [{ 1: '1', 2: '1' }, 'grey', 'red'],
    [{ 2: '1' }, 'grey', 'red'],
    // Only the exact text 1 lights anything.
    [{ 0: '01', 1: 'true', 2: ' 1' }, 'grey', 'grey'],
  ])('registers %o light ON %s and BUS/ERR %s', async (registers, on, bus) => {
    const w = await picture(HubModuleSvg, module(1, registers))
    expect([led(w, 'on'), led(w, 'bus')]).toEqual([on, bus])
  })

  it('each picture has its size, texts and the attributes given to it, and asks for its definition once', async () => {
    const cases: Array<[unknown, number, string, string]> = [
      [HubModuleSvg, 1, '0 0 363.72 375.7', 'HUB KX-100'],
      [RelModuleSvg, 2, '0 0 363.72 375.7', 'RELAY KX-210'],
      [IoModuleSvg, 3, '0 0 363.72 375.7', 'I/O KX-220'],
      [OneWireModuleSvg, 4, '0 0 182.15 375.7', '1-WIRE KX-230'],
      [AinModuleSvg, 5, '0 0 182.15 375.7', 'A-IN KX-240'],
    ]
    for (const [component, ntype, box, label] of cases) {
      calls.length = 0
      const w = await picture(component, module(ntype))
      const svg = w.find('svg')
      expect([svg.attributes('viewBox'), svg.attributes('aria-label'), svg.classes()]).toEqual([box, label, expect.arrayContaining(['sized'])])
      expect(w.text()).toContain('HALVANE')
      expect(calls).toEqual([['modules_definition', { kind: ntype }]])
    }
  })

  it('a changed value moves the lit terminal', async () => {
    const w = await picture(IoModuleSvg, module(3, { 100: '1', 60: '1' }))
    expect(litTerminals(w)).toEqual(['O1', 'I1'])
    await w.setProps({ module: module(3, { 101: '1', 107: '1', 67: '1', 0: '1' }) })
    expect(litTerminals(w)).toEqual(['O2', 'O8', 'I8'])
    expect(led(w, 'on')).toBe('green')
    const relay = await picture(RelModuleSvg, module(2, { 103: '1', 22: '1' }))
    expect(litTerminals(relay)).toEqual(['O4'])
  })

  it('a click on a terminal lists its registers with live values; another click moves the selection', async () => {
    const w = await picture(IoModuleSvg, module(3, { 12: '230125', 13: '50000' }), true)
    await w.find('[data-terminal="L1"]').trigger('click')
    expect(w.findAll('li').map((li) => li.text())).toEqual([
      'Relay group #1 voltage230.13 V', 'Relay group #1 frequency50.00 Hz',
      'Relay group #1 current_', 'Relay group #1 power_',
    ])
    await w.find('[data-terminal="L1"]').trigger('click')
    expect(w.findAll('.selected').map((g) => g.attributes('data-terminal'))).toEqual(['L1'])
    await w.setProps({ module: module(3, { 12: '1000', 13: '50000' }) })
    expect(w.find('li').text()).toBe('Relay group #1 voltage1.00 V')

    await w.find('[data-terminal="N1"]').trigger('click')
    expect(w.findAll('.selected').map((g) => g.attributes('data-terminal'))).toEqual(['N1'])
    expect(w.findAll('li')).toHaveLength(0)
    // The lower GND of the I/O picture takes no clicks.
    expect(w.findAll('[data-terminal="GND"]').map((g) => g.classes('terminal'))).toEqual([false])
    await w.find('[data-terminal="GND"]').trigger('click')
    expect(w.findAll('.selected').map((g) => g.attributes('data-terminal'))).toEqual(['N1'])
  })

  it('a register the definition does not list shows its value as it came, without a unit', async () => {
    const w = await picture(RelModuleSvg, module(2, { 12: '229000', 13: '49990' }), true)
    await w.find('[data-terminal="L"]').trigger('click')
    expect(w.findAll('li').map((li) => li.text())).toEqual(['Line voltage229.00 V', 'Line frequency49990'])
    await w.findAll('[data-terminal="24V"]')[0]!.trigger('click')
    expect(w.findAll('li').map((li) => li.text())).toEqual(['Power supply voltage_ V'])
  })

  it('a picture that is not interactive takes no clicks and has no clickable terminals', async () => {
    const w = await picture(RelModuleSvg, module(2, { 12: '229000' }))
    await w.find('[data-terminal="L"]').trigger('click')
    expect(w.findAll('.terminal')).toHaveLength(0)
    expect(w.find('ul').exists()).toBe(false)
  })
})
