// Builds the canvas fixture page with Vite into a folder (for the behaviour tests and the browser
// benchmark, which have no page of the studio that shows the canvas on its own).
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import vue from '@vitejs/plugin-vue'

const here = path.dirname(fileURLToPath(import.meta.url))
const ui = path.resolve(here, '../../..')

export async function buildCanvasFixture(outDir) {
  await build({
    configFile: false,
    root: here,
    base: './',
    logLevel: 'warn',
    plugins: [vue()],
    resolve: { alias: { '~': ui } },
    build: { outDir, emptyOutDir: true, minify: true },
  })
  // The harness answers unknown paths with the single-page fallback.
  fs.copyFileSync(path.join(outDir, 'index.html'), path.join(outDir, '200.html'))
  return outDir
}
