#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X: changes the font size on the
settings page, finds it stored, and after a restart of the studio finds the page and the shell
showing it.

    settings_e2e.py <halvane-studio executable>
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import BUS_CALL, Checks, _ready, rerun_under_xvfb, start_driver, stop_driver, wait_for  # noqa: E402

SETTINGS_URL = "halvane://localhost/settings"

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def click(d, using, value):
    element = d.s("POST", "/element", {"using": using, "value": value})[ELEMENT]
    d.s("POST", "/element/%s/click" % element, {})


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


def start_session(d, exe):
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": exe, "args": ["--automation"]}}}}
    d.session = d.call("POST", "/session", caps)["value"]["sessionId"]
    d.s("POST", "/timeouts", {"script": 15000, "pageLoad": 15000})
    wait_for(lambda: d.script("return document.readyState === 'complete' && !!document.getElementById('product-name')"), 20)


def open_settings(d):
    d.s("POST", "/url", {"url": SETTINGS_URL})
    return wait_for(lambda: d.script(
        "const e = document.querySelector('[data-testid=\"data-dir\"]'); return !!e && e.textContent.length > 0"), 20)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    rerun = rerun_under_xvfb()
    if rerun is not None:
        return rerun

    home, driver_proc, d = start_driver("halvane-e2e-settings-")
    c = Checks()
    try:
        if not wait_for(lambda: _ready(d), 20):
            print("WebKitWebDriver did not start")
            return 1
        start_session(d, exe)
        c.check("the settings page opens without a hub", open_settings(d))
        d.script("document.querySelector('[data-section=\"ui\"]').click()")
        wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"font-size\"]')"), 10)
        c.check("the font size is chosen on the page", choose(d, "font-size", "Large"))
        c.check("the new size applies at once", wait_for(
            lambda: d.script("return document.documentElement.style.fontSize") == "16px", 10))
        stored = wait_for(lambda: (d.async_script(BUS_CALL, "settings_get_font_size", {}) or {}).get("value") == "16px", 10)
        c.check("the core stored the font size", stored)
        d.s("DELETE", "")

        start_session(d, exe)
        c.check("after a restart the settings page opens", open_settings(d))
        c.check("the shell applies the stored size", wait_for(
            lambda: d.script("return document.documentElement.style.fontSize") == "16px", 10))
        d.script("document.querySelector('[data-section=\"ui\"]').click()")
        shown = wait_for(lambda: d.script(
            "const e = document.querySelector('[data-testid=\"font-size\"]'); return e && e.textContent.trim()"), 10)
        c.check("the page shows the stored size", shown == "Large", shown)
        d.s("DELETE", "")
    finally:
        stop_driver(driver_proc)
        shutil.rmtree(home, ignore_errors=True)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 0 if c.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
