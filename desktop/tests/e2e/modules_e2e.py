#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process: the module commands through the window's command bus. Without a session the hub
commands fail and the hub receives nothing; the definitions answer without a hub. Signed in, the
modules the hub announces over its WebSocket are found by the queries; a register write, a
configuration write, a label and a register name change reach the hub with their exact bodies,
the hub keeps them (modules.json) and its next announcement brings them back into the studio;
reboot, locate, telemetry and time zones answer as the hub does.

    modules_e2e.py <halvane-studio executable> <fake-hub executable>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import BUS_CALL, FakeHubProcess, drive, main_under_xvfb, start_session, wait_for  # noqa: E402

MODULES = [
    {"i": "hub-1", "n": "Office hub", "up": 1, "ls": 2, "t": 1, "fw": 0, "fwt": 0, "hw": 0, "pd": 0,
     "r": [{"i": 3, "v": 12}], "c": []},
    {"i": "io-1", "up": 5, "ls": 6, "t": 3, "fw": 0, "fwt": 0, "hw": 0, "pd": 0, "r": [{"i": 100, "v": 1}], "c": []},
]
LISTS = {"modes": [], "schedules": [], "timezones": [{"i": 3, "n": "Europe/Warsaw"}]}
NO_SESSION = {"ok": False, "value": {"kind": "other", "message": "session not initialized"}}
NULL = {"ok": True, "value": None}
HUB_CALLS = [
    ("modules_write_register", {"module": "io-1", "register": 100, "value": "0"}),
    ("modules_write_config", {"module": "io-1", "format": 9, "key": 20, "value": "1"}),
    ("modules_update_label", {"id": "io-1", "label": "Boiler room"}),
    ("modules_update_register_name", {"id": "io-1", "registerIndex": 100, "name": "Pump"}),
    ("modules_reboot", {"module": "io-1"}),
    ("modules_locate", {"id": "io-1"}),
    ("modules_get_cloud_telemetry", {}),
    ("modules_get_timezones", {}),
]


def main(exe, hub_exe):
    hub = FakeHubProcess(hub_exe, files={"modules.json": MODULES, "lists.json": LISTS,
                                         "ws.json": [{"steps": [{"modules": True}]}]}, users=["admin:secret"])

    def call(d, name, args=None):
        return d.async_script(BUS_CALL, name, args or {}) or {}

    def io_module(d):
        r = call(d, "modules_find", {"id": "io-1"})
        return r.get("value") if r.get("ok") else None

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        for name, args in HUB_CALLS:
            r = call(d, name, args)
            c.check("%s without a session" % name, r == NO_SESSION, r)
        c.check("the hub received nothing", hub.requests() == [], hub.requests())
        r = call(d, "modules_register_definition", {"kind": 3, "index": 107})
        c.check("the definition of the eighth relay answers without a hub",
                r.get("ok") and r["value"]["index"] == 107 and r["value"]["metadata"]["access_mode"] == [0, 1], r)
        r = call(d, "modules_definition", {"kind": 20})
        c.check("no definition for a generic extension", r == {"ok": False, "value": "No such module descriptor"}, r)
        r = call(d, "modules_get_types")
        c.check("five module types", r.get("ok") and [t["t"] for t in r["value"]] == [1, 2, 3, 4, 5], r)
        r = call(d, "modules_get_registers", {"module": 3})
        c.check("the I/O module's registers end with 107, 255, 254, 253",
                r.get("ok") and len(r["value"]) == 40 and r["value"][-4:] == [107, 255, 254, 253], r)

        r = call(d, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        c.check("sign-in to the hub connects", r == NULL, r)
        c.check("the announced modules are stored", wait_for(lambda: io_module(d) is not None, 10))
        r = call(d, "modules_find_all")
        c.check("modules_find_all lists both", r.get("ok") and sorted(m["id"] for m in r["value"]) == ["hub-1", "io-1"], r)
        r = call(d, "modules_find_by", {"nodeType": 1})
        c.check("modules_find_by finds the hub by its type",
                r.get("ok") and [m["label"] for m in r["value"]] == ["Office hub"], r)
        r = call(d, "modules_find", {"id": "nope"})
        c.check("an unknown module is no such device", r == {"ok": False, "value": "no such device"}, r)

        seen = len(hub.requests())
        expected = [NULL, NULL, {"ok": True, "value": 200}, NULL, NULL, {"ok": True, "value": 200}]
        for (name, args), answer in zip(HUB_CALLS, expected):
            r = call(d, name, args)
            c.check("%s answers" % name, r == answer, r)
        r = call(d, "modules_get_cloud_telemetry")
        c.check("the telemetry reads", r.get("ok") and r["value"]["local"]["cc"] == 1, r)
        r = call(d, "modules_get_timezones")
        c.check("the time zones read from the cache", r == {"ok": True, "value": [{"i": 3, "n": "Europe/Warsaw"}]}, r)
        sent = hub.calls()[seen:]
        c.check("the hub received the exact requests", sent == [
            ("PATCH", "/v1/modules/io-1/registers", {"i": 100, "v": 0}),
            ("PATCH", "/v1/modules/io-1/configs", {"k": 20, "v": 1}),
            ("PATCH", "/v1/modules/io-1", {"n": "Boiler room"}),
            ("PATCH", "/v1/modules/io-1", {"a": {"i": 100, "n": "Pump"}}),
            ("POST", "/v1/modules/io-1/reboot", None),
            ("POST", "/v1/locate/io-1", None),
            ("GET", "/v1/telemetry/tcp", None),
        ], sent)
        c.check("the changes come back with the hub's announcement", wait_for(
            lambda: (io_module(d) or {}).get("registers") == {"100": "0"}
            and (io_module(d) or {}).get("configs") == {"20": "1"}
            and (io_module(d) or {}).get("label") == "Boiler room"
            and (io_module(d) or {}).get("register_aliases") == {"100": "Pump"}, 10), io_module(d))
        kept = [m for m in hub.file("modules.json") if m["i"] == "io-1"][0]
        c.check("the hub keeps the module's new state",
                kept["r"] == [{"i": 100, "v": 0}] and kept["c"] == [{"k": 20, "v": 1}] and kept["n"] == "Boiler room"
                and kept["ra"] == [{"i": 100, "n": "Pump"}], kept)
        r = call(d, "modules_write_config", {"module": "io-1", "format": 6, "key": 1, "value": "256.1.1.1"})
        c.check("a bad address is refused before anything is sent",
                r == {"ok": False, "value": {"kind": "other", "message": "invalid IPv4 address syntax"}}, r)
        d.end_session()

    return drive("halvane-e2e-modules-", checks, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
