// The contrast check of the behaviour tests: which texts of a page read below 4.5:1.

// Texts of the page, of its buttons, of its fields' placeholders and of its drawings whose contrast
// with the background they are drawn on is below 4.5:1 (of the open modal dialog only, when one is).
export function lowContrastTexts(page) {
  return page.evaluate(() => {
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
    const background = (el) => {
      const layers = []
      for (let e = el; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor)
        if (c.a > 0) layers.push(c)
        if (c.a >= 1) break
      }
      return layers.reverse().reduce((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 })
    }
    const low = []
    // Behind a modal dialog's mask the page is dimmed on purpose: only the dialog is read then.
    const masks = [...document.querySelectorAll('.p-dialog-mask.p-overlay-mask')]
    const root = masks.length ? masks[masks.length - 1] : document.body
    // A field's placeholder is a text of its own, drawn while the field is empty.
    for (const el of root.querySelectorAll('input[placeholder], textarea[placeholder]')) {
      const box = el.getBoundingClientRect()
      if (!el.placeholder.trim() || el.value || el.disabled || box.width <= 1 || box.height <= 1) continue
      const bg = background(el)
      const c = getComputedStyle(el, '::placeholder').color
      const [a, b] = [lum(over(rgba(c), bg)), lum(bg)].sort((x, y) => y - x)
      const ratio = (a + 0.05) / (b + 0.05)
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
      const bg = background(el)
      // Text filled with a gradient is drawn in every colour of the gradient.
      const colours = drawn ? [style.fill] : style.backgroundClip === 'text' ? style.backgroundImage.match(/(rgba?|color)\([^)]*\)/g) : [style.color]
      const ratio = Math.min(...colours.map((c) => {
        const [a, b] = [lum(over(rgba(c), bg)), lum(bg)].sort((x, y) => y - x)
        return (a + 0.05) / (b + 0.05)
      }))
      if (ratio < 4.5) low.push(`${el.textContent.trim().slice(0, 40)}: ${ratio.toFixed(2)}`)
    }
    return low
  })
}
