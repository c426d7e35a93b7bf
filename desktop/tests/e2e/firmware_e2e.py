#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub --firmware` as a
second process (the hub and the firmware server double, both over mutual TLS): the firmware
commands through the window's command bus. The catalogue of a group is fetched and listed; the
update action compares two versions; an update without a session sends nothing; signed in, an
update raises four "progress" events and the hub receives exactly the bytes the firmware server
served; a file the server does not have ends the run with "no such firmware".

    firmware_e2e.py <halvane-studio executable> <fake-hub executable>
"""

import base64
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, drive, main_under_xvfb, start_session,  # noqa: E402
                        use_installation, wait_for)

IMAGE = bytes((i * 7 + 3) % 256 for i in range(70000))
CATALOGUE = [{"filename": "relay-1.2.3.bin", "rel_date": "2024-05-01T12:00:00+02:00", "component": 2,
              "version": 72623859790382856}]
FIRMWARE = {"catalogue": {"beta": CATALOGUE},
            "files": {"beta": {"relay-1.2.3.bin": base64.b64encode(IMAGE).decode().rstrip("=")}}}
NULL = {"ok": True, "value": None}
LISTEN = """
const done = arguments[arguments.length - 1];
window.__progress = [];
window.__HALVANE__.listen('progress', (e) => window.__progress.push(e.payload))
  .then(() => done(true), () => done(false));
"""


def main(exe, hub_exe):
    hub = FakeHubProcess(hub_exe, files={"firmware.json": FIRMWARE, "ws.json": [{"steps": [{"silence": True}]}]},
                         users=["admin:secret"], extra_args=["--firmware"])
    with open(os.path.join(hub.state, "firmware_port")) as f:
        firmware_port = int(f.read())
    config_dir = use_installation(exe, {"firmwareUrl": "https://127.0.0.1:%d" % firmware_port})

    def firmware_requests():
        with open(os.path.join(hub.state, "firmware_requests.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]

    def call(d, name, args=None):
        return d.async_script(BUS_CALL, name, args or {}) or {}

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        c.check("the page listens to progress", d.async_script(LISTEN) is True)
        r = call(d, "update_firmware", {"filename": "relay-1.2.3.bin", "group": "beta"})
        c.check("an update without a session is refused",
                r == {"ok": False, "value": {"kind": "other", "message": "session not initialized"}}, r)
        c.check("the firmware server received nothing", firmware_requests() == [], firmware_requests())

        r = call(d, "refresh_firmware", {"group": "beta"})
        c.check("the beta catalogue is fetched", r == NULL, r)
        r = call(d, "get_firmware_list")
        entry = (r.get("value") or [{}])[0]
        c.check("the catalogue is listed", r.get("ok") and len(r["value"]) == 1 and entry["filename"] == "relay-1.2.3.bin"
                and entry["version"] == "1.2.3" and entry["version_hash"] == "60708" and entry["component"] == 2
                # the page holds numbers as doubles: the packed version as near as one holds it
                and float(entry["ver_num"]) == float(72623859790382856) and entry["rel_date"].startswith("2024-05-01T"), r)
        r = call(d, "get_update_action", {"current": 72623859790382856, "update": 74872343805034496})
        c.check("1.2.3 to 1.10.0 is an upgrade", r == {"ok": True, "value": "Upgrade"}, r)
        seen = firmware_requests()
        c.check("the catalogue request came with the studio's client identity",
                [x["target"] for x in seen] == ["/api/v1/info/beta"]
                and "Halvane Studio development client" in (seen[0].get("client_subject") or ""), seen)

        r = call(d, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        c.check("sign-in to the hub connects", r == NULL, r)
        r = call(d, "update_firmware", {"filename": "relay-1.2.3.bin", "group": "beta"})
        c.check("the update succeeds", r == NULL, r)
        events = wait_for(lambda: (lambda e: e if len(e) >= 4 else None)(d.script("return window.__progress")), 5)
        c.check("four progress events, each the empty string", events == ["", "", "", ""], events)
        uploads = hub.requests("PUT", "/fw/upload")
        uploaded = base64.b64decode(json.loads(uploads[0]["body"])["fw"]) if uploads else None
        c.check("the hub received exactly the served bytes", uploaded == IMAGE, len(uploaded or b""))
        steps = [(x["method"], x["target"]) for x in hub.requests() if x["target"] in ("/fw/upload", "/fw/flash", "/reboot")]
        c.check("upload, flash, reboot in that order",
                steps == [("PUT", "/fw/upload"), ("POST", "/fw/flash"), ("POST", "/reboot")], steps)
        download = [x for x in firmware_requests() if x["target"] == "/api/v1/firmware"]
        c.check("the download asked for the file of the group",
                [json.loads(x["body"]) for x in download] == [{"fw": "relay-1.2.3.bin", "g": "beta"}], download)

        r = call(d, "update_firmware", {"filename": "other.bin", "group": "prod"})
        c.check("a file the server does not have",
                r == {"ok": False, "value": {"kind": "other", "message": "no such firmware"}}, r)
        events = d.script("return window.__progress")
        c.check("and no further event", len(events) == 4, events)
        d.end_session()

    return drive("halvane-e2e-firmware-", checks, stop=[hub.stop], remove=[config_dir])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
