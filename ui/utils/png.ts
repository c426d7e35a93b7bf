// A smaller copy of a PNG picture, made at build time (the logo the pages show at a few rem):
// 8-bit RGBA pictures without interlacing, each square of factor x factor pixels averaged into one,
// the colours weighted by their coverage as a renderer blends them.
import { crc32, deflateSync, inflateSync } from 'node:zlib'

export type Rgba = { width: number, height: number, pixels: Uint8Array }

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]

function paeth(a: number, b: number, c: number): number {
  const p = a + b - c
  const pa = Math.abs(p - a)
  const pb = Math.abs(p - b)
  const pc = Math.abs(p - c)
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c
}

export function decodePng(bytes: Uint8Array): Rgba {
  if (bytes.length < 8 || SIGNATURE.some((b, i) => bytes[i] !== b)) throw new Error('not a PNG file')
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  let width = 0
  let height = 0
  const data: Uint8Array[] = []
  for (let at = 8; at + 12 <= bytes.length;) {
    const length = view.getUint32(at)
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8))
    const body = bytes.subarray(at + 8, at + 8 + length)
    if (type === 'IHDR') {
      width = view.getUint32(at + 8)
      height = view.getUint32(at + 12)
      const [depth, colour, , , interlace] = body.subarray(8, 13)
      if (depth !== 8 || colour !== 6 || interlace !== 0) {
        throw new Error(`only 8-bit RGBA PNG files without interlacing are read (depth ${depth}, colour type ${colour}, interlace ${interlace})`)
      }
    } else if (type === 'IDAT') {
      data.push(body)
    } else if (type === 'IEND') {
      break
    }
    at += 12 + length
  }
  if (width === 0 || height === 0) throw new Error('PNG file without a header')
  const raw = inflateSync(Buffer.concat(data))
  const stride = width * 4
  if (raw.length !== height * (stride + 1)) throw new Error('PNG file with image data of the wrong size')
  const pixels = new Uint8Array(height * stride)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    const row = y * stride
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? pixels[row + i - 4]! : 0
      const b = y > 0 ? pixels[row - stride + i]! : 0
      const c = i >= 4 && y > 0 ? pixels[row - stride + i - 4]! : 0
      const predicted = filter === 0 ? 0 : filter === 1 ? a : filter === 2 ? b : filter === 3 ? (a + b) >> 1
        : filter === 4 ? paeth(a, b, c) : -1
      if (predicted < 0) throw new Error(`PNG file with an unknown row filter ${filter}`)
      pixels[row + i] = (line[i]! + predicted) & 0xff
    }
  }
  return { width, height, pixels }
}

// A PNG file of the given header fields whose image data are `rows` as they stand (each row its
// filter byte, then its bytes): 8 bits a sample, no interlacing.
export function pngFile(width: number, height: number, colourType: number, rows: Uint8Array): Uint8Array {
  const chunk = (type: string, body: Uint8Array) => {
    const out = Buffer.alloc(12 + body.length)
    out.writeUInt32BE(body.length, 0)
    out.write(type, 4, 'latin1')
    out.set(body, 8)
    out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length)
    return out
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, colourType, 0, 0, 0], 8)
  return Buffer.concat([Buffer.from(SIGNATURE), chunk('IHDR', header), chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', new Uint8Array())])
}

export function encodePng({ width, height, pixels }: Rgba): Uint8Array {
  const stride = width * 4
  const raw = Buffer.alloc(height * (stride + 1))
  for (let y = 0; y < height; y++) raw.set(pixels.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1)
  return pngFile(width, height, 6, raw)
}

// Each factor x factor square of the picture as one pixel: its coverage the squares' mean, its
// colour the mean of the colours weighted by their alpha.
export function shrinkRgba({ width, height, pixels }: Rgba, factor: number): Rgba {
  if (!Number.isInteger(factor) || factor < 1 || width % factor !== 0 || height % factor !== 0) {
    throw new Error(`a ${width} x ${height} picture does not shrink by ${factor}`)
  }
  const w = width / factor
  const h = height / factor
  const out = new Uint8Array(w * h * 4)
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let r = 0, g = 0, b = 0, alpha = 0
      for (let dy = 0; dy < factor; dy++) {
        for (let dx = 0; dx < factor; dx++) {
          const i = ((y * factor + dy) * width + x * factor + dx) * 4
          const a = pixels[i + 3]!
          r += pixels[i]! * a
          g += pixels[i + 1]! * a
          b += pixels[i + 2]! * a
          alpha += a
        }
      }
      const o = (y * w + x) * 4
      if (alpha > 0) out.set([Math.round(r / alpha), Math.round(g / alpha), Math.round(b / alpha)], o)
      out[o + 3] = Math.round(alpha / (factor * factor))
    }
  }
  return { width: w, height: h, pixels: out }
}
