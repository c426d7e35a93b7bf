#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process, through the users page as a user would: adds a user, puts them in a group, gives the
group an allow policy and generates a token for the user; the hub's kept state (iam.json) shows
each change, and the token the page shows is the one the hub generated. Screenshots of the page
and the token dialog, Light and Dark, go into the given folder.

    users_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, ELEMENT, FakeHubProcess, click, drive, main_under_xvfb, screenshot,  # noqa: E402
                        start_session, wait_for)

USERS_URL = "halvane://localhost/users"
IAM = {
    "users": [{"i": "admin", "n": "Administrator", "f": 0, "g": []}],
    "groups": [{"i": 1, "n": "Operators", "a": [], "d": []}],
    "roles": [{"i": "viewer", "r": [], "p": ["iam.groups.create", "modules.read"]}],
    "labels": [{"i": "floor1", "d": "First floor"}],
}


def main(exe, hub_exe, shots):
    # The hub pings every two seconds over its WebSocket, so the live connection stays up.
    hub = FakeHubProcess(hub_exe, files={"iam.json": IAM, "ws.json": [{"steps": [{"ping": True}, {"pause_ms": 2000}] * 150}]},
                         users=["admin:secret"])

    def shown(d, selector):
        return d.script("return !!document.querySelector(arguments[0])", selector)

    def test_id(name, inside=""):
        return '%s [data-testid="%s"]' % (inside, name) if inside else '[data-testid="%s"]' % name

    def press(d, name, inside=""):
        """Clicks the element with the test id, once it is there, as a user would."""
        if not wait_for(lambda: shown(d, test_id(name, inside)), 10):
            raise RuntimeError("no element " + test_id(name, inside))
        click(d, "css selector", test_id(name, inside))

    def type_into(d, selector, text):
        element = d.s("POST", "/element", {"using": "css selector", "value": selector})[ELEMENT]
        d.s("POST", "/element/%s/value" % element, {"text": text})

    def choose(d, name, label, inside=""):
        press(d, name, inside)
        wait_for(lambda: d.script("return document.querySelectorAll('[role=\"option\"]').length > 0"), 5)
        click(d, "xpath", "//li[@role='option'][normalize-space()='%s']" % label)

    def row_with(d, table, text):
        return d.script("""return [...document.querySelectorAll(`[data-testid="${arguments[0]}"] tbody tr`)]
                           .some((r) => r.querySelector('td').innerText.trim() === arguments[1])""", table, text)

    def in_row(table, text, name):
        # The row is found by the text of its first cell; XPath reaches the button inside it.
        return ("//*[@data-testid='%s']//tbody/tr[td[1][normalize-space()='%s']]//*[@data-testid='%s']"
                % (table, text, name))

    def dialog_gone(d, name):
        return wait_for(lambda: not shown(d, test_id(name)), 10)

    def kept():
        return hub.file("iam.json") if os.path.exists(os.path.join(hub.state, "iam.json")) else {}

    def set_dark(d, dark):
        d.script("document.documentElement.classList.toggle('dark', arguments[0])", dark)

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        r = d.async_script(BUS_CALL, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin",
                                                      "password": "secret"})
        c.check("sign-in to the hub connects", r == {"ok": True, "value": None}, r)
        d.s("POST", "/url", {"url": USERS_URL})
        c.check("the users page lists the hub's users", wait_for(lambda: row_with(d, "users-table", "admin"), 20))

        press(d, "add")
        wait_for(lambda: shown(d, "#new-username"), 10)
        type_into(d, "#new-username", "eve")
        type_into(d, "#new-display-name", "Eve Nowak")
        type_into(d, "#new-password", "secret-pass")
        press(d, "new-user-save")
        c.check("the new user is listed", dialog_gone(d, "new-user") and wait_for(lambda: row_with(d, "users-table", "eve"), 10))
        c.check("the hub keeps the new user", wait_for(lambda: {"i": "eve", "n": "Eve Nowak", "f": 0, "g": []}
                                                       in kept().get("users", []), 10), kept())

        click(d, "xpath", in_row("users-table", "eve", "details"))
        press(d, "edit-groups", test_id("user-details"))
        choose(d, "group-choice", "Operators", test_id("user-details"))
        press(d, "group-add", test_id("user-details"))
        press(d, "groups-save", test_id("user-details"))
        c.check("the membership is saved", wait_for(lambda: shown(d, test_id("edit-groups")), 10))
        c.check("the hub keeps the user in the group", wait_for(
            lambda: any(u["i"] == "eve" and u["g"] == [1] for u in kept().get("users", [])), 10), kept())
        d.s("POST", "/actions", {"actions": [{"type": "key", "id": "k", "actions": [
            {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
        dialog_gone(d, "user-details")
        c.check("the groups cell names the group", wait_for(lambda: d.script(
            """return [...document.querySelectorAll('[data-testid="users-table"] tbody tr')]
               .some((r) => r.innerText.includes('eve') && r.querySelectorAll('td')[2].innerText.trim() === 'Operators')"""), 10))
        for scheme in ("light", "dark"):
            set_dark(d, scheme == "dark")
            c.check("a screenshot of the users (%s)" % scheme, screenshot(d, os.path.join(shots, "users-%s.png" % scheme)))
        set_dark(d, False)

        d.script("document.querySelector('[data-section=\"groups\"]').click()")
        c.check("the groups are listed", wait_for(lambda: row_with(d, "groups-table", "Operators"), 10))
        click(d, "xpath", in_row("groups-table", "Operators", "details"))
        press(d, "edit-policies", test_id("group-details"))
        choose(d, "policy-type", "Allow", test_id("group-details"))
        choose(d, "policy-role", "viewer", test_id("group-details"))
        press(d, "policy-limit", test_id("group-details"))
        choose(d, "policy-label", "floor1", test_id("group-details"))
        press(d, "policy-add", test_id("group-details"))
        c.check("a screenshot of the policy editor", screenshot(d, os.path.join(shots, "users-group.png")))
        press(d, "policies-save", test_id("group-details"))
        c.check("the policies are saved", wait_for(lambda: shown(d, test_id("edit-policies")), 10))
        c.check("the hub keeps the group's allow policy", wait_for(
            lambda: kept().get("groups") == [{"i": 1, "n": "Operators", "a": [{"r": "viewer", "l": ["floor1"]}], "d": []}],
            10), kept())
        d.s("POST", "/actions", {"actions": [{"type": "key", "id": "k", "actions": [
            {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
        dialog_gone(d, "group-details")

        d.script("document.querySelector('[data-section=\"users\"]').click()")
        wait_for(lambda: row_with(d, "users-table", "eve"), 10)
        click(d, "xpath", in_row("users-table", "eve", "token"))
        press(d, "generate", test_id("token-dialog"))
        c.check("the token is shown", wait_for(lambda: shown(d, test_id("token-text")), 10))
        token = d.script("return document.querySelector('[data-testid=\"token-text\"]').value")
        generated = kept().get("generated", [])
        c.check("the page shows the token the hub generated for the user",
                generated and generated[-1] == {"u": "eve", "t": token}, (token, generated))
        c.check("the token is drawn as a QR code", d.script(
            "const s = document.querySelector('[data-testid=\"token-qr\"]'); return !!s && s.querySelectorAll('path').length > 3"))
        for scheme in ("light", "dark"):
            set_dark(d, scheme == "dark")
            c.check("a screenshot of the token (%s)" % scheme, screenshot(d, os.path.join(shots, "users-token-%s.png" % scheme)))
        set_dark(d, False)
        press(d, "copy", test_id("token-dialog"))
        c.check("the copy sends no notice", not shown(d, ".p-toast-message"))
        d.end_session()

    return drive("halvane-e2e-users-", checks, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
