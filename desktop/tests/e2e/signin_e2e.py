#!/usr/bin/env python3
"""Drives the sign-in page of the real studio executable with WebKitWebDriver under X, as a user
would, against `fake-hub` processes inside a private network namespace of its own (`unshare -rn`,
loopback only), so that the hub listens on 127.0.0.1:443, the port the page dials: a refused and
an accepted sign-in at a typed address, the saved environment offered and connected after a
restart of the studio, and a pasted token connected through a second fake hub standing for the
cloud relay. Keeps a screenshot of each state in the screenshot folder.

    signin_e2e.py <halvane-studio executable> <screenshot folder>

Exits 77 (skipped) where a private network namespace cannot be made.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from connect_e2e import HUB_MODULE  # noqa: E402
from window_e2e import (BUS_CALL, ELEMENT, SIGN_IN_READY, STILL, FakeHubProcess, click, drive,  # noqa: E402
                        main_on_private_loopback, screenshot, start_session, use_relay, wait_for)
MODULES_URL = "halvane://localhost/modules"
SIGN_IN_URL = "halvane://localhost/"


def css(d, selector):
    """The element the CSS selector finds."""
    return d.s("POST", "/element", {"using": "css selector", "value": selector})[ELEMENT]


def type_into(d, selector, text):
    """Empties the field, then types the text into it key by key, as a user would: once no dialog
    is still growing into its place."""
    wait_for(lambda: d.script(STILL), 10)
    d.script("const e = document.querySelector(arguments[0]); e.value = '';"
             "e.dispatchEvent(new Event('input', { bubbles: true }))", selector)
    d.s("POST", "/element/%s/value" % css(d, selector), {"text": text})


def paste_into(d, selector, text):
    """Puts the text into the field at once, as pasting does."""
    d.script("const e = document.querySelector(arguments[0]); e.focus(); e.value = arguments[1];"
             "e.dispatchEvent(new Event('input', { bubbles: true }))", selector, text)


def text_of(d, selector):
    return d.script("const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null", selector)


def visible(d, selector):
    return d.script("const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0",
                    selector)


def notices(d):
    return d.script("return Array.from(document.querySelectorAll('.p-toast-message'), (e) => e.innerText)")


def options(d):
    """Opens the environment selector and gives the labels it offers (the list stays open)."""
    click(d, "css selector", '[data-testid="environment"] .p-select-dropdown')
    wait_for(lambda: d.script("return !!document.querySelector('.p-select-list')"), 5)
    return d.script("return Array.from(document.querySelectorAll('.p-select-option'), (e) => e.innerText.trim())")


def list_closed(d):
    """Waits until the selector's list has gone, fading out included."""
    return wait_for(lambda: d.script("return !document.querySelector('.p-select-overlay')"), 5)


def at(d, url):
    return wait_for(lambda: d.s("GET", "/url") == url, 20)


