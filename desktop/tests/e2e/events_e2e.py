#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process: hub events as incidents, in Polish (LANGUAGE=pl) from the dictionaries of the block
library's events directory (English, Polish and a German file the schema refuses). Without a
session the event list fails. Signed in, `events_get_all` lists the hub's stored events with a
damaged one skipped; after a new connection the events the hub pushes over its WebSocket reach the
window as "incident" events in order, and the event list holds each of them once, though the hub
stores them too. Leaves events.png.

    events_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, drive, main_under_xvfb, screenshot, start_session,  # noqa: E402
                        wait_for)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../testing/fixtures/events")
HUB = {"i": "hub-1", "n": "Boiler room", "up": 1, "ls": 2, "t": 1, "fw": 0, "fwt": 0, "hw": 0, "pd": 0, "r": [], "c": []}
HEAT = {"t": 1700000000, "k": {"s": 0, "g": 1, "c": 2}, "c": 4, "m": "hub-1", "d": [{"n": 1, "v": "215"}]}
LOST = {"t": 1700000060, "k": {"s": 1, "g": 1, "c": 1}, "c": 1, "m": "io-9"}
DAMAGED = {"t": "soon", "k": {"s": 0, "g": 1, "c": 1}, "c": 1, "m": "x"}
HEAT_PL = {"date": "2023-11-14T22:13:20Z", "severity": "error", "module": "Boiler room",
           "description": "Zbyt wysoka temperatura modułu", "counter": 4,
           "data": [{"title": "Temperatura", "description": "Zmierzona temperatura w dziesiątych częściach stopnia",
                     "value": 215}]}
LOST_PL = {"date": "2023-11-14T22:14:20Z", "severity": "warn", "module": "io-9",
           "description": "Moduł utracił połączenie z hubem", "counter": 1}
NO_SESSION = {"ok": False, "value": {"kind": "other", "message": "session not initialized"}}
NULL = {"ok": True, "value": None}

# Keeps every "incident" the window receives in window.__incidents.
COLLECT = """
const done = arguments[arguments.length - 1];
window.__incidents = [];
window.__HALVANE__.listen('incident', (e) => window.__incidents.push(e.payload)).then(() => done(true));
"""


def main(exe, hub_exe, shots):
    # The first connection hears nothing; the next one is told of two events.
    ws = [{"steps": [{"json": {"t": "h", "v": HUB}}, {"silence": True}]},
          {"steps": [{"json": {"t": "h", "v": HUB}}, {"pause_ms": 300}, {"event": HEAT}, {"event": LOST},
                     {"silence": True}]}]
    hub = FakeHubProcess(hub_exe, files={"ws.json": ws, "events.json": [LOST, DAMAGED, HEAT]}, users=["admin:secret"])

    def prepare(home):
        events = os.path.join(home, "Halvane/HalvaneApp/data/resources/events")
        os.makedirs(events)
        for name in ("en.json", "pl.json", "de.json"):
            shutil.copy(os.path.join(FIXTURES, name), events)

    def call(d, name, args=None):
        return d.async_script(BUS_CALL, name, args or {}) or {}

    def sign_in(d):
        return call(d, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        r = call(d, "events_get_all", {"lang": "pl"})
        c.check("the event list wants a session", r == NO_SESSION, r)
        c.check("the window listens for incidents", d.async_script(COLLECT) is True)

        c.check("sign-in to the hub connects", sign_in(d) == NULL)
        # The hub's record, which names the module, comes over the WebSocket after the sign-in answered.
        c.check("the hub's record is in the module store", wait_for(
            lambda: "hub-1" in [m.get("id") for m in call(d, "modules_find_all").get("value") or []], 10))
        r = call(d, "events_get_all", {"lang": "en"})
        c.check("the event list is the hub's events in Polish, the damaged one skipped",
                r == {"ok": True, "value": [LOST_PL, HEAT_PL]}, r)
        c.check("the hub was asked once", len(hub.requests("GET", "/v1/events")) == 1, hub.requests("GET", "/v1/events"))

        c.check("the hub is disconnected", call(d, "hhub_disconnect") == NULL)
        c.check("a new sign-in connects", sign_in(d) == NULL)
        got = wait_for(lambda: len(d.script("return window.__incidents") or []) >= 2, 10)
        incidents = d.script("return window.__incidents")
        c.check("the pushed events reach the window in order, in Polish", got and incidents == [HEAT_PL, LOST_PL],
                incidents)
        r = call(d, "events_get_all", {"lang": "de"})
        c.check("after a new connection the list is the pushed incidents, which the hub stores too, once each, "
                "newest first", r == {"ok": True, "value": [LOST_PL, HEAT_PL]}, r)
        c.check("a picture of the window with its notices", screenshot(d, os.path.join(shots, "events.png")))
        d.end_session()

    environment = dict(os.environ, LANGUAGE="pl", TZ="UTC")
    return drive("halvane-e2e-events-", checks, environment, prepare, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
