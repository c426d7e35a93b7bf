#!/usr/bin/env python3
"""Walks the newcomer's road of the README on a fresh data home: `fake-hub --sample` (the sample
installation, its firmware server beside it) as a second process, the studio configured as a
development build configures it (the sample block library's repository, the firmware server),
each on ports of this script's own. Signed in on the sign-in page as a user would, every page
shows the installation: the modules with a value that keeps changing, the users and groups, the
stored events with their texts, the firmware catalogue with an update that runs to its end, and
the library's blocks on the logic page. Judged by what fake-hub received and what the pages
show; a screenshot of each page goes into the folder.

    newcomer_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import base64
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logic_page_e2e import pointer  # noqa: E402
from signin_e2e import type_into, visible  # noqa: E402
from window_e2e import (BUS_CALL, PRESS, SIGN_IN_READY, FakeHubProcess, click, drive,  # noqa: E402
                        main_under_xvfb, screenshot, start_session, use_installation, wait_for)

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing", "sample", "hub")
MODULES = "halvane://localhost/modules"
LABELS = ["Boiler room", "Extension", "Main hub", "Pumps", "Room sensors", "Tank levels"]
LIST_LABELS = "return [...document.querySelectorAll('.module-link')].map((e) => e.textContent.trim())"
SENSOR = "return document.querySelector('tr:has([data-register=\"12\"]) .register-value')?.textContent.trim() ?? null"
FIRST_CELLS = """return [...document.querySelectorAll(`[data-testid="${arguments[0]}"] tbody tr`)]
                 .map((r) => r.querySelector('td')?.innerText.trim() ?? '')"""
EVENT_TEXTS = """return [...document.querySelectorAll('[data-testid="events-table"] tbody tr')]
                 .map((r) => r.querySelector('[data-testid="event-description"]')?.textContent.trim())
                 .filter((t) => t)"""
FILES = "return [...document.querySelectorAll('[data-testid=\"fw-entry\"]')].map((e) => e.dataset.file)"
STATES = "return [...document.querySelectorAll('[data-testid=\"upgrade-step\"]')].map((e) => e.dataset.state)"
NODES = ("return [...document.querySelectorAll('#drawflow .drawflow-node')]"
         ".map((e) => e.querySelector('.block-view-header')?.textContent.trim() ?? '')")
ROWS = "return [...document.querySelectorAll('.block-search-row')].map((r) => r.textContent.trim())"


def ready(d, test_id):
    return d.script("return !!document.querySelector('[data-testid=\"%s\"][data-ready=\"true\"]')" % test_id)


def main(exe, hub_exe, shots):
    hub = FakeHubProcess(hub_exe, users=["admin:secret"], extra_args=["--sample", "--firmware-port", "0"])
    with open(os.path.join(hub.state, "firmware_port")) as f:
        firmware_port = int(f.read())
    # The development configuration with this script's own firmware port.
    with open(os.path.join(os.path.dirname(exe), "halvane-studio.json")) as f:
        development = json.load(f)
    config_dir = use_installation(exe, {"remoteRepoUrl": development.get("remoteRepoUrl"),
                                        "firmwareUrl": "https://127.0.0.1:%d" % firmware_port})
    with open(os.path.join(SAMPLE, "firmware.json")) as f:
        image = json.load(f)["files"]["prod"]["hub-1.2.0.bin"]

    def shoot(d, c, name):
        c.check("a screenshot of " + name, screenshot(d, os.path.join(shots, "newcomer_%s.png" % name)))

    def go(d, url, test_id=None):
        d.s("POST", "/url", {"url": "halvane://localhost/" + url})
        return wait_for(lambda: ready(d, test_id), 20) if test_id else True

    def sensor_shown(d):
        text = d.script(SENSOR) or ""
        m = re.search(r"-?\d+(\.\d+)?", text)
        return float(m.group(0)) if m else None

    def sensor_kept():
        for m in hub.file("modules.json"):
            if m["i"] == "ow-1":
                return next(r["v"] for r in m["r"] if r["i"] == 12) / 1000
        return None

    def checks(d, c):
        c.check("the development configuration names the sample library's repository",
                (development.get("remoteRepoUrl") or "").startswith("file:///"), development)
        c.check("the studio starts on the sign-in page", start_session(d, exe) and wait_for(lambda: d.script(SIGN_IN_READY), 20))

        # Signing in as the README says: the address with fake-hub's port, admin and secret.
        type_into(d, "#environment", "127.0.0.1:%d\ue00c" % hub.port)
        wait_for(lambda: d.script("return !document.querySelector('.p-select-overlay')"), 5)
        click(d, "css selector", '[data-testid="connect-local"]')
        c.check("the sign-in dialog opens", wait_for(lambda: visible(d, '[data-testid="signin-dialog"]'), 10))
        type_into(d, "#login-username", "admin")
        type_into(d, "#login-password", "secret\ue007")
        c.check("the sign-in lands on the modules page", wait_for(lambda: d.s("GET", "/url") == MODULES, 20),
                d.s("GET", "/url"))
        signins = [json.loads(r["body"]) for r in hub.requests("POST", "/v1/auth")]
        c.check("fake-hub received the sign-in", signins == [{"username": "admin", "passwd": "secret"}], signins)

        labels = wait_for(lambda: (lambda x: x if len(x) == len(LABELS) else None)(d.script(LIST_LABELS) or []), 20)
        c.check("the modules page lists one module of each kind", sorted(labels or []) == LABELS, d.script(LIST_LABELS))
        shoot(d, c, "modules")

        c.check("a module's page opens", go(d, "modules/ow-1", "module-page"))
        d.script(PRESS, '[data-tab="values"]')
        first = wait_for(lambda: sensor_shown(d), 15)
        c.check("the sensor's temperature is shown", first is not None, d.script(SENSOR))
        moved = wait_for(lambda: (lambda v: v is not None and v != first and v == sensor_kept())(sensor_shown(d)), 20)
        c.check("it changes as fake-hub changes it", moved, (first, d.script(SENSOR), sensor_kept()))
        shoot(d, c, "module")

        c.check("the users page opens", go(d, "users"))
        users = wait_for(lambda: (lambda x: x if len(x) == 4 else None)(d.script(FIRST_CELLS, "users-table") or []), 20)
        c.check("it lists the hub's users", users is not None and any("Anna Nowak" in u or "anna" in u for u in users),
                d.script(FIRST_CELLS, "users-table"))
        c.check("fake-hub was asked for them", hub.requests("GET", "/v1/iam/users") != [])
        shoot(d, c, "users")
        d.script(PRESS, '[data-section="groups"]')
        groups = wait_for(lambda: (lambda x: x if len(x) == 3 else None)(d.script(FIRST_CELLS, "groups-table") or []), 20)
        c.check("and its groups", groups == ["Administrators", "Operators", "Guests"]
                or sorted(groups or []) == ["Administrators", "Guests", "Operators"], d.script(FIRST_CELLS, "groups-table"))
        shoot(d, c, "groups")

        c.check("the events page opens", go(d, "events", "events-page"))
        texts = wait_for(lambda: (lambda x: x if len(x) == 5 else None)(d.script(EVENT_TEXTS) or []), 20)
        c.check("it lists the stored events with the library's texts", sorted(texts or []) == sorted([
            "Firmware update finished", "Module lost its connection to the hub", "Module temperature too high",
            "Supply voltage low", "Relay output overloaded"]), d.script(EVENT_TEXTS))
        c.check("fake-hub was asked for them", hub.requests("GET", "/v1/events") != [])
        shoot(d, c, "events")

        c.check("the firmware page opens", go(d, "fw", "fw-page"))
        files = wait_for(lambda: d.script(FILES), 20)
        c.check("it lists the stable catalogue", files == ["hub-1.2.0.bin", "relay-1.0.4.bin", "io-1.4.2.bin"], files)
        shoot(d, c, "firmware")
        d.script(PRESS, '[data-file="hub-1.2.0.bin"]')
        action = wait_for(lambda: d.script(
            "const a = document.querySelector('[data-testid=\"upgrade-action\"]'); return a && a.dataset.action"), 15)
        c.check("the hub's firmware is an upgrade", action == "Upgrade", action)
        d.script(PRESS, '[data-testid="upgrade-main"]')
        c.check("Update asks for confirmation", wait_for(lambda: d.script(
            "return !!document.querySelector('[data-testid=\"upgrade-warning\"]')"), 5))
        d.script(PRESS, '[data-testid="upgrade-main"]')
        c.check("the update runs to its end", wait_for(lambda: d.script(STATES) == ["Completed"] * 5, 60), d.script(STATES))
        shoot(d, c, "firmware_updated")
        uploads = hub.requests("PUT", "/fw/upload")
        uploaded = json.loads(uploads[0]["body"])["fw"].rstrip("=") if uploads else None
        c.check("fake-hub received the catalogue's file", uploaded == image, len(uploaded or ""))
        d.script("document.querySelector('.p-dialog .p-dialog-close-button')?.click()")

        c.check("the logic page opens", go(d, "logic") and wait_for(lambda: d.script(
            "return !!document.querySelector('#drawflow .drawflow')"), 20))
        click(d, "css selector", '[data-testid="add-block"]')
        c.check("the block library opens", wait_for(lambda: d.script("return !!document.getElementById('block-search-list')"), 10))
        click(d, "css selector", '[data-testid="block-search-standard"]')
        rows = wait_for(lambda: (lambda x: x if len(x) >= 4 else None)(d.script(ROWS) or []), 15) or []
        c.check("it lists the sample library's blocks", all(any(name in r for r in rows) for name in
                                                              ("Thermostat", "Relay", "Temperature", "Set point")), rows)
        d.script("document.querySelector('.block-search-row')?.dispatchEvent(new MouseEvent('mouseenter'))")
        wait_for(lambda: d.script("return !!document.querySelector('.block-search-preview .block-outline')"), 10)
        shoot(d, c, "library")
        d.script("[...document.querySelectorAll('.block-search-row')].find((r) => r.textContent.includes('Thermostat'))"
                 ".click()")
        wait_for(lambda: d.script("return !document.getElementById('block-search-list')"), 10)
        box = d.script("const r = document.getElementById('drawflow').getBoundingClientRect(); return [r.left, r.top];")
        x, y = int(box[0]) + 200, int(box[1]) + 160
        pointer(d, ("move", x - 40, y - 40), ("move", x, y), ("down",), ("up",))
        c.check("a library block is placed", wait_for(lambda: "Thermostat" in (d.script(NODES) or []), 10), d.script(NODES))
        r = d.async_script(BUS_CALL, "logic_get_linked_blocks", {}) or {}
        c.check("the core holds it", r.get("ok") and len(json.loads(r["value"])["blocks"]) == 1, r)
        shoot(d, c, "logic")
        d.end_session()

    return drive("halvane-e2e-newcomer-", checks, stop=[hub.stop], remove=[config_dir])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
