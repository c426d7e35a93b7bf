#!/usr/bin/python3
"""The side bar's change to the modules page in the window with a hub of 100 modules against one
of 5, in alternating order, each from a fresh data home, signed in to a `fake-hub` process of its
own that announces the modules (and serves a stable firmware catalogue, so that the page checks
every module for an upgrade):

- list, board: from the click on the side bar's link to the modules page (from the settings page)
  until the page marks itself ready and a frame shows its modules (rows of the list; the cards of
  the board's strip, each in the strip's view with its picture), in the list layout and in the
  board layout; each the median of CLICKS changes
  in one start.

    modules_page.py ROUNDS <halvane-studio> <fake-hub> [EARLIER-STUDIO]

A hub of 10 modules joins the rotation: it fills the list's first page and the strip's view, so
the large hub against it shows what grows with the modules that are not in view.

Prints each round, then the medians with their spread ((max - min) / median) and the ratios of
the large hub to the small one (goal: at most 1.2x) and to the one of 10. An earlier studio executable (another build,
with its halvane-studio.json beside it) joins the rotation as "before". Pin it to cores of its own
(`taskset -c 6,7`): every process it starts inherits the mask.
"""

import contextlib
import io
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "desktop", "tests", "e2e"))
import window_e2e as e2e  # noqa: E402
import firmware_page_e2e as firmware_page  # noqa: E402
import modules_page_e2e as modules_page  # noqa: E402
sys.path.insert(0, HERE)
from first_page import medians, rotate, summary, studios_of  # noqa: E402
from navigation_speed import sign_in  # noqa: E402

CLICKS = 5
# The small hub, the one that fills the list's first page and the strip's view, and the large one.
COUNTS = (5, 10, 100)
V100 = firmware_page.V100


def fleet(count):
    """The e2e test's five modules, or a hub and count - 1 modules of the four other types, each
    with its registers, at the firmware the catalogue offers an upgrade from."""
    if count == len(modules_page.MODULES):
        return modules_page.MODULES
    out = [dict(modules_page.MODULES[0], fw=V100)]
    for k in range(1, count):
        base = modules_page.MODULES[1 + k % 4]
        out.append(dict(base, i="%s-%03d" % (base["i"].split("-")[0], k), n="Room %03d" % k, fw=V100,
                        r=[{"i": 0, "v": 1}, {"i": 1, "v": k % 2}, {"i": 3, "v": 20000 + k},
                           {"i": 253, "v": 1700000000000}, {"i": 254, "v": 180000}, {"i": 255, "v": 1200}]))
    return out


# From the click on the side bar's link until the page stands ready and a frame shows its modules.
CHANGE = r"""
const done = arguments[arguments.length - 1];
const [layout, clicks] = arguments;
const times = [];
// The list's rows; the strip's cards, every one in its view with its picture.
const shown = {
  list: () => !!document.querySelector('.module-link'),
  grid: () => {
    const strip = document.querySelector('[data-testid=module-strip]');
    if (!strip) return false;
    const right = strip.getBoundingClientRect().right;
    const cards = [...strip.querySelectorAll('.module-card')].filter((c) => c.getBoundingClientRect().left < right);
    return cards.length > 0 && cards.every((c) => c.querySelector('svg'));
  },
}[layout];
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
const away = () => new Promise((resolve) => {
  document.querySelector('.sidebar-link[href="/settings"]').click();
  const check = () => (document.querySelector('.settings-page') ? resolve() : requestAnimationFrame(check));
  requestAnimationFrame(check);
});
(async () => {
  for (let k = 0; k < clicks; k++) {
    await away();
    await new Promise((resolve) => setTimeout(resolve, 300));
    const link = document.querySelector('.sidebar-link[href="/modules"]');
    if (!link) return done({ error: 'no side-bar link to the modules page' });
    const t0 = performance.now();
    link.click();
    const limit = performance.now() + 20000;
    for (;;) {
      await frame();
      if (document.querySelector('[data-testid=modules-page][data-ready=true]') && shown()) break;
      if (performance.now() > limit) return done({ error: 'the modules page did not stand within 20 s' });
    }
    times.push(performance.now() - t0);
  }
  done({ times });
})();
"""

LAYOUTS = ("list", "grid")


def one_start(exe, hub_exe, count):
    ws = [{"steps": [{"modules": True}] + [{"ping": True}, {"pause_ms": 2000}] * 150}]
    hub = e2e.FakeHubProcess(hub_exe, files={"modules.json": fleet(count), "lists.json": modules_page.LISTS, "ws.json": ws,
                                             "firmware.json": firmware_page.FIRMWARE},
                             users=["admin:secret"], extra_args=["--firmware"])
    result = []

    def checks(d, _c):
        sign_in(d, exe, hub)
        d.s("POST", "/url", {"url": modules_page.PAGE})
        if not e2e.wait_for(lambda: d.script("return document.querySelectorAll('.module-link').length") == min(count, 10), 20):
            raise RuntimeError("%s: the modules page did not list the modules" % exe)
        for layout in LAYOUTS:
            d.script("localStorage.setItem('module-layout', JSON.stringify(arguments[0]))", layout)
            got = d.async_script(CHANGE, layout, CLICKS)
            if "times" not in got:
                raise RuntimeError("%s: %s" % (exe, got.get("error")))
            result.append(statistics.median(got["times"]))

    try:
        with contextlib.redirect_stdout(io.StringIO()):  # drive's tally of checks, which this makes none of
            e2e.drive("halvane-modules-page-", checks)
    finally:
        hub.stop()
    if len(result) != len(LAYOUTS):
        raise RuntimeError("the round did not run")
    return tuple(result)


def main():
    code = e2e.rerun_under_xvfb()
    if code is not None:
        return code
    rounds, hub_exe, studios = studios_of(sys.argv)
    cases = [(studio + "%d modules" % count, path, count) for studio, path in studios for count in COUNTS]
    results = {case[0]: [] for case in cases}
    labels = ("list", "board")
    for r, (name, path, count), row in rotate(rounds, cases, lambda case: one_start(case[1], hub_exe, case[2])):
        results[name].append(row)
        print("round %d %-19s %s" % (r, name, ", ".join("%s %.0f ms" % pair for pair in zip(labels, row))), flush=True)
    for name, rows in results.items():
        print("%-19s %s" % (name, medians(rows, labels, "%.0f ms")))
    for studio, _ in studios:
        small, full, large = ([summary([row[i] for row in results[studio + "%d modules" % count]])[0]
                               for i in range(len(labels))] for count in COUNTS)
        print("%sratios 100/5: %s (goal <= 1.2); 100/10: %s"
              % (studio, ", ".join("%s %.2f" % (label, b / a) for label, a, b in zip(labels, small, large)),
                 ", ".join("%s %.2f" % (label, b / a) for label, a, b in zip(labels, full, large))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
