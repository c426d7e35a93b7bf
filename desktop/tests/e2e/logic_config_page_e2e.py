#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process, through the logic configuration page as a user would: adds an operation mode and an
On/Off schedule, opens the schedule on the timeline, chooses the mode, draws an entry with a
click and widens it by its right edge, and saves; the hub's kept lists (lists.json) show each
change. Screenshots of the page and the schedule editor, Light and Dark, go into the given folder.

    logic_config_page_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, ELEMENT, FakeHubProcess, click, drive, main_under_xvfb, screenshot,  # noqa: E402
                        shown, start_session, type_into, wait_for)

PAGE_URL = "halvane://localhost/logic_configs"
LISTS = {"modes": [{"i": 1, "n": "Home"}], "schedules": [], "timezones": [{"i": 3, "n": "Europe/Warsaw"}]}
HOUR = 3600


def main(exe, hub_exe, shots):
    # The hub pings every two seconds over its WebSocket, so the live connection stays up.
    hub = FakeHubProcess(hub_exe, files={"lists.json": LISTS,
                                         "ws.json": [{"steps": [{"ping": True}, {"pause_ms": 2000}] * 150}]},
                         users=["admin:secret"])

    def press(d, selector):
        click(d, "css selector", selector)

    def names(d, table):
        return d.script("""return [...document.querySelectorAll(`[data-testid="${arguments[0]}"] tbody tr td:first-child`)]
                           .map((td) => td.innerText.trim())""", table)

    def kept():
        return hub.file("lists.json")

    def set_dark(d, dark):
        d.script("document.documentElement.classList.toggle('dark', arguments[0])", dark)

    def shots_of(d, c, name):
        for scheme in ("light", "dark"):
            set_dark(d, scheme == "dark")
            c.check("a screenshot of the %s (%s)" % (name, scheme),
                    screenshot(d, os.path.join(shots, "logic-config-%s-%s.png" % (name, scheme))))
        set_dark(d, False)

    def drag_by(d, selector, dx):
        """Presses the element's centre, moves the pointer dx pixels to the right in small steps
        and lets go."""
        element = d.s("POST", "/element", {"using": "css selector", "value": selector})[ELEMENT]
        steps = [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: element}, "x": 0, "y": 0},
                 {"type": "pointerDown", "button": 0}]
        steps += [{"type": "pointerMove", "duration": 20, "origin": "pointer", "x": 4, "y": 0}] * (dx // 4)
        steps += [{"type": "pause", "duration": 200}, {"type": "pointerUp", "button": 0}]
        d.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                              "actions": steps}]})
        d.s("DELETE", "/actions")

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        r = d.async_script(BUS_CALL, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin",
                                                      "password": "secret"})
        c.check("sign-in to the hub connects", r == {"ok": True, "value": None}, r)
        d.s("POST", "/url", {"url": PAGE_URL})
        c.check("the page opens on the schedules", wait_for(lambda: shown(d, '[data-testid="schedules-empty"]'), 20))

        press(d, '[data-section="modes"]')
        c.check("the modes section lists the hub's mode", wait_for(lambda: names(d, "modes") == ["Home"], 10),
                names(d, "modes"))
        press(d, '[data-testid="mode-add"]')
        wait_for(lambda: shown(d, "#modename"), 10)
        type_into(d, "#modename", "Away")
        press(d, '[data-testid="mode-create"] button[type="submit"]')
        c.check("the new mode is listed", wait_for(lambda: names(d, "modes") == ["Away", "Home"], 10), names(d, "modes"))
        c.check("the hub keeps the new mode", wait_for(lambda: {"i": 2, "n": "Away"} in kept()["modes"], 10), kept())
        shots_of(d, c, "modes")

        press(d, '[data-section="schedules"]')
        press(d, '[data-testid="schedule-add"]')
        wait_for(lambda: shown(d, "#sname"), 10)
        type_into(d, "#sname", "Lights")
        press(d, '[data-testid="stype"]')
        wait_for(lambda: d.script("return document.querySelectorAll('[role=\"option\"]').length > 0"), 5)
        click(d, "xpath", "//li[@role='option'][normalize-space()='On/Off']")
        wait_for(lambda: not shown(d, ".p-select-overlay"), 5)
        press(d, '[data-testid="schedule-create"] button[type="submit"]')
        c.check("the new schedule is listed", wait_for(lambda: names(d, "schedules") == ["Lights"], 10),
                names(d, "schedules"))
        c.check("the hub keeps the new schedule", wait_for(
            lambda: [(s["n"], s["t"]) for s in kept()["schedules"]] == [("Lights", 1)], 10), kept())
        shots_of(d, c, "schedules")

        press(d, '[data-testid="schedules"] .schedule-edit')
        c.check("the editor opens", wait_for(lambda: shown(d, '[data-testid="schedule-editor"]'), 10))
        click(d, "xpath", "//*[@data-testid='modes-list']//li[@role='option'][normalize-space()='Away']")
        c.check("the chosen mode is a row of the timeline", wait_for(lambda: d.script(
            "return [...document.querySelectorAll('#main-items .row-line')].map((r) => r.innerText.trim())") == ["Away"], 10))
        # 08:00 at 40 pixels an hour; the click draws one column.
        press(d, '.create-cell[data-row-index="0"][data-time-index="8"]')
        c.check("a click draws an entry", wait_for(lambda: d.script(
            "const b = document.querySelector('#scheduler-body .draggable'); return b && b.style.left + ' ' + b.style.width")
            == "320px 40px", 10))
        drag_by(d, "#scheduler-body .draggable .resize-handle", 40)
        c.check("its right edge widens it by one column", wait_for(lambda: d.script(
            "return document.querySelector('#scheduler-body .draggable').style.width") == "80px", 10),
            d.script("return document.querySelector('#scheduler-body .draggable').style.width"))
        shots_of(d, c, "editor")
        press(d, '[data-testid="schedule-save"]')
        c.check("the editor closes after the save",
                wait_for(lambda: not shown(d, '[data-testid="schedule-editor"]'), 10))
        schedule = next((s for s in kept()["schedules"] if s["n"] == "Lights"), {})
        c.check("the hub keeps the schedule with its mode and entry",
                schedule.get("m") == [2] and [(e["m"], e["st"], e["et"], e["v"]) for e in schedule.get("e", [])]
                == [(2, 8 * HOUR, 10 * HOUR, 1)], schedule)
        d.end_session()

    return drive("halvane-e2e-logic-config-page-", checks, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
