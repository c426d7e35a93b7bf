import { readFileSync } from 'node:fs'
import { defineNuxtConfig } from 'nuxt/config'
import type { Nuxt } from 'nuxt/schema'
import type { Plugin } from 'vite'
import pkg from './package.json'
import { decodePng, encodePng, shrinkRgba } from './utils/png'
import { themeSheet } from './utils/theme-sheet'
import { THEME_SHEET_ID } from './utils/studio-preset'

// The PrimeVue module hands the client its whole registry (every component, directive and style
// with its import path) in the runtime configuration, which every page document then carries
// inline; the client's plugin reads only these two entries.
function keepPrimeVueClientConfig(_options: unknown, nuxt: Nuxt) {
  const config = nuxt.options.runtimeConfig.public as Record<string, unknown>
  const { usePrimeVue, options } = config.primevue as { usePrimeVue: boolean, options: unknown }
  config.primevue = { usePrimeVue, options }
}

// The font files the web view asks for: the fonts' style sheets name a WOFF fallback (and the
// icon font EOT, TTF and SVG ones) after each WOFF2 file, which the web view never requests.
// Each @font-face keeps its WOFF2 sources, and font files no longer named anywhere are not
// written.
const fontFile = /\.(woff2?|ttf|eot|svg)$/
function woff2Only() {
  return {
    name: 'halvane-woff2-only',
    apply: 'build' as const,
    generateBundle(_options: unknown, bundle: Record<string, { type: string, fileName: string, source?: string | Uint8Array, code?: string }>) {
      const texts = Object.values(bundle)
      for (const file of texts) {
        if (file.type !== 'asset' || !file.fileName.endsWith('.css') || typeof file.source !== 'string') continue
        file.source = file.source.replace(/@font-face\s*{[^}]*}/g, (face) => {
          const lists = [...face.matchAll(/src:([^;}]*)/g)].map((m) => m[1] as string)
          const sources = lists.flatMap((list) => list.split(/,(?=\s*url\()/))
          const woff2 = sources.filter((s) => /format\(["']?woff2["']?\)/.test(s))
          if (woff2.length === 0 || woff2.length === sources.length) return face
          return face.replace(/src:[^;}]*;?/g, '').replace(/;?\s*}$/, ';src:' + woff2.join(',') + '}')
        })
      }
      const named = texts.map((f) => (typeof f.source === 'string' ? f.source : '') + (f.code ?? '')).join('\n')
      for (const [key, file] of Object.entries(bundle)) {
        if (file.type !== 'asset' || !fontFile.test(file.fileName)) continue
        const base = file.fileName.split('/').pop() as string
        if (!named.includes(base)) delete bundle[key]
      }
    },
  }
}

// The first page the window opens, the sign-in page, names in its document every file it needs
// besides the entry's: the chunks of its page and layout with their static imports, their style
// sheets and the WOFF2 files of the faces it shows first (the body's Inter 500 and the title's
// Play 400). The web view then fetches them beside the entry instead of one wave after another
// (the route's chunks once the start plugins have their answers, the layout's once the page's are
// in, the fonts once the page is laid out). The other documents are left as they are.
type ManifestEntry = { file: string, imports?: string[], css?: string[], isEntry?: boolean }
const FIRST_PAGE = ['pages/index.vue', 'layouts/public.vue']
const FIRST_FACES = /^(inter-latin-500-normal|play-latin-400-normal)\.[\w-]+\.woff2$/
let firstPageLinks = ''
function noteFirstPageFiles(manifest: Record<string, ManifestEntry>, assets: string) {
  const named = new Set<string>()
  const walk = (key: string) => {
    if (named.has(key) || !manifest[key]) return
    named.add(key)
    for (const next of manifest[key].imports ?? []) walk(next)
  }
  for (const [key, entry] of Object.entries(manifest)) if (entry.isEntry) walk(key)
  const inEntry = new Set(named)
  for (const key of FIRST_PAGE) walk(key)
  const wanted = [...named].filter((key) => !inEntry.has(key)).map((key) => manifest[key]!)
  const fonts = new Set(Object.values(manifest).map((e) => e.file).filter((f) => FIRST_FACES.test(f)))
  if (fonts.size !== 2) throw new Error(`the first page's faces are not among the built files: ${[...fonts].join(', ')}`)
  firstPageLinks = [
    ...wanted.map((e) => `<link rel="modulepreload" as="script" crossorigin href="${assets}${e.file}">`),
    ...[...new Set(wanted.flatMap((e) => e.css ?? []))].map((f) => `<link rel="preload" as="style" crossorigin href="${assets}${f}">`),
    ...[...fonts].map((f) => `<link rel="preload" as="font" type="font/woff2" crossorigin href="${assets}${f}">`),
  ].join('\n')
}

