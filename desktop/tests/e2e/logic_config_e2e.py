#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process: the operation-mode and schedule commands answer through the window's command bus. With
no hub signed in, every one of them fails with "session not initialized" and the hub receives
nothing; an argument out of range is refused by the bus. Signed in to the hub, the connect fills
the three lists, every command changes the hub's lists (kept in its state folder) and the next
read sees the change; the hub's log shows each request.

    logic_config_e2e.py <halvane-studio executable> <fake-hub executable>
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import BUS_CALL, FakeHubProcess, drive, main_under_xvfb, start_session  # noqa: E402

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


# The hub announces itself over the live connection and then stays quiet.
WS = [{"steps": [{"json": {"t": "h", "v": {"i": "hub-1", "n": "Office hub", "up": 1, "ls": 2, "t": 1, "fw": 0,
                                           "fwt": 0, "hw": 0, "pd": 0, "r": [], "c": []}}},
                 {"silence": True}]}]
SCHEDULE = {"i": 1, "t": 1, "n": "Lights", "v": 1, "m": [2], "e": [{"m": 2, "st": 3600, "et": 7200, "a": False,
                                                                     "t": 1, "v": 1}]}
# Signed in: each command, its answer, and the requests it makes the hub receive.
SIGNED_IN = [
    ("logic_config_get_modes", {}, [{"i": 1, "n": "Home"}], []),
    ("logic_config_add_mode", {"name": "Away"}, None, [("PUT", "/v1/modes", {"n": "Away"}), ("GET", "/v1/modes", None)]),
    ("logic_config_update_mode_name", {"id": 2, "name": "Holiday"}, None,
     [("PATCH", "/v1/modes", {"i": 2, "n": "Holiday"}), ("GET", "/v1/modes", None)]),
    ("logic_config_delete_mode", {"id": 1}, None, [("DELETE", "/v1/modes", {"i": 1}), ("GET", "/v1/modes", None)]),
    ("logic_config_get_modes", {}, [{"i": 2, "n": "Holiday"}], []),
    ("logic_config_get_schedules", {}, [], []),
    ("logic_config_add_schedule", {"scheduleType": 1, "name": "Lights", "value": 0}, None,
     [("PUT", "/v1/schedules", {"t": 1, "n": "Lights", "v": 0}), ("GET", "/v1/schedules", None)]),
    ("logic_config_update_schedule", {"schedule": SCHEDULE}, None,
     [("PATCH", "/v1/schedules", SCHEDULE), ("GET", "/v1/schedules", None)]),
    ("logic_config_get_schedules", {}, [SCHEDULE], []),
    ("logic_config_delete_schedule", {"id": 1}, None,
     [("DELETE", "/v1/schedules", {"i": 1}), ("GET", "/v1/schedules", None)]),
    ("logic_config_get_schedules", {}, [], []),
]


def main(exe, hub_exe):
    hub = FakeHubProcess(hub_exe, files={"lists.json": LISTS, "ws.json": WS}, users=["admin:secret"])

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        for name, args in CALLS:
            got = d.async_script(BUS_CALL, name, args) or {}
            c.check("%s without a session" % name, got == {"ok": False, "value": NO_SESSION}, got)
        got = d.async_script(BUS_CALL, "logic_config_delete_mode", {"id": 256}) or {}
        c.check("an id over 255 is refused", got == {"ok": False, "value": (
            "invalid args `id` for command `logic_config_delete_mode`: invalid value: integer `256`, expected u8")}, got)
        c.check("the hub received nothing", hub.requests() == [], hub.requests())
        c.check("the hub's lists are unchanged", hub.file("lists.json") == LISTS)

        got = d.async_script(BUS_CALL, "hhub_signin",
                             {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"}) or {}
        c.check("sign-in to the hub connects", got == {"ok": True, "value": None}, got)
        filled = [r for r in hub.calls() if r[0] == "GET" and r[1] != "/v1/ws"]
        c.check("the connect fetched schedules, operation modes and time zones, in that order",
                filled == [("GET", "/v1/schedules", None), ("GET", "/v1/modes", None), ("GET", "/v1/timezones", None)],
                filled)
        for name, args, answer, sent in SIGNED_IN:
            seen = len(hub.requests())
            got = d.async_script(BUS_CALL, name, args) or {}
            c.check("%s %s answers" % (name, json.dumps(args)), got == {"ok": True, "value": answer}, got)
            got_sent = hub.calls()[seen:]
            c.check("%s %s sends" % (name, json.dumps(args)), got_sent == sent, got_sent)
        kept = hub.file("lists.json")
        c.check("the hub keeps the changed lists", kept["modes"] == [{"i": 2, "n": "Holiday"}] and kept["schedules"] == [],
                kept)
        d.end_session()

    return drive("halvane-e2e-logic-config-", checks, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
