import { describe, expect, it } from 'vitest'
import { decodePng, encodePng, pngFile, shrinkRgba } from '~/utils/png'

// A PNG file of the given header fields and rows (each row its filter byte, then its bytes).
const png = (width: number, height: number, rows: number[][], colour = 6) =>
  pngFile(width, height, colour, Buffer.from(rows.flat()))

describe('PNG copies made at build time', () => {
  it('reads rows of every filter', () => {
    const picture = decodePng(png(2, 5, [
      [0, 10, 20, 30, 255, 40, 50, 60, 128],
      [1, 1, 2, 3, 4, 5, 6, 7, 8], // each byte plus the one to its left
      [2, 100, 100, 100, 100, 250, 0, 0, 0], // plus the one above, modulo 256
      [3, 2, 2, 2, 2, 0, 0, 0, 0], // plus the mean of left and above, rounded down
      [4, 0, 0, 0, 0, 1, 1, 1, 1], // plus the Paeth predictor (above, in both pixels here)
    ]))
    expect([picture.width, picture.height]).toEqual([2, 5])
    expect([...picture.pixels]).toEqual([
      10, 20, 30, 255, 40, 50, 60, 128,
      1, 2, 3, 4, 6, 8, 10, 12,
      101, 102, 103, 104, 0, 8, 10, 12,
      52, 53, 53, 54, 26, 30, 31, 33,
      52, 53, 53, 54, 27, 31, 32, 34,
    ])
  })

  it('averages each square by coverage, so that transparent pixels lend it no colour, and writes what it reads', () => {
    const square = {
      width: 2, height: 2,
      pixels: new Uint8Array([255, 0, 0, 255, 0, 0, 255, 128, 0, 255, 0, 0, 0, 255, 0, 0]),
    }
    const shrunk = shrinkRgba(square, 2)
    expect([shrunk.width, shrunk.height, ...shrunk.pixels]).toEqual([1, 1, 170, 0, 85, 96])
    expect(decodePng(encodePng(square))).toEqual(square)
  })

  it('refuses what it cannot read or divide', () => {
    expect(() => decodePng(new Uint8Array([1, 2, 3]))).toThrow('not a PNG file')
    expect(() => decodePng(png(1, 1, [[0, 1, 2, 3]], 2))).toThrow('colour type 2')
    expect(() => decodePng(png(1, 1, [[5, 1, 2, 3, 4]]))).toThrow('row filter 5')
    expect(() => decodePng(png(2, 1, [[0, 1, 2, 3, 4]]))).toThrow('wrong size')
    expect(() => shrinkRgba({ width: 2, height: 2, pixels: new Uint8Array(16) }, 3)).toThrow('does not shrink by 3')
  })
})
