#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X against `fake-hub` processes,
inside a private network namespace of its own (`unshare -rn`, loopback only), so that a hub can
listen on 127.0.0.1:443 without touching the machine's ports: sign-in, the connection queries,
disconnect, reconnect, connect to the known hub (port 443), the saved hub after a restart of the
studio, a reconnect after the hub restarted and forgot its tokens, and cloud connect through a
second fake hub standing for the relay.

    connect_e2e.py <halvane-studio executable> <screenshot path>

Exits 77 (skipped) where a private network namespace cannot be made.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, drive, main_on_private_loopback, start_session,  # noqa: E402
                        use_relay, wait_for)
from window_e2e import screenshot as keep_screenshot  # noqa: E402

HUB_MODULE = {"t": "h", "v": {"i": "hub-1", "n": "Office hub", "up": 1, "ls": 2, "t": 1, "fw": 0, "fwt": 0,
                              "hw": 0, "pd": 0, "r": [{"i": 1, "v": 5}], "c": []}}
LISTEN = """
const done = arguments[arguments.length - 1];
window.__events = [];
Promise.all(['device', 'disconnected'].map((name) =>
  window.__HALVANE__.listen(name, (e) => window.__events.push(e.event))))
  .then(() => done(true), () => done(false));
"""
NOT_CONNECTED = {"ok": False, "value": "not connected to HHUB"}
NULL = {"ok": True, "value": None}


def header(request, name):
    for key, value in request["headers"].items():
        if key.lower() == name:
            return value
    return None


def inside(exe, screenshot):
    fake_hub = os.path.join(os.path.dirname(exe), "fake-hub")
    session_script = [{"steps": [{"json": HUB_MODULE}, {"silence": True}]}]
    hub = FakeHubProcess(fake_hub, 443, {"ws.json": session_script}, users=["admin:secret"])
    relay = FakeHubProcess(fake_hub, 0, {"ws.json": session_script}, issue="carol")
    config_dir = use_relay(exe, relay.port)
    known = {"address": "127.0.0.1", "alias": "127.0.0.1", "user": "admin", "id": "hub-1"}

    def call(d, name, args=None):
        return d.async_script(BUS_CALL, name, args or {})

    def events(d):
        return d.script("return window.__events")

    def checks(d, c):
        nonlocal hub
        start_session(d, exe)
        c.check("the page listens for device and disconnected", d.async_script(LISTEN) is True)
        r = call(d, "hhub_signin", {"host": "1.2.3", "port": 443, "username": "admin", "password": "secret"})
        c.check("a sign-in host that is not dotted IPv4 is refused",
                r == {"ok": False, "value": {"kind": "other", "message": "invalid IPv4 address"}}, r)
        r = call(d, "hhub_signin", {"host": "127.0.0.1", "port": 443, "username": "admin", "password": "wrong"})
        c.check("a wrong password answers the hub's problem 401",
                not r["ok"] and r["value"]["kind"] == "problem" and r["value"]["message"]["status"] == 401, r)
        r = call(d, "hhub_signin", {"host": "127.0.0.1", "port": 443, "username": "admin", "password": "secret"})
        c.check("sign-in connects", r == NULL, r)
        c.check("the hub's module reaches the page", wait_for(lambda: "device" in events(d), 10), events(d))
        r = call(d, "current_connection_info")
        c.check("current_connection_info names the hub by its label", r == {"ok": True, "value": "Office hub (127.0.0.1)"}, r)
        r = call(d, "current_hhub_id")
        c.check("current_hhub_id answers the signed-in hub",
                r == {"ok": True, "value": {"address": "", "alias": "", "user": "admin", "id": "hub-1"}}, r)
        r = call(d, "settings_get_hhubs")
        c.check("the hub is saved, on port 443 without a port", r == {"ok": True, "value": [known]}, r)
        signins = hub.requests("POST", "/v1/auth")
        c.check("the hub received the sign-in twice, without a token",
                len(signins) == 2 and json.loads(signins[1]["body"]) == {"username": "admin", "passwd": "secret"}
                and header(signins[1], "authorization") is None, signins)
        upgrades = hub.requests("GET", "/v1/ws")
        c.check("the WebSocket upgrade carried a bearer token and the client certificate",
                len(upgrades) == 1 and (header(upgrades[0], "authorization") or "").startswith("Bearer ")
                and "Halvane Studio development client" in (upgrades[0].get("client_subject") or ""), upgrades)

        c.check("disconnect answers null", call(d, "hhub_disconnect") == NULL)
        c.check("after disconnect no hub is connected", call(d, "current_connection_info") == NOT_CONNECTED)
        seen = len(hub.requests())
        r = call(d, "hhub_reconnect")
        c.check("reconnect after disconnect does not try", r == {"ok": True, "value": True} and len(hub.requests()) == seen, r)
        r = call(d, "hhub_connect", {"hhub": known})
        c.check("connect to the known hub dials port 443 with its stored tokens", r == NULL, r)
        c.check("after it the hub is connected again", call(d, "current_hhub_id")["ok"] is True)

        d.end_session()
        start_session(d, exe)
        c.check("after a restart the page listens again", d.async_script(LISTEN) is True)
        r = call(d, "settings_get_hhubs")
        c.check("after a restart the saved hub is listed", r == {"ok": True, "value": [known]}, r)
        r = call(d, "hhub_reconnect")
        c.check("after a restart reconnect has nothing to take up", r == {"ok": True, "value": True}, r)
        r = call(d, "hhub_connect", {"hhub": known})
        c.check("after a restart the known hub connects", r == NULL, r)
        wait_for(lambda: "device" in events(d), 10)

        # The hub restarts and forgets every token it gave out.
        hub.stop()
        c.check("the dropped connection reaches the page as disconnected",
                wait_for(lambda: "disconnected" in events(d), 30), events(d))
        hub = FakeHubProcess(fake_hub, 443, {"ws.json": session_script}, users=["admin:secret"])
        r = call(d, "hhub_reconnect")
        refused = r.get("value") or {}
        c.check("reconnect after the hub forgot its tokens fails with the hub's refusal of the refresh",
                r.get("ok") is False and refused.get("kind") == "problem"
                and (refused.get("message") or {}).get("status") == 401, r)

        pasted = "  %s\n" % relay.tokens()["cloud_token"]
        r = call(d, "hhub_cloud_connect", {"token": pasted})
        c.check("cloud connect with a pasted token connects through the relay", r == NULL, r)
        r = call(d, "current_connection_info")
        c.check("the connection info names the relay's host", r == {"ok": True, "value": "Office hub (127.0.0.1)"}, r)
        refreshes = relay.requests("GET", "/v1/auth/refresh")
        c.check("the relay renewed the pasted token, trimmed",
                len(refreshes) == 1 and header(refreshes[0], "authorization") == "Bearer " + pasted.strip(), refreshes)
        c.check("the relay got the WebSocket upgrade", len(relay.requests("GET", "/v1/ws")) == 1)

        c.check("a screenshot is kept", keep_screenshot(d, screenshot))

    # The hub is started again in the checks: stop the one running at the end.
    return drive("halvane-e2e-connect-", checks, stop=[lambda: hub.stop(), relay.stop], remove=[config_dir])


def main():
    return main_on_private_loopback(__doc__, inside)


if __name__ == "__main__":
    sys.exit(main())