// The entry module, once run, keeps the page's thread busy until the application's start waits
// for its first answers; the window would paint nothing before. In the first document it is run
// once the frame's first paint is out instead (requestAnimationFrame comes just before a paint:
// the second one after the first frame has been drawn, the timeout just after it); the preloads
// fetch it meanwhile. A hidden page gets no frame, so it runs the entry at once, or when it is
// shown or hidden. Those preloads are plain script fetches, not module preloads, which would also
// compile the modules before the first paint, on the cores the window needs to show it.
const ENTRY_SCRIPT = /<script type="module" src="([^"]+)" crossorigin><\/script>/
const afterFirstFrame = (src: string) => '<script type="module">let started = 0; const start = () => started++ || import('
  + JSON.stringify(src) + '); if (document.visibilityState === \'hidden\') start(); else {'
  + ' requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(start))); document.addEventListener(\'visibilitychange\', start) }</script>'

// The sign-in page's frame as the window's first document draws it before the interface has
// started (the layout, the background, the card with the logo and the product name; the places
// of the rest kept), from the style sheets the document already names. The application replaces
// it when it mounts.
function firstPageFrame(): string {
  const html = readFileSync(new URL('./assets/first-page-frame.html', import.meta.url), 'utf8')
  if (!shownLogoUrl) throw new Error('the shown logo was not built')
  const logo = 'src="/logo.png"'
  if (!html.includes(logo)) throw new Error('no logo in the first page\'s frame')
  return html.replace(logo, `src="${shownLogoUrl}"`).replace(/>\s+</g, '><').trim()
}

// The modules the first page and its layout import, apart from the entry's, as one chunk instead
// of some forty small ones, each a request to the window's scheme handler. Rollup also moves into
// that chunk what of the entry they share, so the entry imports it and every document loads it
// with the entry; the window always opens that page first, so nothing loads more than before.
type ModuleGraph = { getModuleIds: () => IterableIterator<string>, getModuleInfo: (id: string) => { isEntry: boolean, importedIds: readonly string[] } | null }
function firstPageChunk() {
  let members: Set<string> | undefined
  const reached = (graph: ModuleGraph, from: string[]) => {
    const seen = new Set<string>()
    for (const todo = [...from]; todo.length;) {
      const id = todo.pop() as string
      if (seen.has(id)) continue
      seen.add(id)
      todo.push(...(graph.getModuleInfo(id)?.importedIds ?? []))
    }
    return seen
  }
  return (id: string, graph: ModuleGraph) => {
    if (!members) {
      const ids = [...graph.getModuleIds()]
      const inEntry = reached(graph, ids.filter((m) => graph.getModuleInfo(m)?.isEntry))
      const pages = ids.filter((m) => !m.includes('/node_modules/') && FIRST_PAGE.some((p) => m.endsWith('/' + p)))
      if (pages.length !== FIRST_PAGE.length) throw new Error(`the first page's modules are not in the build: ${pages.join(', ')}`)
      members = new Set([...reached(graph, pages)].filter((m) => !inEntry.has(m)))
    }
    return members.has(id) ? 'first-page' : undefined
  }
}

// The theme's style sheet of the default colours (utils/theme-sheet.ts), written as one file of
// the client's build and named by every page document, with the names PrimeVue's registries are
// to take as loaded.
let themeSheetLink = ''
function prebuiltThemeSheet(): Plugin {
  return {
    name: 'halvane-theme-sheet',
    apply: 'build',
    generateBundle() {
      const sheet = themeSheet()
      const file = this.getFileName(this.emitFile({ type: 'asset', name: 'theme.css', source: sheet.css }))
      themeSheetLink = `<link rel="stylesheet" id="${THEME_SHEET_ID}" href="/${file}" crossorigin`
        + ` data-theme-names="${sheet.themeNames.join(' ')}" data-core-names="${sheet.coreNames.join(' ')}">`
    },
  }
}

// The logo as the pages show it (4rem on the sign-in page, 2.5rem in the side bar): /logo.png
// stays as it is, but decoded its 1024 x 1024 pixels hold 4 MiB of the window's web process for as
// long as it is shown. The pages import `virtual:shown-logo`, the URL of a copy of a quarter of its
// size made at build time (256 pixels, more than 4rem asks for at the largest font size on a screen
// of three device pixels per pixel); the first document's frame names the same file.
const SHOWN_LOGO = 'virtual:shown-logo'
const LOGO_FACTOR = 4
let shownLogoUrl = ''
function shownLogo(client: boolean): Plugin {
  const id = '\0' + SHOWN_LOGO
  let building = false
  let ref = ''
  return {
    name: 'halvane-shown-logo',
    configResolved(config) {
      building = config.command === 'build'
    },
    resolveId: (source) => (source === SHOWN_LOGO ? id : undefined),
    load(loaded) {
      if (loaded !== id) return undefined
      if (!building) return 'export default "/logo.png"'
      const logo = decodePng(readFileSync(new URL('./public/logo.png', import.meta.url)))
      ref = this.emitFile({ type: 'asset', name: 'logo.png', source: encodePng(shrinkRgba(logo, LOGO_FACTOR)) })
      return `export default import.meta.ROLLUP_FILE_URL_${ref}`
    },
    generateBundle() {
      if (client && ref) shownLogoUrl = '/' + this.getFileName(ref)
    },
  }
}

