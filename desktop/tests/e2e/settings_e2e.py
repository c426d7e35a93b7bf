#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X: changes the font size on the
settings page, finds it stored, and after a restart of the studio finds the page and the shell
showing it. Also: payloads that are not objects reach the dispatch.

    settings_e2e.py <halvane-studio executable>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import BUS_CALL, SIGN_IN_READY, click, drive, main_under_xvfb, start_session, wait_for  # noqa: E402

SETTINGS_URL = "halvane://localhost/settings"


def choose(d, test_id, label):
    """Opens a select by its test id and clicks the option with that label, as a user would."""
    try:
        click(d, "css selector", '[data-testid="%s"]' % test_id)
        wait_for(lambda: d.script("return document.querySelectorAll('[role=\"option\"]').length > 0"), 5)
        click(d, "xpath", "//li[@role='option'][normalize-space()='%s']" % label)
        return True
    except RuntimeError as e:
        print(e)
        return False


def open_settings(d):
    d.s("POST", "/url", {"url": SETTINGS_URL})
    return wait_for(lambda: d.script(
        "const e = document.querySelector('[data-testid=\"data-dir\"]'); return !!e && e.textContent.length > 0"), 20)


def main(exe):

    def started(d):
        return start_session(d, exe) and wait_for(lambda: d.script(SIGN_IN_READY), 20)

    def checks(d, c):
        c.check("the studio starts on the sign-in page", started(d))
        # Payloads that are no object: a command without arguments ignores it, one with arguments
        # answers the missing key.
        r = d.async_script(BUS_CALL, "is_prod", [1, 2]) or {}
        c.check("is_prod answers whatever its payload", r == {"ok": True, "value": True}, r)
        r = d.async_script(BUS_CALL, "settings_update_lang", 5) or {}
        c.check("a payload that is no object misses the declared key", r == {
            "ok": False, "value": "invalid args `lang` for command `settings_update_lang`: "
                                  "command settings_update_lang missing required key lang"}, r)
        c.check("the settings page opens without a hub", open_settings(d))
        d.script("document.querySelector('[data-section=\"ui\"]').click()")
        wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"font-size\"]')"), 10)
        c.check("the font size is chosen on the page", choose(d, "font-size", "Large"))
        c.check("the new size applies at once", wait_for(
            lambda: d.script("return document.documentElement.style.fontSize") == "16px", 10))
        stored = wait_for(lambda: (d.async_script(BUS_CALL, "settings_get_font_size", {}) or {}).get("value") == "16px", 10)
        c.check("the core stored the font size", stored)
        d.end_session()

        c.check("after a restart the studio starts on the sign-in page", started(d))
        c.check("after a restart the settings page opens", open_settings(d))
        c.check("the shell applies the stored size", wait_for(
            lambda: d.script("return document.documentElement.style.fontSize") == "16px", 10))
        d.script("document.querySelector('[data-section=\"ui\"]').click()")
        shown = wait_for(lambda: d.script(
            "const e = document.querySelector('[data-testid=\"font-size\"]'); return e && e.textContent.trim()"), 10)
        c.check("the page shows the stored size", shown == "Large", shown)
        d.end_session()

    return drive("halvane-e2e-settings-", checks)


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
