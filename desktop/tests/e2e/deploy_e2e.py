#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process: the logic sync and deployment commands answer through the window's command bus. With no
hub signed in, the hub commands fail with "session not initialized" and the hub receives nothing;
a transaction id out of range is refused by the bus. Signed in, a configuration set by the
interface is deployed in the four steps and becomes the hub's active one (kept in its state
folder) only at the end, is pulled back after the studio's own was cleared, and a block whose
type the studio has not loaded stops the program step before anything is sent.

    deploy_e2e.py <halvane-studio executable> <fake-hub executable>
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logic_config_e2e import WS  # noqa: E402
from window_e2e import BUS_CALL, FakeHubProcess, drive, main_under_xvfb, start_session  # noqa: E402

NO_SESSION = {"kind": "other", "message": "session not initialized"}
HUB_CALLS = [
    ("logic_get", {}),
    ("logic_deploy_start", {}),
    ("logic_deploy_config", {"txId": 1}),
    ("logic_deploy_programs", {"txId": 1}),
    ("logic_deploy_end", {"txId": 1}),
]
ROOM = {"id": "room-1", "name": "Hall", "create_date": "2026-01-02T03:04:05Z",
        "blocks": [{"block_id": "b1", "pos_x": 10, "pos_y": -20}]}
GHOST = {"id": "b1", "descriptor_id": {"provider": "acme", "name": "ghost", "version": 2}, "group": "process",
         "name": "Ghost"}
MISSING = ('missing block descriptor: LogicBlockDescriptorId { provider: "acme", name: "ghost", version: 2 }')


def main(exe, hub_exe):
    hub = FakeHubProcess(hub_exe, files={"ws.json": WS}, users=["admin:secret"])
    logic_file = os.path.join(hub.state, "logic.json")

    def call(d, name, args):
        return d.async_script(BUS_CALL, name, args) or {}

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        for name, args in HUB_CALLS:
            got = call(d, name, args)
            c.check("%s without a session" % name, got == {"ok": False, "value": NO_SESSION}, got)
        got = call(d, "logic_get_full_config", {})
        c.check("the configuration without a hub",
                got == {"ok": False, "value": "logic:get_full_config called with no session"}, got)
        got = call(d, "logic_deploy_end", {"txId": 256})
        c.check("a transaction id over 255 is refused", got == {"ok": False, "value": (
            "invalid args `txId` for command `logic_deploy_end`: invalid value: integer `256`, expected u8")}, got)
        c.check("the hub received nothing", hub.requests() == [], hub.requests())

        got = call(d, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        c.check("sign-in to the hub connects", got == {"ok": True, "value": None}, got)

        got = call(d, "logic_set_full_config", {"config": json.dumps({"groups": [ROOM], "blocks": [], "links": []})})
        c.check("the interface sets a configuration", got == {"ok": True, "value": None}, got)
        got = call(d, "logic_set_full_config", {"config": "{}"})
        c.check("text that is no configuration is refused",
                not got.get("ok") and "missing field `groups`" in str(got.get("value")), got)
        shown = call(d, "logic_get_full_config", {})
        c.check("the stored configuration is the one set",
                shown == {"ok": True, "value": {"groups": [ROOM], "blocks": [], "links": []}}, shown)

        seen = len(hub.calls())
        tx = call(d, "logic_deploy_start", {})
        c.check("the hub opens a transaction", tx.get("ok") and isinstance(tx.get("value"), int), tx)
        for name in ("logic_deploy_config", "logic_deploy_programs"):
            got = call(d, name, {"txId": tx.get("value")})
            c.check("%s answers" % name, got == {"ok": True, "value": None}, got)
        c.check("nothing is active before the end", not os.path.exists(logic_file))
        got = call(d, "logic_deploy_end", {"txId": tx.get("value")})
        c.check("logic_deploy_end answers", got == {"ok": True, "value": None}, got)
        sent = [(m, p) for m, p, _ in hub.calls()[seen:]]
        c.check("the four steps reach the hub", sent == [
            ("POST", "/v1/config/deploy/start"), ("POST", "/v1/config/deploy/blocks"),
            ("POST", "/v1/config/deploy/end")], sent)
        active = hub.file("logic.json")
        c.check("the hub holds the deployed configuration", active["config"] == shown.get("value"), active)

        got = call(d, "logic_clear_configuration", {})
        c.check("the studio's configuration is cleared", got.get("ok"), got)
        got = call(d, "logic_get", {})
        c.check("logic_get pulls the hub's configuration", got == {"ok": True, "value": None}, got)
        again = call(d, "logic_get_full_config", {})
        c.check("the pulled configuration is the deployed one", again == shown, again)

        got = call(d, "logic_set_full_config",
                   {"config": json.dumps({"groups": [ROOM], "blocks": [GHOST], "links": []})})
        c.check("a block of an unknown type is stored", got == {"ok": True, "value": None}, got)
        seen = len(hub.calls())
        got = call(d, "logic_deploy_programs", {"txId": 1})
        c.check("the program step names the missing block type",
                got == {"ok": False, "value": {"kind": "other", "message": MISSING}}, got)
        c.check("and sends nothing", hub.calls()[seen:] == [])
        d.end_session()

    return drive("halvane-e2e-deploy-", checks, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
