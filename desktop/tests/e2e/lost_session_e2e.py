#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process, through a lost hub connection, as a person meets it:

- the hub starts again having forgotten the session's tokens: with no click, the studio reaches the
  sign-in page with a notice once the hub refused the token renewal, and the hub hears nothing
  more from it;
- the hub stays away: a listener on its port that takes each connection and closes it counts the
  reconnect tries, which back off (1, 2, 4 ... s apart); a real click on the dialog's sign-out
  control reaches the sign-in page.

Screenshots of the dialog and of the sign-in page with the notice go into the given folder.

    lost_session_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, FakeHubProcess, click, drive, main_under_xvfb, screenshot,  # noqa: E402
                        screenshots_light_and_dark, start_session, wait_for)

LISTS = {"modes": [], "schedules": [], "timezones": []}
MODULES = [{"i": "hub-1", "n": "Office hub", "up": 5, "ls": 1700000000, "t": 1, "fw": 0, "fwt": 0, "hw": 0, "pd": 0,
            "r": [], "c": []}]
# The hub pings every two seconds, so the live connection stays up until the hub goes.
WS = [{"steps": [{"modules": True}] + [{"ping": True}, {"pause_ms": 2000}] * 150}]

LOST = "return !!document.querySelector('[data-testid=\"connection-lost\"]')"
ON_SIGN_IN = "return location.pathname === '/' && !!document.getElementById('product-name')"
NOTICE = "return [...document.querySelectorAll('.p-toast-message')].map((e) => e.innerText).join('\\n')"
# The waits between tries: 1, 2, 4, 8, 16, then 30 s.
SCHEDULE = [1, 2, 4, 8, 16] + [30] * 10


class RefusingListener:
    """Listens on 127.0.0.1:port where the hub was, takes every connection and closes it at once;
    keeps the time of each."""

    def __init__(self, port):
        self.times = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.open = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while self.open:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.times.append(time.monotonic())
            conn.close()

    def close(self):
        self.open = False
        self.sock.close()


def main(exe, hub_exe, shots):
    def start_hub(port=0):
        return FakeHubProcess(hub_exe, port=port, files={"lists.json": LISTS, "modules.json": MODULES, "ws.json": WS},
                              users=["admin:secret"])

    hubs = [start_hub()]
    listeners = []

    def call(d, name, args=None):
        return d.async_script(BUS_CALL, name, args or {}) or {}

    def connect(d, c, hub):
        r = call(d, "hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        c.check("sign-in to the hub connects", r == {"ok": True, "value": None}, r)
        d.s("POST", "/url", {"url": "halvane://localhost/modules"})
        c.check("the modules page opens", wait_for(
            lambda: d.script("return !!document.querySelector('[data-testid=\"modules-page\"][data-ready=\"true\"]')"), 20))

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))

        # (a) The hub comes back on its port without the session's tokens.
        first = hubs[0]
        connect(d, c, first)
        port = first.port
        first.stop()
        again = start_hub(port)
        hubs.append(again)
        c.check("with no click the studio reaches the sign-in page", wait_for(lambda: d.script(ON_SIGN_IN), 30))
        c.check("the sign-in page says the hub ended the session", wait_for(
            lambda: "Session ended" in d.script(NOTICE), 5), d.script(NOTICE))
        c.check("screenshot of the sign-in page with the notice", screenshot(d, os.path.join(shots, "lost_session_refused.png")))
        heard = [(r["method"], r["target"]) for r in again.requests()]
        c.check("the hub heard the upgrade and then the refused renewal last",
                len(heard) >= 2 and heard[-2:] == [("GET", "/v1/ws"), ("GET", "/v1/auth/refresh")], heard)

        # (b) Another hub goes away and stays away: its port only takes connections and closes them.
        second = start_hub()
        hubs.append(second)
        connect(d, c, second)
        port = second.port
        stopped = time.monotonic()
        second.stop()
        listener = RefusingListener(port)
        listeners.append(listener)
        c.check("the connection-lost dialog stands", wait_for(lambda: d.script(LOST), 30))
        c.check("the dialog has a sign-out control", wait_for(
            lambda: d.script("return !!document.querySelector('[data-testid=\"connection-lost-signout\"]')"), 5))
        screenshots_light_and_dark(d, c, shots, "lost_session_dialog")
        c.check("four reconnect tries reach the hub's port", wait_for(lambda: len(listener.times) >= 4, 40), listener.times)
        tries = list(listener.times)
        gaps = [b - a for a, b in zip(tries, tries[1:])]
        # The first try a second after the drop, then each wait doubles (plus each try's own time).
        expected = SCHEDULE[1:1 + len(gaps)]
        c.check("the first try comes a second after the stop", 0.8 <= tries[0] - stopped <= 3, tries[0] - stopped)
        c.check("the tries back off: each wait doubles the one before", len(gaps) >= 3 and all(
            e - 0.2 <= g <= e + 2.5 for g, e in zip(gaps, expected)), (gaps, expected))
        # Where that schedule goes on: the tries in the 60 s after the stop.
        at, count = tries[-1], len(tries)
        for wait in SCHEDULE[len(tries):]:
            at += wait
            if at - stopped > 60:
                break
            count += 1
        c.check("in the 60 s after the stop at most 6 tries reach the hub", count <= 6, (count, tries))

        click(d, "css selector", '[data-testid="connection-lost-signout"]')
        c.check("a click on the dialog's sign-out reaches the sign-in page", wait_for(lambda: d.script(ON_SIGN_IN), 10))
        c.check("the dialog is gone", wait_for(lambda: not d.script(LOST), 5))
        heard_later = [(r["method"], r["target"]) for r in again.requests()]
        c.check("the hub that refused the session heard nothing more", heard_later == heard, heard_later[len(heard):])
        d.end_session()

    def stop_all():
        for listener in listeners:
            listener.close()
        for hub in hubs:
            if hub.proc.poll() is None:
                hub.stop()

    return drive("halvane-e2e-lost-", checks, stop=[stop_all])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