// The CMake build points these at the build directory, so the source tree stays clean and two
// build directories never share generated files.
const buildDir = process.env.HALVANE_UI_BUILD_DIR || '.nuxt'
const outputDir = process.env.HALVANE_UI_OUTPUT_DIR || '.output'
const assetsDir = '/assets/'

export default defineNuxtConfig({
  // A single-page build: the studio serves the generated files from inside the executable.
  ssr: false,
  telemetry: false,
  devtools: { enabled: false },
  compatibilityDate: '2025-07-01',
  buildDir,
  app: {
    baseURL: '/',
    buildAssetsDir: assetsDir,
    head: {
      meta: [{ name: 'viewport', content: 'width=device-width, initial-scale=1' }],
    },
  },
  runtimeConfig: {
    public: { versionTag: pkg.version },
  },
  css: ['~/assets/main.css'],
  modules: ['@primevue/nuxt-module', keepPrimeVueClientConfig],
  hooks: {
    // No page prefetches every chunk and picture of the interface: each page loads what it uses
    // when it is opened, from inside the executable.
    'build:manifest': (manifest) => {
      for (const key of Object.keys(manifest)) manifest[key]!.prefetch = false
      noteFirstPageFiles(manifest as Record<string, ManifestEntry>, assetsDir)
    },
    'vite:extendConfig': (config, { isClient }) => {
      config.plugins?.push(shownLogo(isClient))
      if (isClient) config.plugins?.push(prebuiltThemeSheet())
    },
    'nitro:init': (nitro) => {
      nitro.hooks.hook('prerender:generate', (route) => {
        if (typeof route.contents !== 'string' || !route.fileName?.endsWith('.html')) return
        if (!themeSheetLink) throw new Error('the theme\'s style sheet was not built')
        // After the interface's own style sheet, before its scripts.
        route.contents = route.contents.replace(/(<link rel="stylesheet" href="[^"]*entry[^"]*\.css"[^>]*>)/, `$1\n${themeSheetLink}`)
        if (!route.contents.includes(themeSheetLink)) throw new Error(`no place for the theme's style sheet in ${route.fileName}`)
        if (route.fileName === '/index.html') {
          route.contents = route.contents.replace('</head>', `${firstPageLinks}\n</head>`)
            .replace(ENTRY_SCRIPT, (_tag, src: string) => afterFirstFrame(src))
            .replaceAll('<link rel="modulepreload" as="script"', '<link rel="preload" as="script"')
          if (!route.contents.includes('requestAnimationFrame')) throw new Error('no entry script in /index.html')
          const root = '<div id="__nuxt"></div>'
          if (!route.contents.includes(root)) throw new Error('no application root in /index.html')
          route.contents = route.contents.replace(root, `<div id="__nuxt">${firstPageFrame()}</div>`)
        }
      })
    },
  },
  primevue: {
    // The components' styles and theme are added by the components as they are first shown
    // (once, into the document's head), not inlined into every page document; those of the first
    // page come with the theme's style sheet that every document names (prebuiltThemeSheet).
    loadStyles: false,
    importTheme: { as: 'HalvaneTheme', from: '~/utils/studio-theme' },
    importPT: { as: 'HalvanePT', from: '~/utils/studio-pt' },
  },
  nitro: {
    preset: 'static',
    output: { dir: outputDir },
  },
  vite: {
    // (Nuxt drops the chunks of its server build.)
    build: { assetsInlineLimit: 0, rollupOptions: { output: { manualChunks: firstPageChunk() } } },
    // The scripts in ASCII, other characters escaped: WebKit keeps the text of a script with any
    // character beyond Latin-1 in it as two bytes a character, in more than one copy.
    esbuild: { charset: 'ascii' },
    plugins: [woff2Only()],
    // vue-i18n as the interface uses it: the composition API only and no global components.
    define: {
      __VUE_I18N_LEGACY_API__: 'false',
      __VUE_I18N_FULL_INSTALL__: 'false',
      __INTLIFY_PROD_DEVTOOLS__: 'false',
    },
  },
})
