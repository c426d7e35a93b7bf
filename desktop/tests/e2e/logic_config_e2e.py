#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process: the operation-mode and schedule commands answer through the window's command bus. With
no hub signed in, every one of them fails with "session not initialized" and the hub receives
nothing; an argument out of range is refused by the bus.

    logic_config_e2e.py <halvane-studio executable> <fake-hub executable>
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import BUS_CALL, drive, rerun_under_xvfb, start_session, wait_for  # noqa: E402

LISTS = {"modes": [{"i": 1, "n": "Home"}], "schedules": [], "timezones": [{"i": 3, "n": "Europe/Warsaw"}]}
NO_SESSION = {"kind": "other", "message": "session not initialized"}
CALLS = [
    ("logic_config_get_modes", {}),
    ("logic_config_add_mode", {"name": "Away"}),
    ("logic_config_update_mode_name", {"id": 1, "name": "Hall"}),
    ("logic_config_delete_mode", {"id": 1}),
    ("logic_config_get_schedules", {}),
    ("logic_config_add_schedule", {"scheduleType": 1, "name": "Lights", "value": 0}),
    ("logic_config_update_schedule", {"schedule": {"i": 1, "t": 1, "n": "Lights", "v": 1, "m": [], "e": []}}),
    ("logic_config_delete_schedule", {"id": 1}),
]


def start_fake_hub(exe, state):
    """fake-hub on a free port with its lists; the process once it has written its port."""
    with open(os.path.join(state, "lists.json"), "w") as f:
        json.dump(LISTS, f)
    proc = subprocess.Popen([exe, "--port", "0", "--state", state], stdout=subprocess.DEVNULL)
    if not wait_for(lambda: os.path.exists(os.path.join(state, "port")), 10):
        proc.kill()
        raise RuntimeError("fake-hub did not start")
    return proc


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    exe, hub_exe = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rerun = rerun_under_xvfb()
    if rerun is not None:
        return rerun
    state = tempfile.mkdtemp(prefix="halvane-e2e-hub-")
    hub = start_fake_hub(hub_exe, state)

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        for name, args in CALLS:
            got = d.async_script(BUS_CALL, name, args) or {}
            c.check("%s without a session" % name, got == {"ok": False, "value": NO_SESSION}, got)
        got = d.async_script(BUS_CALL, "logic_config_delete_mode", {"id": 256}) or {}
        c.check("an id over 255 is refused", got == {"ok": False, "value": (
            "invalid args `id` for command `logic_config_delete_mode`: invalid value: integer `256`, expected u8")}, got)
        with open(os.path.join(state, "requests.jsonl")) as f:
            received = f.read()
        c.check("the hub received nothing", received == "", received)
        with open(os.path.join(state, "lists.json")) as f:
            c.check("the hub's lists are unchanged", json.load(f) == LISTS)
        d.end_session()

    try:
        return drive("halvane-e2e-logic-config-", checks)
    finally:
        hub.terminate()
        hub.wait(timeout=10)
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
