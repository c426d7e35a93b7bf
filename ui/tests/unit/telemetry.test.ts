import { describe, expect, it } from 'vitest'
import type { Telemetry } from '~/types/hub'
import {
  byteSize, errorText, isConnecting, linkState, pushTrend, shortHost, stepText, throughputText, timeStampText, topology, trafficSums,
} from '~/utils/telemetry'

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key)

describe('connection telemetry texts', () => {
  it.each([[0, '0 B'], [1, '1 B'], [1536, '1.5 KB'], [1024 * 1024, '1 MB'], [5 * 1024 ** 3, '5 GB'], [2048 * 1024 ** 3, '2048 GB']])('%i bytes show as %s', (n, text) => {
    expect(byteSize(n)).toBe(text)
  })
  it('writes throughput per second and a time stamp of 0 as a dash', () => {
    expect(throughputText(1536)).toBe('1.5 KB/s')
    expect(timeStampText(0, 'en')).toBe('—')
    expect(timeStampText(undefined, 'en')).toBe('—')
    expect(timeStampText(1_700_000_000, 'en')).toMatch(/Nov 1[45], \d\d:\d\d:20/)
  })
  it('names link states, with unknown ones slate, and counts the three connecting states', () => {
    expect(linkState(2)).toEqual({ key: 'cloud_telemetry.states.connected', colour: 'emerald' })
    expect(linkState(7)).toEqual({ key: 'cloud_telemetry.states.ws_handshake_error', colour: 'red' })
    expect(linkState(9)).toEqual({ key: 'cloud_telemetry.states.unknown', colour: 'slate' })
    expect([0, 1, 2, 3, 4, 5].map(isConnecting)).toEqual([false, true, false, true, true, false])
  })
  it('names known error codes and steps and fills in unknown ones', () => {
    expect(errorText(102, t)).toBe('cloud_telemetry.errors.node_id_mismatch')
    expect(errorText(42, t)).toBe('cloud_telemetry.errors.error_code{"code":42}')
    expect(stepText(5, t)).toBe('cloud_telemetry.tls_steps.tcp_tls_connect')
    expect(stepText(9, t)).toBe('cloud_telemetry.tls_steps.step{"step":9}')
  })
  it.each([
    ['a'.repeat(25), 'a'.repeat(25)],
    ['eu-central-node-7.cloud.example.io', 'eu-central-n...io'],
    ['x'.repeat(30), `${'x'.repeat(22)}...`],
  ])('shortens host name %s to %s', (host, short) => {
    expect(shortHost(host)).toBe(short)
  })
})

describe('connection telemetry sums and drawing', () => {
  it('adds reads and writes of cloud and local, counting absent parts as zero', () => {
    const tel = {
      cloud: { r: { i: { m: 1, b: 100 }, o: { m: 2, b: 200 } }, w: { i: { m: 3, b: 10 } }, tp: { i: 5, o: 6 } },
      local: { r: { i: { m: 4, b: 1000 }, o: { m: 5, b: 2000 } }, tp: { i: 1 } },
    } as unknown as Telemetry
    expect(trafficSums(tel)).toEqual({
      bytesIn: 1110, bytesOut: 2200, messagesIn: 8, messagesOut: 7, cloudIn: 110, cloudOut: 200, localIn: 1000, localOut: 2000,
      throughputIn: 6, throughputOut: 6,
    })
    expect(trafficSums(null).bytesIn).toBe(0)
  })
  it('draws the first four cloud nodes by host name around the centre line', () => {
    const nd = Object.fromEntries(['e', 'c', 'a', 'd', 'b'].map((h) => [h, { f: 1, l: 2 }]))
    const drawn = topology({ nd, n: 'c' })
    expect(drawn.nodes.map((n) => [n.host, n.y, n.active])).toEqual([['a', -45, false], ['b', 65, false], ['c', 175, true], ['d', 285, false]])
    expect(drawn.height).toBe(520)
    expect(topology({ nd: {} })).toEqual({ height: 240, nodes: [] })
    expect(topology({ nd: { only: { f: 0, l: 0 } } }).nodes[0]!.y).toBe(120)
  })
  it('keeps the newest 20 values of a trend', () => {
    let series: number[] = []
    for (let i = 0; i < 25; i++) series = pushTrend(series, i)
    expect(series).toEqual(Array.from({ length: 20 }, (_, i) => i + 5))
  })
})
