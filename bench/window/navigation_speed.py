#!/usr/bin/python3
"""How fast the window moves between its pages once signed in, with the script engine as the studio
sets it (both compilers' thresholds at 50000 counts, where the sign-in page's start compiles nothing
at all, shell::tune_script_engine), with the engine's defaults, and with ten times those (what the
studio set before), started in alternating order through WebKitWebDriver, each from a fresh data
home, signed in to a `fake-hub` process of its own.

From the modules page the window follows the side bar's links three times through the modules,
events, firmware, settings, block editor, logic and users pages, each click timed in the page until
that page stands in the document (for the modules, events and firmware pages: until they mark
themselves ready): the sum of each pass, and the first visit of the block editor.

    navigation_speed.py ROUNDS <halvane-studio> <fake-hub> [SETTING ...]

SETTING is studio, engine or tenfold (all three when none is named). Prints each start, then the
medians with their spread ((max - min) / median).
"""

import contextlib
import io
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "desktop", "tests", "e2e"))
import window_e2e as e2e  # noqa: E402
import events_page_e2e as events_page  # noqa: E402
import firmware_page_e2e as firmware_page  # noqa: E402
import modules_page_e2e as modules_page  # noqa: E402
sys.path.insert(0, HERE)
from first_page import medians, rotate  # noqa: E402
from script_speed import ENGINE_DEFAULTS, TENFOLD  # noqa: E402

READY = "[data-testid=%s-page][data-ready=true]"
PASS = [["/modules", READY % "modules"], ["/events", READY % "events"], ["/fw", READY % "fw"],
        ["/settings", ".settings-page"], ["/beditor", ".be-page"], ["/logic", ".logic-page"],
        ["/users", ".users-page"]]
PASSES = 3
BLOCK_EDITOR = 4

NAVIGATE = r"""
const done = arguments[arguments.length - 1];
const times = [];
(async () => {
  for (const [href, selector] of arguments[0]) {
    const link = document.querySelector('.sidebar-link[href="' + href + '"]');
    if (!link) return done({ error: 'no side-bar link to ' + href });
    const t0 = performance.now();
    link.click();
    const there = await new Promise((resolve) => {
      if (document.querySelector(selector)) return resolve(true);
      const watch = new MutationObserver(() => {
        if (document.querySelector(selector)) { watch.disconnect(); resolve(true); }
      });
      watch.observe(document.documentElement, { subtree: true, childList: true, attributes: true });
      setTimeout(() => { watch.disconnect(); resolve(false); }, 10000);
    });
    if (!there) return done({ error: href + ' did not stand within 10 s' });
    times.push(performance.now() - t0);
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
  done({ times });
})();
"""


def sign_in(d, exe, hub):
    """Opens the window of `exe` through the driver and signs it in to `hub` as admin."""
    if not e2e.start_session(d, exe):
        raise RuntimeError("%s: no session" % exe)
    signed_in = d.async_script(e2e.BUS_CALL, "hhub_signin", {"host": "127.0.0.1", "port": hub.port,
                                                              "username": "admin", "password": "secret"})
    if signed_in != {"ok": True, "value": None}:
        raise RuntimeError("%s: sign-in failed: %r" % (exe, signed_in))


def one_start(exe, hub_exe, environment):
    # The hub announces its modules, then pings every two seconds so the live connection stays up.
    ws = [{"steps": [{"modules": True}] + [{"ping": True}, {"pause_ms": 2000}] * 150}]
    hub = e2e.FakeHubProcess(hub_exe, files={
        "modules.json": modules_page.MODULES, "lists.json": modules_page.LISTS, "ws.json": ws,
        "firmware.json": firmware_page.FIRMWARE, "events.json": [events_page.LOST, events_page.HEAT]},
        users=["admin:secret"], extra_args=["--firmware"])
    result = {}

    def checks(d, _c):
        sign_in(d, exe, hub)
        d.s("POST", "/url", {"url": "halvane://localhost/modules"})
        if not e2e.wait_for(lambda: d.script("return !!document.querySelector(arguments[0])", READY % "modules"), 20):
            raise RuntimeError("%s: no modules page" % exe)
        result.update(d.async_script(NAVIGATE, PASS * PASSES))

    try:
        with contextlib.redirect_stdout(io.StringIO()):  # drive's tally of checks, which this makes none of
            e2e.drive("halvane-navigation-speed-", checks, environment=environment)
    finally:
        hub.stop()
    if "times" not in result:
        raise RuntimeError("%s: %s" % (exe, result.get("error", "the navigations did not run")))
    times, n = result["times"], len(PASS)
    return tuple(sum(times[k * n:(k + 1) * n]) for k in range(PASSES)) + (times[BLOCK_EDITOR],)


def main():
    code = e2e.rerun_under_xvfb()
    if code is not None:
        return code
    rounds, exe, hub_exe, named = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    settings = [("studio", dict(os.environ)), ("engine", dict(os.environ, **ENGINE_DEFAULTS)),
                ("tenfold", dict(os.environ, **TENFOLD))]
    names = [name for name, _ in settings]
    unknown = set(named) - set(names)
    if unknown:
        sys.exit("unknown setting %s: the settings are %s" % (", ".join(sorted(unknown)), ", ".join(names)))
    settings = [entry for entry in settings if not named or entry[0] in named]
    results = {name: [] for name, _ in settings}
    labels = ("first pass", "second pass", "third pass", "block editor first")
    for r, (name, _environment), row in rotate(rounds, settings, lambda entry: one_start(exe, hub_exe, entry[1])):
        results[name].append(row)
        print("round %d %-7s %s" % (r, name, ", ".join("%s %.0f ms" % pair for pair in zip(labels, row))), flush=True)
    for name, rows in results.items():
        print("%-7s %s" % (name, medians(rows, labels, "%.0f ms")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
