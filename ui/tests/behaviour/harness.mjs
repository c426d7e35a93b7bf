// The frame of every behaviour test: the built interface served on 127.0.0.1, Debian's chromium
// driven by Playwright, and a fresh browser context per test with the test bridge standing in for
// the core. A page's own test adds its commands with an extra bridge script of its own (loaded
// after bridge.js: Object.assign(window.__halvaneTest.commands, { ... })).
import { after, before } from 'node:test'
import fs from 'node:fs'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = path.dirname(fileURLToPath(import.meta.url))

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.json': 'application/json', '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.ttf': 'font/ttf', '.eot': 'application/vnd.ms-fontobject' }

// Serves the built interface on 127.0.0.1 (unknown paths get the single-page fallback).
export function serve(dist) {
  const root = path.resolve(dist)
  const server = http.createServer((req, res) => {
    const url = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    let file = path.resolve(root, '.' + url)
    if (!file.startsWith(root)) file = path.join(root, '200.html')
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html')
    if (!fs.existsSync(file)) file = path.join(root, '200.html')
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' })
    fs.createReadStream(file).pipe(res)
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

// Debian's chromium, headless; Playwright gives it a fresh profile directory of its own.
export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.HALVANE_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  })
}

// Registers the suite's before/after hooks and returns the harness. `bridges` are extra bridge
// scripts (paths relative to this folder) loaded into every page after bridge.js. `serveDir`, an
// async function giving a folder, serves that folder instead of the built interface (a fixture
// page built by the test itself).
export function useHarness({ bridges = [], serveDir = null } = {}) {
  const dist = process.env.HALVANE_UI_DIST
  if (!serveDir && (!dist || !fs.existsSync(path.join(dist, 'index.html')))) throw new Error('HALVANE_UI_DIST must name the built interface')
  const h = { base: '', browser: null, tmp: '', context: null, page: null }
  let server

  before(async () => {
    server = await serve(serveDir ? await serveDir() : dist)
    h.base = `http://127.0.0.1:${server.address().port}`
    h.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'halvane-ui-'))
    h.browser = await launchChromium()
  })

  after(async () => {
    await h.context?.close()
    await h.browser?.close()
    server?.close()
    fs.rmSync(h.tmp, { recursive: true, force: true })
  })

  // A fresh context and page (closing the previous ones), in the given locale and colour scheme.
  h.newPage = async ({ locale = 'en-US', colorScheme = 'light' } = {}) => {
    await h.context?.close()
    h.context = await h.browser.newContext({ locale, colorScheme })
    await h.context.addInitScript({ path: path.join(here, 'bridge.js') })
    for (const b of bridges) await h.context.addInitScript({ path: path.join(here, b) })
    // Files the page writes and reads through the shell: the test double writes like the shell, 0600.
    await h.context.exposeFunction('__halvaneWriteFile', (p, contents) => {
      fs.writeFileSync(p, contents, { mode: 0o600 })
      return null
    })
    await h.context.exposeFunction('__halvaneReadFile', (p) => fs.readFileSync(p, 'utf8'))
    h.page = await h.context.newPage()
    return h.page
  }

  // The bridge's control record (failures to play, dialog answers, plans) and its store.
  h.control = (value) => h.page.evaluate((v) => localStorage.setItem('__halvane_test_control', JSON.stringify(v)), value)
  h.store = () => h.page.evaluate(() => JSON.parse(localStorage.getItem('__halvane_test_store') || '{}'))
  // Pushes an event to the page as the core would.
  h.emit = (event, payload) => h.page.evaluate(([e, p]) => window.__halvaneTest.emit(e, p), [event, payload])
  // The commands the page called, in order, with their arguments.
  h.calls = () => h.page.evaluate(() => window.__halvaneTest.calls)
  // The arguments of each call of one command, in order.
  h.argsOf = async (cmd) => (await h.calls()).filter((c) => c.cmd === cmd).map((c) => c.args)
  // Waits for a notice whose summary contains the text and returns its whole text.
  h.notice = async (summary) => {
    const toast = h.page.locator('.p-toast-message').filter({ hasText: summary })
    await toast.waitFor()
    return toast.innerText()
  }
  return h
}
