// The contrast check of the behaviour tests: which texts of a page read below 4.5:1.

// Texts of the page, of its buttons, of its fields' placeholders and of its drawings whose contrast
// with the background they are drawn on is below 4.5:1 (of the open modal dialog only, when one is).
export function lowContrastTexts(page) {
  return page.evaluate(async () => {
    // As a person reads the page: once dialogs and popups have grown into place and colours have
    // changed (endless animations, such as a progress bar's, aside).
    await Promise.all(document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
      .map((a) => a.finished.catch(() => {})))
    // rgb()/rgba() give channels of 0-255; color(srgb ...), which color-mix() computes to, gives 0-1.
    const rgba = (c) => {
      const m = c.match(/[\d.]+/g).map(Number)
      const k = c.startsWith('color(srgb') ? 255 : 1
      return { r: m[0] * k, g: m[1] * k, b: m[2] * k, a: m.length > 3 ? m[3] : 1 }
    }
    const lum = ({ r, g, b }) => {
      const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4 }
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b)
    }
    const over = (top, under) => ({ r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1 })
    const layered = (layers) => layers.reverse().reduce((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 })
    // The background drawn behind an element's text, and how that text is seen: an ancestor drawn
    // translucent (opacity) lets what lies behind it through both the text and its background.
    const seen = (el, colour) => {
      let group = null
      for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) group = e
      let opacity = 1
      for (let e = el; group && e && e !== group.parentElement; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity)
      // Layers from `from` up to (not past) `end`, the first opaque one the last.
      const layers = (from, end) => {
        const out = []
        for (let e = from; e && e !== end; e = e.parentElement) {
          const c = rgba(getComputedStyle(e).backgroundColor)
          if (c.a > 0) out.push(c)
          if (c.a >= 1) break
        }
        return out
      }
      const inner = group ? layers(el, group.parentElement) : []
      const outer = layers(group ? group.parentElement : el, null)
      const behind = layered(outer)
      const bg = inner.length ? layered([...inner, behind]) : behind
      const text = over(rgba(colour), bg)
      return opacity < 1 ? { bg: over({ ...bg, a: opacity }, behind), text: over({ ...text, a: opacity }, behind) } : { bg, text }
    }
    // A drawing's text lies on the shape drawn under its middle, when there is one: its fill, or
    // every stop of its gradient.
    const shapeUnder = (el) => {
      const box = el.getBoundingClientRect()
      const svg = el.closest('svg')
      for (const under of document.elementsFromPoint(box.x + box.width / 2, box.y + box.height / 2)) {
        if (under === el || el.contains(under) || under.contains(el) || under.closest('svg') !== svg) continue
        if (!['rect', 'path', 'circle', 'ellipse', 'polygon'].includes(under.tagName)) continue
        const style = getComputedStyle(under)
        const alpha = Number(style.fillOpacity) * Number(style.opacity)
        if (style.fill === 'none' || alpha === 0) continue
        const gradient = style.fill.match(/url\("?#([^")]+)"?\)/)
        const fills = gradient
          ? [...(document.getElementById(gradient[1])?.querySelectorAll('stop') ?? [])].map((stop) => getComputedStyle(stop).stopColor)
          : [style.fill]
        const colours = fills.filter((f) => /^(rgb|color)/.test(f)).map((f) => ({ ...rgba(f), a: rgba(f).a * alpha }))
        if (colours.length) return colours
      }
      return null
    }
    const contrast = (el, colour) => {
      const drawnOn = el.closest('svg') ? shapeUnder(el) : null
      if (drawnOn) {
        const behind = seen(el.closest('svg'), 'rgb(0, 0, 0)').bg
        return Math.min(...drawnOn.map((shape) => {
          const bg = over(shape, behind)
          const [a, b] = [lum(over(rgba(colour), bg)), lum(bg)].sort((x, y) => y - x)
          return (a + 0.05) / (b + 0.05)
        }))
      }
      const { bg, text } = seen(el, colour)
      const [a, b] = [lum(text), lum(bg)].sort((x, y) => y - x)
      return (a + 0.05) / (b + 0.05)
    }
    const low = []
    // Behind a modal dialog's mask the page is dimmed on purpose: only the dialog is read then.
    const masks = [...document.querySelectorAll('.p-dialog-mask.p-overlay-mask')]
    const root = masks.length ? masks[masks.length - 1] : document.body
    // A field's placeholder is a text of its own, drawn while the field is empty.
    for (const el of root.querySelectorAll('input[placeholder], textarea[placeholder]')) {
      const box = el.getBoundingClientRect()
      if (!el.placeholder.trim() || el.value || el.disabled || box.width <= 1 || box.height <= 1) continue
      const ratio = contrast(el, getComputedStyle(el, '::placeholder').color)
      if (ratio < 4.5) low.push(`placeholder ${el.placeholder.trim().slice(0, 40)}: ${ratio.toFixed(2)}`)
    }
    for (const el of root.querySelectorAll('*')) {
      // Of a drawing only its texts count; they are coloured by their fill. Disabled controls
      // need not stand out.
      const drawn = el.closest('svg')
      if (el.closest(':disabled, [aria-disabled="true"]') || (drawn && el.tagName !== 'text')) continue
      const own = Array.from(el.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())
      const box = el.getBoundingClientRect()
      const style = getComputedStyle(el)
      // Screen-reader texts are clipped to a pixel: nothing is drawn.
      if (!own || box.width <= 1 || box.height <= 1 || style.visibility === 'hidden') continue
      // Text filled with a gradient is drawn in every colour of the gradient.
      const colours = drawn ? [style.fill] : style.backgroundClip === 'text' ? style.backgroundImage.match(/(rgba?|color)\([^)]*\)/g) : [style.color]
      const ratio = Math.min(...colours.map((c) => contrast(el, c)))
      if (ratio < 4.5) low.push(`${el.textContent.trim().slice(0, 40)}: ${ratio.toFixed(2)}`)
    }
    return low
  })
}

// The same in Light and in Dark, each once the colours' transitions and the dialogs' growing have
// ended (endless animations, such as a progress bar's, aside); the page is left in Light. Each
// text is named with the appearance in which it reads too low.
export async function lowContrastInBoth(page) {
  const low = []
  for (const dark of [false, true]) {
    await page.evaluate((d) => document.documentElement.classList.toggle('dark', d), dark)
    await page.waitForFunction(() => document.getAnimations()
      .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity))
    // A tooltip of the control under the pointer may still be fading in: read it once it is whole.
    await page.waitForFunction(() => [...document.querySelectorAll('.p-tooltip')]
      .every((t) => getComputedStyle(t).opacity === '1'))
    for (const text of await lowContrastTexts(page)) low.push(`${dark ? 'Dark' : 'Light'} ${text}`)
  }
  await page.evaluate(() => document.documentElement.classList.remove('dark'))
  return low
}