def inside(exe, shots):
    fake_hub = os.path.join(os.path.dirname(exe), "fake-hub")
    session_script = [{"steps": [{"json": HUB_MODULE}, {"silence": True}]}]
    hub = FakeHubProcess(fake_hub, 443, {"ws.json": session_script}, users=["admin:secret"])
    relay = FakeHubProcess(fake_hub, 0, {"ws.json": session_script}, issue="carol")
    config_dir = use_relay(exe, relay.port)

    def shot(d, c, name):
        c.check("a screenshot of " + name + " is kept", screenshot(d, os.path.join(shots, "signin_%s.png" % name)))

    def call(d, name, args=None):
        return d.async_script(BUS_CALL, name, args or {})

    def start(d):
        return start_session(d, exe) and wait_for(lambda: d.script(SIGN_IN_READY), 20)

    def checks(d, c):
        c.check("the studio starts on the sign-in page", start(d))
        c.check("the card names the product and the version", text_of(d, "#product-name") == "Halvane Studio"
                and text_of(d, '[data-testid="version"]') == "Version 0.5.5", text_of(d, '[data-testid="version"]'))
        c.check("a fresh studio offers no environment", options(d) == [])
        # A click beside the list closes it, once the list has grown into place and listens for one.
        click(d, "css selector", "#product-name")
        list_closed(d)
        shot(d, c, "start_light")
        # The page keeps its own dark look in either appearance.
        c.check("the appearance becomes Dark", call(d, "settings_update_mode", {"mode": "Dark"})["ok"])
        d.s("POST", "/url", {"url": SIGN_IN_URL})
        c.check("the page starts again in Dark", wait_for(lambda: d.script(SIGN_IN_READY), 20))
        shot(d, c, "start_dark")
        call(d, "settings_update_mode", {"mode": "Light"})

        # A typed address has no stored tokens: the sign-in dialog. Typing opens the list; Escape
        # closes it.
        type_into(d, "#environment", "127.0.0.1\ue00c")
        list_closed(d)
        click(d, "css selector", '[data-testid="connect-local"]')
        c.check("a typed address opens the sign-in dialog",
                wait_for(lambda: visible(d, '[data-testid="signin-dialog"]'), 10))
        c.check("the dialog puts the focus into the user name",
                wait_for(lambda: d.script("return document.activeElement.id") == "login-username", 5))
        shot(d, c, "dialog")

        type_into(d, "#login-username", "admin")
        type_into(d, "#login-password", "wrong")
        click(d, "css selector", '[data-testid="login-submit"]')
        shown = wait_for(lambda: notices(d), 20) or []
        c.check("a wrong password shows the hub's problem in its texts",
                len(shown) == 1 and "Authentication" in shown[0] and "Unauthorized" in shown[0], shown)
        c.check("the dialog stays open", visible(d, '[data-testid="signin-dialog"]'))
        signins = hub.requests("POST", "/v1/auth")
        c.check("the hub on port 443 received the sign-in as typed",
                len(signins) == 1 and json.loads(signins[0]["body"]) == {"username": "admin", "passwd": "wrong"},
                signins)
        shot(d, c, "refused")

        type_into(d, "#login-password", "secret\ue007")
        c.check("the right password signs in and lands on the modules page", at(d, MODULES_URL), d.s("GET", "/url"))
        r = call(d, "current_connection_info")
        c.check("the hub is connected", r == {"ok": True, "value": "Office hub (127.0.0.1)"}, r)

        d.end_session()
        c.check("after a restart the studio starts on the sign-in page", start(d))
        offered = options(d)
        c.check("after a restart the saved environment is offered", offered == ["127.0.0.1 (admin)"], offered)
        shot(d, c, "saved")
        # The open list's first option, chosen with the keyboard.
        d.s("POST", "/element/%s/value" % css(d, "#environment"), {"text": "\ue015\ue007"})
        chosen = d.script("return document.getElementById('environment').value")
        c.check("the saved environment is chosen", chosen == "127.0.0.1 (admin)", chosen)
        list_closed(d)
        click(d, "css selector", '[data-testid="connect-local"]')
        c.check("the saved environment connects with its stored tokens", at(d, MODULES_URL), d.s("GET", "/url"))
        c.check("without another sign-in", len(hub.requests("POST", "/v1/auth")) == 2, hub.requests("POST", "/v1/auth"))
        c.check("the hub got a second WebSocket upgrade", len(hub.requests("GET", "/v1/ws")) == 2)

        # Signed out, the page connects through the relay with a pasted token.
        call(d, "hhub_disconnect")
        d.s("POST", "/url", {"url": SIGN_IN_URL})
        c.check("the sign-in page opens again", wait_for(lambda: d.script(SIGN_IN_READY), 20))
        click(d, "css selector", '[data-testid="connect-cloud"]')
        c.check("without a choice the token dialog opens",
                wait_for(lambda: visible(d, '[data-testid="token-dialog"]'), 10))
        type_into(d, '[data-testid="token-text"]', "not a token")
        click(d, "css selector", '[data-testid="token-connect"]')
        c.check("a token that is none is refused in the error dialog", wait_for(
            lambda: text_of(d, ".p-confirmdialog .dialog-message") == "invalid token", 20),
            text_of(d, ".p-confirmdialog .dialog-message"))
        c.check("the error dialog is headed Login failed", text_of(d, ".p-confirmdialog .dialog-header") == "Login failed")
        shot(d, c, "token_refused")
        click(d, "xpath", "//div[contains(@class,'p-confirmdialog')]//button[normalize-space()='Close']")
        pasted = "  %s\n" % relay.tokens()["cloud_token"]
        paste_into(d, '[data-testid="token-text"]', pasted)
        shot(d, c, "token")
        click(d, "css selector", '[data-testid="token-connect"]')
        c.check("a pasted token connects through the relay", at(d, MODULES_URL), d.s("GET", "/url"))
        refreshes = relay.requests("GET", "/v1/auth/refresh")
        c.check("the relay renewed the pasted token, trimmed", len(refreshes) == 1 and any(
            k.lower() == "authorization" and v == "Bearer " + pasted.strip() for k, v in refreshes[0]["headers"].items()),
            refreshes)

    return drive("halvane-e2e-signin-", checks, stop=[hub.stop, relay.stop], remove=[config_dir])


def main():
    return main_on_private_loopback(__doc__, inside)


if __name__ == "__main__":
    sys.exit(main())
