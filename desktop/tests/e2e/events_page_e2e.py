#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process, through the events page as a user would: signed in, the page lists the hub's stored
events as incidents in English, oldest first, and shows the details of one; while the user is on
another page the hub pushes a new event over its WebSocket, and the page lists it too when the
user comes back. Screenshots of the page and of the details, Light and Dark, go into the folder.

    events_page_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, PRESS, drive, main_under_xvfb,  # noqa: E402
                        screenshots_light_and_dark, start_session, wait_for)

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../testing/fixtures/events")
HUB = {"i": "hub-1", "n": "Boiler room", "up": 1, "ls": 2, "t": 1, "fw": 0, "fwt": 0, "hw": 0, "pd": 0, "r": [], "c": []}
HEAT = {"t": 1700000000, "k": {"s": 0, "g": 1, "c": 2}, "c": 4, "m": "hub-1", "d": [{"n": 1, "v": "215"}, {"n": 2, "v": "800"}]}
LOST = {"t": 1700000060, "k": {"s": 1, "g": 1, "c": 1}, "c": 12, "m": "io-9"}
UPDATED = {"t": 1700000120, "k": {"s": 2, "g": 2, "c": 1}, "c": 1, "m": "hub-1", "d": [{"n": 1, "v": "3"}]}
GO = "push-now"
EVENTS_URL = "halvane://localhost/events"

READY = "return !!document.querySelector('[data-testid=\"events-page\"][data-ready=\"true\"]')"
ROWS = """return [...document.querySelectorAll('[data-testid="events-table"] tbody tr')]
          .filter((r) => r.querySelector('[data-testid="event-module"]'))
          .map((r) => [r.querySelector('[data-testid="event-module"]').textContent.trim(),
                       r.querySelector('[data-testid="event-counter"]').textContent.trim(),
                       r.querySelector('[data-severity]').dataset.severity,
                       r.querySelector('[data-testid="event-description"]').textContent.trim()])"""
# Keeps every "incident" the window receives in window.__incidents.
COLLECT = """
const done = arguments[arguments.length - 1];
window.__incidents = [];
window.__HALVANE__.listen('incident', (e) => window.__incidents.push(e.payload)).then(() => done(true));
"""


def main(exe, hub_exe, shots):
    # The hub announces itself, then only pings until the test's go-ahead, then pushes an event.
    ws = [{"steps": [{"json": {"t": "h", "v": HUB}}, {"wait_file": GO}, {"event": UPDATED}]
           + [{"ping": True}, {"pause_ms": 2000}] * 150}]
    hub = FakeHubProcess(hub_exe, files={"ws.json": ws, "events.json": [LOST, HEAT]}, users=["admin:secret"])

    def prepare(home):
        events = os.path.join(home, "Halvane/HalvaneApp/data/resources/events")
        os.makedirs(events)
        for name in ("en.json", "pl.json"):
            shutil.copy(os.path.join(FIXTURES, name), events)

    def rows(d):
        return d.script(ROWS) or []

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        r = d.async_script(BUS_CALL, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin",
                                                      "password": "secret"})
        c.check("sign-in to the hub connects", r == {"ok": True, "value": None}, r)
        # The hub's record, which names the module, comes over the WebSocket after the sign-in answered.
        c.check("the hub's record is in the module store", wait_for(lambda: "hub-1" in [
            m.get("id") for m in (d.async_script(BUS_CALL, "modules_find_all", {}) or {}).get("value") or []], 10))
        d.s("POST", "/url", {"url": EVENTS_URL})
        c.check("the events page opens", wait_for(lambda: d.script(READY), 20))
        listed = wait_for(lambda: (lambda x: x if len(x) == 2 else None)(rows(d)), 10)
        c.check("the hub's events are listed oldest first, with their module, count, severity and text", listed == [
            ["Boiler room", "4", "error", "Module temperature too high"],
            ["io-9", "12", "warn", "Module lost its connection to the hub"]], rows(d))
        c.check("only the incident with details has the details button",
                d.script("return document.querySelectorAll('[data-testid=\"event-details\"]').length") == 1)
        screenshots_light_and_dark(d, c, shots, "events")

        d.script(PRESS, '[data-testid="event-details"]')
        c.check("the details pop-up shows the values", wait_for(lambda: d.script(
            "return [...document.querySelectorAll('[data-testid=\"event-detail-value\"]')].map((e) => e.textContent)"),
            10) == ["215", "800"])
        screenshots_light_and_dark(d, c, shots, "events-details")
        d.script(PRESS, '[data-testid="event-details"]')

        d.script(PRESS, 'a[href="/modules"]')
        c.check("the user goes to the modules page", wait_for(lambda: d.script(
            "return location.pathname === '/modules'"), 10))
        c.check("the window listens for incidents", d.async_script(COLLECT) is True)
        with open(os.path.join(hub.state, GO), "w"):
            pass
        c.check("the pushed event reaches the window", wait_for(lambda: d.script("return window.__incidents.length"), 15))
        reads = len(hub.requests("GET", "/v1/events"))
        c.check("the sidebar is there", wait_for(lambda: d.script("return !!document.querySelector('a[href=\"/events\"]')"), 10),
                d.script("return location.href + ' ' + document.body.innerText.slice(0, 300)"))
        d.script(PRESS, 'a[href="/events"]')
        listed = wait_for(lambda: (lambda x: x if len(x) == 3 else None)(rows(d)), 15)
        c.check("back on the events page, the pushed event is listed too", listed == [
            ["Boiler room", "4", "error", "Module temperature too high"],
            ["io-9", "12", "warn", "Module lost its connection to the hub"],
            ["Boiler room", "1", "info", "Firmware update finished"]], rows(d))
        c.check("coming back read the list again", len(hub.requests("GET", "/v1/events")) > reads)
        d.end_session()

    environment = dict(os.environ, TZ="UTC")
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        environment.pop(name, None)
    return drive("halvane-e2e-events-page-", checks, environment, prepare, stop=[hub.stop])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
