#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process: the module page. On the page a register and a configuration value are written and the
hub receives their exact bodies; the hub is renamed and keeps its name after the hub announced
it; the connections view shows the hub's telemetry. Screenshots of the info, register,
configuration and connections tabs in light and dark mode, and of the chart, go to the screenshot
folder.

    module_detail_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, PRESS, drive, main_under_xvfb, screenshot,  # noqa: E402
                        start_session, wait_for)

NOW = int(time.time())
# Seen "in an hour": a loaded machine may take more than the 30 s of "online" to get to the page.
SEEN = NOW + 3600
MODULES = [
    {"i": "hub-1", "n": "Office hub", "up": 93000000, "ls": SEEN, "t": 1, "fw": 0, "fwt": NOW - 86400, "hw": 0, "pd": 1700000000,
     "r": [{"i": 0, "v": 1}, {"i": 3, "v": 24100}, {"i": 4, "v": 31500}, {"i": 6, "v": 3232235786}, {"i": 254, "v": 181248},
           {"i": 255, "v": 12500}, {"i": 253, "v": NOW * 1000}],
     "c": [{"k": 0, "v": 0}, {"k": 1, "v": 3232235777}, {"k": 2, "v": 4294967040}, {"k": 4, "v": 1}, {"k": 5, "v": 1}]},
    {"i": "io-1", "n": "Boiler room", "up": 5000000, "ls": SEEN, "t": 3, "fw": 0, "fwt": 0, "hw": 0, "pd": 0,
     "r": [{"i": 0, "v": 1}, {"i": 3, "v": 24000}, {"i": 12, "v": 230500}, {"i": 100, "v": 0}, {"i": 101, "v": 1}, {"i": 60, "v": 1}],
     "c": [{"k": 10, "v": 230000}, {"k": 20, "v": 0}, {"k": 21, "v": 1}]},
    {"i": "ain-1", "n": "Sensors", "up": 5, "ls": NOW, "t": 5, "fw": 0, "fwt": 0, "hw": 0, "pd": 0, "r": [], "c": []},
]
LISTS = {"modes": [], "schedules": [], "timezones": [{"i": 0, "n": "UTC"}, {"i": 1, "n": "Europe/Berlin"}]}
TELEMETRY = {
    "cloud": {"c": True, "s": 2, "cc": 1, "wsd": 0, "ns": 1, "n": "eu-central-node-7.cloud.example.io", "ct": 0,
              "nd": {"eu-central-node-7.cloud.example.io": {"f": NOW - 3600, "l": NOW}, "eu-west-2.example.io": {"f": NOW - 7200, "l": NOW - 3600}},
              "ts": {"cc": NOW - 30, "ns": NOW - 3600, "c": NOW - 3500, "s": NOW - 5, "r": NOW - 4, "e": NOW - 3700},
              "r": {"i": {"m": 120, "b": 48213}, "o": {"m": 80, "b": 20480}}, "w": {"i": {"m": 4, "b": 900}, "o": {"m": 3, "b": 700}},
              "tp": {"i": 1536, "o": 512}, "er": [{"t": NOW - 3700, "e": 24, "st": 5}]},
    "local": {"cc": 2, "r": {"i": {"m": 10, "b": 4096}, "o": {"m": 9, "b": 2048}}, "w": {"i": {"m": 0, "b": 0}, "o": {"m": 0, "b": 0}},
              "tp": {"i": 256, "o": 128}, "ts": {"c": NOW - 600, "s": NOW - 2, "r": NOW - 1}},
}
ROUTES = [{"method": "GET", "path": "/v1/telemetry/tcp", "status": 200, "json": TELEMETRY}]

