#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process: the logic page. Signed in, with two block types in the user's blocks directory, the
core's first room is shown, a second room is added, two blocks are placed from the library and linked with the pointer, one is renamed in
the properties panel; the core holds each step. Undo takes the rename back and the page shows the
block as the core has it again. After a restart and a new sign-in the page shows the two blocks
and their link again. Screenshots of the page, the library and the rooms dialog in light and dark
mode go to the screenshot folder.

    logic_page_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, click, drive, main_under_xvfb, screenshot,  # noqa: E402
                        start_session, wait_for)

PAGE = "halvane://localhost/logic"
LISTS = {"modes": [], "schedules": [], "timezones": []}
# The hub announces itself every 5 s, so the studio never takes the quiet for a lost connection.
HUB = {"i": "hub-1", "n": "Office hub", "up": 1, "ls": 2, "t": 1, "fw": 0, "fwt": 0, "hw": 0, "pd": 0, "r": [], "c": []}
WS = [{"steps": [{"json": {"t": "h", "v": HUB}}, {"pause_ms": 5000}] * 60 + [{"silence": True}]}]
NUMBER_OUT = {"abbrev": "O", "id": "o", "type": "NUMBER", "default": "0"}
NUMBER_IN = {"abbrev": "I", "id": "i", "type": "NUMBER", "default": "0"}


def descriptor(name, inputs=(), outputs=()):
    return {"id": {"provider": "acme", "name": name, "version": 1}, "name": name, "group": "process",
            "ioRegisterFilters": [], "inputs": list(inputs), "outputs": list(outputs), "config": [], "state": [],
            "locales": {"en": {"name": name, "description": "The %s block" % name.lower(),
                               "inputs": [{"id": v["id"], "name": v["id"], "description": v["id"]} for v in inputs],
                               "outputs": [{"id": v["id"], "name": v["id"], "description": v["id"]} for v in outputs]}}}


BLOCKS = [(descriptor("Level", outputs=[NUMBER_OUT]), 'output::set("o", 5)\n'),
          (descriptor("Pump", inputs=[NUMBER_IN]), 'x = input::value()\n')]

READY = "return !!document.querySelector('#drawflow .drawflow') && document.querySelectorAll('.logic-tabstrip [role=\"tab\"]').length > 0"
NODES = "return [...document.querySelectorAll('#drawflow .drawflow-node')].map((e) => e.querySelector('.block-view-header')?.textContent.trim() ?? '')"
NODE_IDS = "return [...document.querySelectorAll('#drawflow .drawflow-node')].map((e) => e.id.slice(5))"
CONNECTIONS = "return document.querySelectorAll('#drawflow svg.connection').length"
TABS = "return [...document.querySelectorAll('.logic-tabstrip [role=\"tab\"]')].map((e) => e.textContent.trim())"
# The centre of the first element the selector finds, in viewport pixels.
CENTRE = """
const r = document.querySelector(arguments[0]).getBoundingClientRect();
return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
"""
NODE_ID = """
const n = [...document.querySelectorAll('#drawflow .drawflow-node')]
  .find((e) => e.querySelector('.block-view-header')?.textContent.trim() === arguments[0]);
return n ? n.id.slice(5) : null;
"""


def pointer(d, *steps):
    """Moves and presses the mouse as a user: ("move", x, y), ("down",), ("up",)."""
    actions = []
    for s in steps:
        if s[0] == "move":
            actions.append({"type": "pointerMove", "x": s[1], "y": s[2], "origin": "viewport", "duration": 100})
        elif s[0] == "down":
            actions.append({"type": "pointerDown", "button": 0})
        else:
            actions.append({"type": "pointerUp", "button": 0})
    d.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                          "actions": actions}]})
    d.s("DELETE", "/actions")


