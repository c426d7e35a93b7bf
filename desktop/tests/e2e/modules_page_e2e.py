#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process: the modules page. Signed in, the modules the hub announces appear in the list and on the
board; a register value the hub then announces lights its terminal on the board. Screenshots of the
board, the quick view and the list in light and dark mode go to the screenshot folder.

    modules_page_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, PRESS, drive, main_under_xvfb, screenshot,  # noqa: E402
                        start_session, wait_for)

MODULES = [
    {"i": "hub-1", "n": "Office hub", "up": 93000000, "ls": 1700000000, "t": 1, "fw": 0, "fwt": 0, "hw": 0, "pd": 0,
     "r": [{"i": 0, "v": 1}, {"i": 3, "v": 24100}, {"i": 254, "v": 181248}, {"i": 255, "v": 12500}], "c": []},
    {"i": "io-1", "n": "Boiler room", "up": 5, "ls": 1700000000, "t": 3, "fw": 0, "fwt": 0, "hw": 0, "pd": 0,
     "r": [{"i": 0, "v": 1}, {"i": 1, "v": 1}, {"i": 100, "v": 0}, {"i": 61, "v": 1}], "c": []},
    {"i": "ow-1", "up": 5, "ls": 1700000000, "t": 4, "fw": 0, "fwt": 0, "hw": 0, "pd": 0, "r": [{"i": 0, "v": 1}], "c": []},
    {"i": "ain-1", "n": "Sensors", "up": 5, "ls": 1700000000, "t": 5, "fw": 0, "fwt": 0, "hw": 0, "pd": 0, "r": [], "c": []},
    {"i": "rel-1", "n": "Pumps", "up": 5, "ls": 1700000000, "t": 2, "fw": 0, "fwt": 0, "hw": 0, "pd": 0,
     "r": [{"i": 0, "v": 1}, {"i": 2, "v": 1}, {"i": 101, "v": 1}], "c": []},
]
LISTS = {"modes": [], "schedules": [], "timezones": []}
PLACEMENTS = [{"moduleId": "hub-1", "col": 0, "row": 0}, {"moduleId": "io-1", "col": 4, "row": 0},
              {"moduleId": "ow-1", "col": 8, "row": 0}, {"moduleId": "rel-1", "col": 2, "row": 1}]
PAGE = "halvane://localhost/modules"

READY = "return !!document.querySelector('[data-testid=\"modules-page\"][data-ready=\"true\"]')"
BOARD_IDS = "return [...document.querySelectorAll('.board-module')].map((e) => e.dataset.module)"
STRIP_IDS = "return [...document.querySelectorAll('.module-card')].map((e) => e.dataset.module)"
LIST_LABELS = "return [...document.querySelectorAll('.module-link')].map((e) => e.textContent.trim())"
O1_LIT = ("return !!document.querySelector('.board-module[data-module=\"io-1\"] "
          "[data-terminal=\"O1\"][data-lit=\"true\"]')")
LOST = "return !!document.querySelector('[data-testid=\"connection-lost\"]')"
STORE_BOARD = """
localStorage.setItem('module-layout', JSON.stringify(arguments[1]));
localStorage.setItem('module-grid-cols', JSON.stringify(24));
localStorage.setItem('module-grid-placements', JSON.stringify(arguments[0]));
"""


# A click as the pointer gives it. WebDriver's own click refuses SVG groups in WebKit and, on a


def press(d, selector):
    d.script(PRESS, selector)


