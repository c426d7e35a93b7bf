#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process, through every text edited in place, as a person edits it: a real click on the text or
its field, then the keys at once with no pause. The hub's request log must hold exactly the
typed texts: a module's label, a register's name, a user's display name, a group's name, a
label's description and an operation mode's name. Screenshots of each open edit go into the
given folder.

    inplace_edits_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, click, drive, main_under_xvfb, screenshot,  # noqa: E402
                        start_session, wait_for)

MODULES = [
    {"i": "hub-1", "n": "Office hub", "up": 93000000, "ls": 1700000000, "t": 1, "fw": 0, "fwt": 0, "hw": 0, "pd": 0,
     "r": [{"i": 0, "v": 1}, {"i": 3, "v": 24100}], "c": []},
    {"i": "io-1", "n": "Boiler room", "up": 5000000, "ls": 1700000000, "t": 3, "fw": 0, "fwt": 0, "hw": 0, "pd": 0,
     "r": [{"i": 0, "v": 1}, {"i": 3, "v": 24000}, {"i": 100, "v": 0}], "c": []},
]
LISTS = {"modes": [{"i": 1, "n": "Home"}], "schedules": [], "timezones": [{"i": 3, "n": "Europe/Warsaw"}]}
IAM = {
    "users": [{"i": "admin", "n": "Administrator", "f": 0, "g": []}, {"i": "marta", "n": "Marta", "f": 0, "g": []}],
    "groups": [{"i": 1, "n": "Garage", "a": [], "d": []}],
    "roles": [],
    "labels": [{"i": "garage", "d": "Garage"}],
}
WS = [{"steps": [{"modules": True}]}]

LOST = "return !!document.querySelector('[data-testid=\"connection-lost\"]')"


def keys(d, text, enter=True):
    """The keys of `text` (and Enter) as one burst of key presses, with no pause between them."""
    strokes = []
    for ch in text + ("\ue007" if enter else ""):
        strokes += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": strokes}]})
    d.s("DELETE", "/actions")


def texts(value):
    """Every text inside a JSON value."""
    if isinstance(value, str):
        return [value]
    if isinstance(value, dict):
        return [t for v in value.values() for t in texts(v)]
    if isinstance(value, list):
        return [t for v in value for t in texts(v)]
    return []


def main(exe, hub_exe, shots):
    hub = FakeHubProcess(hub_exe, files={"modules.json": MODULES, "lists.json": LISTS, "iam.json": IAM, "ws.json": WS},
                         users=["admin:secret"])

    def call(d, name, args=None):
        return d.async_script(BUS_CALL, name, args or {}) or {}

    def shown(d, selector):
        return d.script("return !!document.querySelector(arguments[0])", selector)

    def keep_alive(d):
        # fake-hub announces only what changes, and the studio takes 20 s without a message as a
        # lost connection; a label written as it is makes the hub announce the module again.
        wait_for(lambda: d.script(LOST) is False, 15)
        call(d, "modules_update_label", {"id": "hub-1", "label": "Office hub"})

    def open_page(d, path, ready):
        keep_alive(d)
        d.s("POST", "/url", {"url": "halvane://localhost" + path})
        return wait_for(lambda: shown(d, ready), 20)

    def saved(method, path, typed):
        """The texts the hub received in the requests to `path`, once one of them holds `typed`."""
        def bodies():
            return [t for r in hub.requests(method, path) if r["body"] for t in texts(json.loads(r["body"]))]
        wait_for(lambda: typed in bodies(), 10)
        return bodies()

    def edit(d, c, name, target, typed, method, path, shot):
        """A click on `target` (a CSS selector), the keys of `typed` and Enter at once; the hub
        must receive exactly the typed text."""
        keep_alive(d)
        if not wait_for(lambda: shown(d, target), 10):
            c.check(name + ": the text to edit is there", False, target)
            return
        click(d, "css selector", target)
        keys(d, typed)
        got = saved(method, path, typed)
        c.check(name + ": the hub receives exactly the typed text", typed in got, got)
        c.check("screenshot " + shot, screenshot(d, os.path.join(shots, "inplace_%s.png" % shot)))

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        r = call(d, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        c.check("sign-in to the hub connects", r == {"ok": True, "value": None}, r)
        c.check("the announced modules are stored", wait_for(
            lambda: len((call(d, "modules_find_all").get("value") or [])) == len(MODULES), 10))

        # A module's label, on its page.
        c.check("the module page opens", open_page(d, "/modules/io-1", '[data-testid="module-page"][data-ready="true"]'))
        edit(d, c, "module label", '[data-testid="module-name"] .editable-value', "Boiler relays B1",
             "PATCH", "/v1/modules/io-1", "module")

        # A register's name, in the unlocked register table: a click into its field, the keys, and
        # a click on its save button.
        d.script("document.querySelector('[data-tab=\"values\"]').click()")
        wait_for(lambda: shown(d, '[data-testid="values-tab"]'), 10)
        click(d, "css selector", '[data-testid="register-lock"]')
        field = 'tr:has([data-register="3"]) .alias-input'
        if wait_for(lambda: shown(d, field), 10):
            click(d, "css selector", field)
            keys(d, "Supply voltage", enter=False)
            click(d, "css selector", 'tr:has([data-register="3"]) .alias-save')
            got = saved("PATCH", "/v1/modules/io-1", "Supply voltage")
            c.check("register name: the hub receives exactly the typed text", "Supply voltage" in got, got)
            c.check("screenshot register", screenshot(d, os.path.join(shots, "inplace_register.png")))
        else:
            c.check("register name: the field is there", False)

        # A user's display name, in the user's details.
        c.check("the users page opens", open_page(d, "/users", '[data-testid="users-table"] tbody tr'))
        click(d, "xpath", "//*[@data-testid='users-table']//tbody/tr[td[1][normalize-space()='marta']]//*[@data-testid='details']")
        edit(d, c, "display name", '[data-testid="details-display-name"] .editable-value', "Marta K.",
             "PATCH", "/v1/iam/users/marta", "user")
        c.check("the users page opens again", open_page(d, "/users", '[data-testid="users-table"] tbody tr'))

        # A group's name, in the group's details.
        d.script("document.querySelector('[data-section=\"groups\"]').click()")
        wait_for(lambda: shown(d, '[data-testid="groups-table"] tbody tr [data-testid="details"]'), 10)
        click(d, "css selector", '[data-testid="groups-table"] tbody tr [data-testid="details"]')
        edit(d, c, "group name", '[data-testid="group-name"] .editable-value', "Garage team",
             "PATCH", "/v1/iam/groups", "group")
        c.check("the users page opens again", open_page(d, "/users", '[data-testid="users-table"] tbody tr'))

        # A label's description, in the labels table.
        d.script("document.querySelector('[data-section=\"labels\"]').click()")
        edit(d, c, "label description", '[data-testid="labels-table"] tbody tr .editable-value', "Garage and carport",
             "PATCH", "/v1/iam/labels/garage", "label")

        # An operation mode's name, in its edit dialog.
        c.check("the logic configuration page opens", open_page(d, "/logic_configs", '[data-section="modes"]'))
        click(d, "css selector", '[data-section="modes"]')
        wait_for(lambda: shown(d, ".mode-edit"), 10)
        click(d, "css selector", ".mode-edit")
        edit(d, c, "mode name", '[data-testid="mode-edit"] .editable-value', "Holidays", "PATCH", "/v1/modes", "mode")
        d.end_session()

    return drive("halvane-e2e-inplace-", checks, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