def main(exe, hub_exe, shots):
    blocks = tempfile.mkdtemp(prefix="halvane-e2e-blocks-")
    hub = FakeHubProcess(hub_exe, files={"lists.json": LISTS, "ws.json": WS}, users=["admin:secret"])

    def checks(d, c):
        def call(name, args=None):
            return d.async_script(BUS_CALL, name, args or {}) or {}

        def core():
            r = call("logic_get_linked_blocks")
            return json.loads(r["value"]) if r.get("ok") else {"blocks": [], "links": []}

        def sign_in():
            r = call("hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
            c.check("signed in to the hub", r == {"ok": True, "value": None}, r)

        def open_page():
            d.s("POST", "/url", {"url": PAGE})
            return wait_for(lambda: d.script(READY), 20)

        def shoot(name):
            c.check("screenshot " + name, screenshot(d, os.path.join(shots, "logic_%s.png" % name)))

        def shoot_library(name):
            # the user's blocks, the first one previewed
            click(d, "css selector", '[data-testid="add-block"]')
            wait_for(lambda: d.script("return !!document.getElementById('block-search-list')"), 10)
            click(d, "css selector", '[data-testid="block-search-user"]')
            d.script("document.querySelector('.block-search-row')?.dispatchEvent(new MouseEvent('mouseenter'))")
            wait_for(lambda: d.script("return !!document.querySelector('.block-search-preview .block-outline')"), 10)
            shoot(name)

        def place(name, x, y):
            click(d, "css selector", '[data-testid="add-block"]')
            wait_for(lambda: d.script("return !!document.getElementById('block-search-list')"), 10)
            click(d, "css selector", '[data-testid="block-search-user"]')
            row = wait_for(lambda: d.script(
                "return [...document.querySelectorAll('.block-search-row')].some((r) => r.textContent.includes(arguments[0]))", name), 10)
            c.check("the library lists the user's block %s" % name, row)
            d.script("[...document.querySelectorAll('.block-search-row')].find((r) => r.textContent.includes(arguments[0])).click()", name)
            wait_for(lambda: d.script("return !document.getElementById('block-search-list')"), 10)
            pointer(d, ("move", x - 40, y - 40), ("move", x, y), ("down",), ("up",))
            return wait_for(lambda: name in (d.script(NODES) or []), 10)

        c.check("the studio starts", start_session(d, exe))
        sign_in()
        r = call("settings_update_blocks_dir", {"dir": blocks})
        c.check("the blocks directory is set", r.get("ok"), r)
        for desc, code in BLOCKS:
            r = call("save_block", {"provider": "acme", "version": 1, "descriptor": desc, "code": code})
            c.check("block type %s is saved" % desc["name"], r == {"ok": True, "value": None}, r)

        c.check("the logic page opens", open_page())
        c.check("the core's first room is the current tab", wait_for(lambda: d.script(
            "return document.querySelector('.logic-tabstrip [aria-selected=\"true\"]')?.textContent.trim()") == "Group #0", 10),
            d.script(TABS))
        click(d, "css selector", '[data-testid="groups"]')
        wait_for(lambda: d.script("return !!document.querySelector('.groups-row')"), 10)
        click(d, "css selector", '[data-testid="group-add"]')
        c.check("a room is added as a tab", wait_for(lambda: d.script(TABS) == ["Group #0", "Group #1"], 10), d.script(TABS))
        shoot("rooms_light")
        d.script("document.querySelector('[data-testid=\"rooms-dialog\"] .p-dialog-close-button').click()")
        wait_for(lambda: d.script("return !document.querySelector('[data-testid=\"rooms-dialog\"]')"), 10)

        box = d.script("const r = document.getElementById('drawflow').getBoundingClientRect(); return [r.left, r.top];")
        left, top = int(box[0]), int(box[1])
        c.check("the Level block is placed", place("Level", left + 120, top + 120), d.script(NODES))
        c.check("the Pump block is placed", place("Pump", left + 480, top + 200), d.script(NODES))
        held = core()
        c.check("the core holds both blocks", sorted(b["descriptor_id"]["name"] for b in held["blocks"]) == ["level", "pump"], held)
        rooms = json.loads(call("logic_get_rooms").get("value") or "[]")
        c.check("the first room lists both blocks", [len(r["blocks"]) for r in rooms] == [2, 0], rooms)

        level, pump = d.script(NODE_ID, "Level"), d.script(NODE_ID, "Pump")
        out = d.script(CENTRE, "#node-%s .output_1" % level)
        inp = d.script(CENTRE, "#node-%s .input_1" % pump)
        pointer(d, ("move", out[0], out[1]), ("down",), ("move", (out[0] + inp[0]) // 2, (out[1] + inp[1]) // 2),
                ("move", inp[0], inp[1]), ("up",))
        c.check("the link is drawn", wait_for(lambda: d.script(CONNECTIONS) == 1, 10))
        c.check("the core holds the link", wait_for(lambda: [(l["src"]["blockId"], l["dst"]["blockId"]) for l in core()["links"]]
                                                    == [(level, pump)], 10), core()["links"])

        header = d.script(CENTRE, "#node-%s .block-view-header" % level)
        pointer(d, ("move", header[0], header[1]), ("down",), ("up",))
        c.check("the properties panel shows the block", wait_for(lambda: d.script(
            "return !!document.querySelector('[data-testid=\"side-panel\"] #name')"), 10))
        # the name pasted into the field: one change
        d.script("const f = document.querySelector('[data-testid=\"side-panel\"] #name'); f.focus(); f.value = arguments[0];"
                 "f.dispatchEvent(new Event('input', { bubbles: true }))", "Boiler level")
        c.check("the core holds the block's new name", wait_for(lambda: any(
            b["name"] == "Boiler level" for b in core()["blocks"]), 10), core()["blocks"])
        c.check("the block shows its new name", wait_for(lambda: "Boiler level" in (d.script(NODES) or []), 10), d.script(NODES))
        shoot("page_light")

        shoot_library("library_light")
        d.script("document.querySelector('[data-testid=\"add-block-close\"]').click()")
        wait_for(lambda: d.script("return !document.getElementById('block-search-list')"), 10)

        click(d, "css selector", '[data-testid="undo"]')
        c.check("undo takes the rename back in the core", wait_for(lambda: all(
            b["name"] == "" for b in core()["blocks"]), 10), core()["blocks"])
        c.check("the page draws the block again as the core holds it", wait_for(
            lambda: sorted(d.script(NODES) or []) == ["Level", "Pump"], 10), d.script(NODES))
        c.check("the link stays", d.script(CONNECTIONS) == 1)

        r = call("settings_update_mode", {"mode": "Dark"})
        c.check("dark mode is chosen", r == {"ok": True, "value": None}, r)
        c.check("the page opens in dark mode", open_page() and wait_for(
            lambda: d.script("return document.documentElement.classList.contains('dark')") and len(d.script(NODES) or []) == 2, 10))
        header = d.script(CENTRE, "#node-%s .block-view-header" % pump)
        pointer(d, ("move", header[0], header[1]), ("down",), ("up",))
        wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"side-panel\"] #name')"), 10)
        shoot("page_dark")
        click(d, "css selector", '[data-testid="groups"]')
        wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"group-add\"]')"), 10)
        shoot("rooms_dark")
        d.script("document.querySelector('[data-testid=\"rooms-dialog\"] .p-dialog-close-button').click()")
        wait_for(lambda: d.script("return !document.querySelector('[data-testid=\"rooms-dialog\"]')"), 10)
        shoot_library("library_dark")

        d.end_session()
        c.check("the studio starts again", start_session(d, exe))
        sign_in()
        c.check("the logic page opens after the restart", open_page())
        c.check("the rooms are found again", wait_for(lambda: d.script(TABS) == ["Group #0", "Group #1"], 10), d.script(TABS))
        # by their ids: after a restart the core lists no saved user block types (see the issue note
        # of the logic page), so their views stay empty
        c.check("both blocks are found again", wait_for(lambda: sorted(d.script(NODE_IDS) or []) == sorted([level, pump]), 10),
                d.script(NODE_IDS))
        c.check("their link is found again", wait_for(lambda: d.script(CONNECTIONS) == 1, 10))
        d.end_session()

    return drive("halvane-e2e-logic-page-", checks, stop=[hub.stop], remove=[blocks])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