def main(exe, hub_exe, shots):
    hub = FakeHubProcess(hub_exe, files={"modules.json": MODULES, "lists.json": LISTS,
                                         "ws.json": [{"steps": [{"modules": True}]}]}, users=["admin:secret"])

    def call(d, name, args=None):
        return d.async_script(BUS_CALL, name, args or {}) or {}

    def open_page(d, layout):
        keep_alive(d)
        d.script(STORE_BOARD, PLACEMENTS, layout)
        d.s("POST", "/url", {"url": PAGE})
        return wait_for(lambda: d.script(READY), 20)

    def keep_alive(d):
        # fake-hub announces only what changes, and the studio takes 20 s without a message as a
        # lost connection; a label written as it is makes the hub announce the module again.
        wait_for(lambda: d.script(LOST) is False, 15)
        call(d, "modules_update_label", {"id": "ain-1", "label": "Sensors"})

    def shoot(d, c, name):
        keep_alive(d)
        c.check("screenshot " + name, screenshot(d, os.path.join(shots, "modules_%s.png" % name)))

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        r = call(d, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        c.check("sign-in to the hub connects", r == {"ok": True, "value": None}, r)
        c.check("the announced modules are stored", wait_for(
            lambda: len((call(d, "modules_find_all").get("value") or [])) == len(MODULES), 10))

        c.check("the modules page opens", open_page(d, "list"))
        labels = wait_for(lambda: d.script(LIST_LABELS) or None, 10)
        c.check("the list shows the announced modules by label, a module without one by its id",
                labels == ["Boiler room", "Office hub", "Pumps", "Sensors", "ow-1"], labels)
        shoot(d, c, "list_light")

        c.check("the board opens", open_page(d, "grid"))
        c.check("the placed modules are on the board", wait_for(
            lambda: sorted(d.script(BOARD_IDS)) == ["hub-1", "io-1", "ow-1", "rel-1"], 10), d.script(BOARD_IDS))
        c.check("the module never placed is in the strip", d.script(STRIP_IDS) == ["ain-1"], d.script(STRIP_IDS))
        c.check("the I/O module's first relay is off", not d.script(O1_LIT))
        r = call(d, "modules_write_register", {"module": "io-1", "register": 100, "value": "1"})
        c.check("the register write is sent", r == {"ok": True, "value": None}, r)
        c.check("the hub received it", ("PATCH", "/v1/modules/io-1/registers", {"i": 100, "v": 1}) in hub.calls(),
                hub.calls())
        c.check("the value the hub announces lights the relay's terminal on the board", wait_for(lambda: d.script(O1_LIT), 10))
        shoot(d, c, "board_light")

        press(d, '.board-module[data-module="hub-1"]')
        c.check("a click opens the quick view", wait_for(lambda: d.script(
            "return !!document.querySelector('[data-testid=\"quick-cpu\"]')"), 10))
        cpu = d.script("return document.querySelector('[data-testid=\"quick-cpu\"]').textContent")
        heap = d.script("return document.querySelector('[data-testid=\"quick-heap\"]').textContent")
        c.check("the quick view shows the hub's heap and CPU usage", (heap, cpu) == ("177 KiB", "12.50 %"), (heap, cpu))
        shoot(d, c, "quick_light")

        r = call(d, "settings_update_mode", {"mode": "Dark"})
        c.check("dark mode is chosen", r == {"ok": True, "value": None}, r)
        c.check("the board opens in dark mode", open_page(d, "grid") and wait_for(
            lambda: d.script("return document.documentElement.classList.contains('dark') && "
                             "document.querySelectorAll('.board-module').length === 4"), 10))
        shoot(d, c, "board_dark")
        press(d, '.board-module[data-module="io-1"]')
        wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"quick-serial\"]')"), 10)
        press(d, '.p-dialog [data-terminal="L1"]')
        c.check("a terminal of the quick view lists its registers", wait_for(lambda: d.script(
            "const l = document.querySelector('[data-testid=\"terminal-registers\"]');"
            "return l && l.textContent.includes('Relay group #1 voltage')"), 10))
        shoot(d, c, "quick_dark")
        c.check("the list opens in dark mode", open_page(d, "list"))
        wait_for(lambda: d.script(LIST_LABELS) or None, 10)
        shoot(d, c, "list_dark")
        d.end_session()

    return drive("halvane-e2e-modules-page-", checks, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
