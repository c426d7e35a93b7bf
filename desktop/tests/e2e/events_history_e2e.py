#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process, as a user who opens the events page only after the hub has pushed incidents: the hub
stores 12 events, and pushes two incidents live before the first visit, one it does not store and
one it stores too. The page lists the hub's whole history with the live incident: 13 rows, the
incident both stored and pushed once. A screenshot of the page goes into the folder.

    events_history_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, click, drive, main_under_xvfb,  # noqa: E402
                        screenshot, start_session, wait_for)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../testing/fixtures/events")
HUB = {"i": "hub-1", "n": "Boiler room", "up": 1, "ls": 2, "t": 1, "fw": 0, "fwt": 0, "hw": 0, "pd": 0, "r": [], "c": []}


def stored_event(n):
    """The hub's stored event with counter n: one a minute, of three kinds and two modules."""
    return {"t": 1700000000 + 60 * n, "k": {"s": n % 3, "g": 1, "c": 1 + n % 3}, "c": n,
            "m": "hub-1" if n % 2 else "io-9"}


STORED = [stored_event(n) for n in range(1, 13)]
ONLY_LIVE = {"t": 1700001000, "k": {"s": 2, "g": 2, "c": 1}, "c": 100, "m": "hub-1", "d": [{"n": 1, "v": "3"}]}
BOTH = STORED[4]  # pushed live and stored: counter 5
GO = "push-now"
EVENTS_URL = "halvane://localhost/events"

READY = "return !!document.querySelector('[data-testid=\"events-page\"][data-ready=\"true\"]')"
COUNTERS = """return [...document.querySelectorAll('[data-testid="events-table"] tbody tr')]
          .map((r) => r.querySelector('[data-testid="event-counter"]'))
          .filter((c) => c).map((c) => Number(c.textContent.trim()))"""
COLLECT = """
const done = arguments[arguments.length - 1];
window.__incidents = [];
window.__HALVANE__.listen('incident', (e) => window.__incidents.push(e.payload)).then(() => done(true));
"""


def main(exe, hub_exe, shots):
    # The hub announces itself, waits for the test's go-ahead, pushes the two incidents, then pings.
    ws = [{"steps": [{"json": {"t": "h", "v": HUB}}, {"wait_file": GO}, {"event": ONLY_LIVE}, {"event": BOTH}]
           + [{"ping": True}, {"pause_ms": 2000}] * 100}]
    hub = FakeHubProcess(hub_exe, files={"ws.json": ws, "events.json": STORED}, users=["admin:secret"])

    def prepare(home):
        events = os.path.join(home, "Halvane/HalvaneApp/data/resources/events")
        os.makedirs(events)
        for name in ("en.json", "pl.json"):
            shutil.copy(os.path.join(FIXTURES, name), events)

    def counters(d):
        return d.script(COUNTERS) or []

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        c.check("the window listens for incidents", d.async_script(COLLECT) is True)
        r = d.async_script(BUS_CALL, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin",
                                                      "password": "secret"})
        c.check("sign-in to the hub connects", r == {"ok": True, "value": None}, r)
        with open(os.path.join(hub.state, GO), "w"):
            pass
        c.check("both live incidents reach the window before the events page is opened",
                wait_for(lambda: d.script("return window.__incidents.length") >= 2, 15))
        c.check("the hub was not asked for its events yet", hub.requests("GET", "/v1/events") == [])

        d.s("POST", "/url", {"url": EVENTS_URL})
        c.check("the events page opens", wait_for(lambda: d.script(READY), 20))
        c.check("the page asked the hub for its stored events", wait_for(
            lambda: len(hub.requests("GET", "/v1/events")) >= 1, 10))
        first = wait_for(lambda: (lambda x: x if len(x) == 10 else None)(counters(d)), 10) or counters(d)
        c.check("the first page holds ten incidents", len(first) == 10, first)
        screenshot(d, os.path.join(shots, "events-history.png"))
        click(d, "css selector", ".p-paginator-next")
        second = wait_for(lambda: (lambda x: x if x and x != first else None)(counters(d)), 10) or []
        listed = sorted(first + second)
        c.check("the page lists the hub's 12 stored events and the live one: 13", len(listed) == 13, listed)
        c.check("the incident both stored and pushed is listed once", listed.count(5) == 1, listed)
        c.check("the live incident the hub does not store is listed", 100 in listed, listed)
        c.check("every stored event is listed", all(n in listed for n in range(1, 13)), listed)
        d.end_session()

    environment = dict(os.environ, TZ="UTC")
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        environment.pop(name, None)
    return drive("halvane-e2e-events-history-", checks, environment, prepare, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
