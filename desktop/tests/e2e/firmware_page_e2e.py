#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub --firmware` as a
second process (the hub and the firmware server double), through the firmware page as a user
would: the stable catalogue is listed; the hub's firmware opens the update dialog with the hub and
its upgrade; Update asks for confirmation, Proceed runs the update, and the four steps the core
reports complete the five steps of the view; the hub receives the served file. Screenshots of the
page, the confirmation and the finished update, Light and Dark, go into the folder.

    firmware_page_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import base64
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, PRESS, drive, main_under_xvfb,  # noqa: E402
                        screenshots_light_and_dark, start_session, use_installation, wait_for)

IMAGE = bytes((i * 11 + 5) % 256 for i in range(50000))
V100 = 1 << 56
V123 = 72623859790382856
CATALOGUE = [{"filename": "hub-1.2.3.bin", "rel_date": "2024-05-01T12:00:00Z", "component": 1, "version": V123},
             {"filename": "relay-1.0.0.bin", "rel_date": "2024-03-01T08:30:00Z", "component": 2, "version": V100}]
FIRMWARE = {"catalogue": {"prod": CATALOGUE},
            "files": {"prod": {"hub-1.2.3.bin": base64.b64encode(IMAGE).decode().rstrip("=")}}}
HUB = {"i": "hub-1", "n": "Office hub", "up": 1, "ls": 1700000000, "t": 1, "fw": V100, "fwt": 0, "hw": 0, "pd": 0,
       "r": [], "c": []}
FW_URL = "halvane://localhost/fw"

READY = "return !!document.querySelector('[data-testid=\"fw-page\"][data-ready=\"true\"]')"
FILES = "return [...document.querySelectorAll('[data-testid=\"fw-entry\"]')].map((e) => e.dataset.file)"
STATES = "return [...document.querySelectorAll('[data-testid=\"upgrade-step\"]')].map((e) => e.dataset.state)"


def main(exe, hub_exe, shots):
    # The hub announces itself, then pings every two seconds so the live connection stays up.
    ws = [{"steps": [{"json": {"t": "h", "v": HUB}}] + [{"ping": True}, {"pause_ms": 2000}] * 150}]
    hub = FakeHubProcess(hub_exe, files={"firmware.json": FIRMWARE, "ws.json": ws}, users=["admin:secret"],
                         extra_args=["--firmware"])
    with open(os.path.join(hub.state, "firmware_port")) as f:
        firmware_port = int(f.read())
    config_dir = use_installation(exe, {"firmwareUrl": "https://127.0.0.1:%d" % firmware_port})

    def shown(d, test_id):
        return d.script("return !!document.querySelector('[data-testid=\"%s\"]')" % test_id)

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        r = d.async_script(BUS_CALL, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin",
                                                      "password": "secret"})
        c.check("sign-in to the hub connects", r == {"ok": True, "value": None}, r)
        c.check("the hub is in the module list", wait_for(lambda: (d.async_script(BUS_CALL, "modules_find_all", {})
                                                                    .get("value") or []), 10))
        d.s("POST", "/url", {"url": FW_URL})
        c.check("the firmware page opens", wait_for(lambda: d.script(READY), 20))
        files = wait_for(lambda: d.script(FILES), 15)
        c.check("the stable catalogue is listed", files == ["hub-1.2.3.bin", "relay-1.0.0.bin"], files)
        screenshots_light_and_dark(d, c, shots, "firmware")

        d.script(PRESS, '[data-file="hub-1.2.3.bin"]')
        c.check("the update dialog lists the hub with an upgrade", wait_for(lambda: d.script(
            "const a = document.querySelector('[data-testid=\"upgrade-action\"]'); return a && a.dataset.action"), 15)
            == "Upgrade")
        d.script(PRESS, '[data-testid="upgrade-main"]')
        c.check("Update asks for confirmation first", wait_for(lambda: shown(d, "upgrade-warning"), 5))
        screenshots_light_and_dark(d, c, shots, "firmware-confirm")
        d.script(PRESS, '[data-testid="upgrade-main"]')
        done = wait_for(lambda: d.script(STATES) == ["Completed"] * 5, 30)
        c.check("the four reported steps complete all five steps", done, d.script(STATES))
        c.check("no failure is shown", not shown(d, "upgrade-failure"))
        screenshots_light_and_dark(d, c, shots, "firmware-updated")
        uploads = hub.requests("PUT", "/fw/upload")
        uploaded = base64.b64decode(json.loads(uploads[0]["body"])["fw"]) if uploads else None
        c.check("the hub received the served file", uploaded == IMAGE, len(uploaded or b""))
        steps = [x["target"] for x in hub.requests() if x["target"] in ("/fw/upload", "/fw/flash", "/reboot")]
        c.check("upload, flash, reboot in that order", steps == ["/fw/upload", "/fw/flash", "/reboot"], steps)
        d.end_session()

    return drive("halvane-e2e-firmware-page-", checks, stop=[hub.stop], remove=[config_dir])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