READY = "return !!document.querySelector('[data-testid=\"module-page\"][data-ready=\"true\"]')"
LOST = "return !!document.querySelector('[data-testid=\"connection-lost\"]')"
# Sets a text field as typing would: the value, then the input event the field listens to.
TYPE = """
const el = document.querySelector(arguments[0]);
el.focus();
el.value = arguments[1];
el.dispatchEvent(new Event('input', { bubbles: true }));
"""
ENTER = "document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))"
TEXT = "const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null"
# Resolves once the register chart has its line and the line kept its shape for ten frames (its
# animation towards the newest point has ended), or at once while no chart is open.
CHART_DRAWN = """
const done = arguments[arguments.length - 1];
const chart = () => document.querySelector('[data-testid="chart-dialog"] .apexcharts-canvas');
const shape = () => [...chart().querySelectorAll('.apexcharts-series path')].map((p) => p.getAttribute('d')).join(' ');
let last = null, still = 0, frames = 0;
const frame = () => {
  if (!chart()) return done(true);
  const now = shape();
  still = now && now === last ? still + 1 : 0;
  last = now;
  frames += 1;
  if (still >= 10 || frames > 600) done(still >= 10);
  else requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""


def main(exe, hub_exe, shots):
    hub = FakeHubProcess(hub_exe, files={"modules.json": MODULES, "lists.json": LISTS, "routes.json": ROUTES,
                                         "ws.json": [{"steps": [{"modules": True}]}]}, users=["admin:secret"])

    def call(d, name, args=None):
        return d.async_script(BUS_CALL, name, args or {}) or {}

    def keep_alive(d):
        # fake-hub announces only what changes, and the studio takes 20 s without a message as a
        # lost connection; a label written as it is makes the hub announce the module again.
        wait_for(lambda: d.script(LOST) is False, 15)
        call(d, "modules_update_label", {"id": "ain-1", "label": "Sensors"})

    def open_page(d, module):
        keep_alive(d)
        d.s("POST", "/url", {"url": "halvane://localhost/modules/" + module})
        return wait_for(lambda: d.script(READY), 20)

    def tab(d, name):
        d.script(PRESS, '[data-tab="%s"]' % name)
        return wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"%s-tab\"]')" % name), 10)

    def shoot(d, c, name, module, tab_name):
        keep_alive(d)
        d.async_script(CHART_DRAWN)
        c.check("screenshot " + name, screenshot(d, os.path.join(shots, "module_%s.png" % name)))
        # Had the studio taken the connection as lost meanwhile and, once reconnected, gone to the
        # modules page: back to where it was.
        if d.script("return location.pathname") != "/modules/" + module:
            wait_for(lambda: d.script(LOST) is False, 30)
            open_page(d, module)
            tab(d, tab_name)

    def received(method, path, body):
        return wait_for(lambda: (method, path, body) in hub.calls(), 10)

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        r = call(d, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        c.check("sign-in to the hub connects", r == {"ok": True, "value": None}, r)
        c.check("the announced modules are stored", wait_for(
            lambda: len((call(d, "modules_find_all").get("value") or [])) == len(MODULES), 10))

        # The hub: info, rename, configuration, connections.
        c.check("the hub's page opens", open_page(d, "hub-1"))
        c.check("the page names the hub by its label", wait_for(lambda: d.script(TEXT, "h1") == "Office hub", 10), d.script(TEXT, "h1"))
        c.check("the hub is online", d.script("return document.querySelector('[data-testid=\"module-status\"]').dataset.status") == "online")
        shoot(d, c, "info_light", "hub-1", "info")

        d.script(PRESS, '[data-testid="module-name"] .editable-value')
        wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"module-name\"] input')"), 5)
        d.script(TYPE, '[data-testid="module-name"] input', "  Main hub ")
        d.script(ENTER, '[data-testid="module-name"] input')
        c.check("the hub receives the trimmed label", received("PATCH", "/v1/modules/hub-1", {"n": "Main hub"}), hub.calls()[-3:])
        c.check("the page shows the new name", wait_for(lambda: d.script(TEXT, "h1") == "Main hub", 10), d.script(TEXT, "h1"))
        c.check("after the hub announced it the store keeps the new name", wait_for(
            lambda: (call(d, "modules_find", {"id": "hub-1"}).get("value") or {}).get("label") == "Main hub", 10))
        c.check("the page opened again shows the new name", open_page(d, "hub-1") and wait_for(
            lambda: d.script(TEXT, "h1") == "Main hub", 10), d.script(TEXT, "h1"))

        c.check("the configuration tab opens", tab(d, "configs"))
        c.check("the hub's address is shown dotted", wait_for(lambda: d.script(
            "const r = document.querySelector('[data-config=\"1\"]').closest('tr');"
            "return r.querySelector('.config-value').textContent.trim()") == "192.168.1.1", 10))
        d.script(PRESS, '[data-testid="config-lock"]')
        wait_for(lambda: d.script("return !!document.querySelector('.config-ipv4')"), 5)
        d.script(TYPE, '.config-ipv4', "192.168.1.10")
        d.script(PRESS, "tr:has([data-config=\"1\"]) .config-save")
        c.check("the hub receives the configuration write", received("PATCH", "/v1/modules/hub-1/configs", {"k": 1, "v": 3232235786}),
                hub.calls()[-3:])
        c.check("the hub's announcement shows the new address", wait_for(lambda: (call(d, "modules_find", {"id": "hub-1"}).get("value") or {})
                                                                        .get("configs", {}).get("1") == "3232235786", 10))
        shoot(d, c, "configs_light", "hub-1", "configs")

        c.check("the connections tab opens", tab(d, "connections"))
        c.check("the connections view shows the hub's cloud link", wait_for(lambda: d.script(TEXT, '[data-testid="telemetry-state"]') == "Connected", 15),
                d.script(TEXT, '[data-testid="telemetry-state"]'))
        c.check("the view asked the hub for its telemetry", len(hub.requests("GET", "/v1/telemetry/tcp")) >= 1)
        shoot(d, c, "connections_light", "hub-1", "connections")

        # The I/O module: registers and the chart.
        c.check("the I/O module's page opens", open_page(d, "io-1"))
        c.check("the register tab opens", tab(d, "values"))
        d.script(PRESS, '[data-testid="register-lock"]')
        wait_for(lambda: d.script("return !!document.querySelector('tr:has([data-register=\"100\"]) .write-1')"), 5)
        d.script(PRESS, 'tr:has([data-register="100"]) .write-1')
        c.check("the hub receives the register write", received("PATCH", "/v1/modules/io-1/registers", {"i": 100, "v": 1}), hub.calls()[-3:])
        c.check("the value the hub announces is shown", wait_for(lambda: d.script(
            "return document.querySelector('tr:has([data-register=\"100\"]) .flag-state')?.dataset.state") == "on", 10))
        shoot(d, c, "registers_light", "io-1", "values")

        r = call(d, "settings_update_mode", {"mode": "Dark"})
        c.check("dark mode is chosen", r == {"ok": True, "value": None}, r)
        c.check("the hub's page opens in dark mode", open_page(d, "hub-1") and wait_for(
            lambda: d.script("return document.documentElement.classList.contains('dark')"), 10))
        shoot(d, c, "info_dark", "hub-1", "info")
        tab(d, "connections")
        wait_for(lambda: d.script(TEXT, '[data-testid="telemetry-state"]') == "Connected", 15)
        shoot(d, c, "connections_dark", "hub-1", "connections")
        tab(d, "configs")
        d.script(PRESS, '[data-testid="config-lock"]')
        shoot(d, c, "configs_dark", "hub-1", "configs")
        c.check("the I/O module's page opens in dark mode", open_page(d, "io-1"))
        tab(d, "values")
        shoot(d, c, "registers_dark", "io-1", "values")
        # Last: while the chart is open the driver's screenshot may wait for a repaint in vain.
        d.script(PRESS, 'tr:has([data-register="3"]) .chart-button')
        c.check("the chart opens", wait_for(lambda: d.script("return !!document.querySelector('.apexcharts-canvas')"), 10))
        wait_for(lambda: int(d.script("return document.querySelector('[data-testid=\"chart-dialog\"]')?.dataset.points ?? 0")) > 0, 10)
        shoot(d, c, "chart_dark", "io-1", "values")
        d.end_session()

    return drive("halvane-e2e-module-detail-", checks, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
