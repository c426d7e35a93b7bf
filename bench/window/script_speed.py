#!/usr/bin/python3
"""How fast the window's web process runs a script of its own, with the script engine as the studio
sets it (both compilers' thresholds at 50000 counts, shell::tune_script_engine), with the engine's
defaults and with ten times those, started in alternating order through WebKitWebDriver, each from a
fresh data home.

Once the sign-in page is usable, the window runs 40 batches of the same work (objects made, sorted
by two keys, counted in a map, read back): the first batch, the first ten and the median of the last
twenty show how soon the work is compiled and how fast it then runs.

    script_speed.py ROUNDS <halvane-studio>

Prints each start, then the medians with their spread ((max - min) / median).
"""

import contextlib
import io
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "tests", "e2e"))
import window_e2e as e2e  # noqa: E402
from first_page import medians, rotate  # noqa: E402

WORK = r"""
function step(seed) {
  const items = [];
  for (let i = 0; i < 2000; i++)
    items.push({ id: i, name: 'item' + ((i * 7919 + seed) % 2000), value: (i * 31 + seed) % 997 });
  items.sort((a, b) => a.value - b.value || (a.name < b.name ? -1 : 1));
  const counts = new Map();
  for (const it of items) counts.set(it.name, (counts.get(it.name) || 0) + it.value);
  let s = 0;
  for (const [k, v] of counts) s += v * k.length;
  return s;
}
const times = [];
let total = 0;
for (let b = 0; b < 40; b++) {
  const t0 = performance.now();
  for (let r = 0; r < 5; r++) total += step(b * 5 + r);
  times.push(performance.now() - t0);
}
return JSON.stringify({ times, total });
"""

# The engine's own defaults of the thresholds the studio raises.
ENGINE_DEFAULTS = {"JSC_thresholdForJITAfterWarmUp": "500", "JSC_thresholdForOptimizeAfterWarmUp": "1000",
                   "JSC_thresholdForOptimizeAfterLongWarmUp": "1000"}
# Ten times the engine's defaults, which the studio set before it raised both to 50000.
TENFOLD = {name: str(int(value) * 10) for name, value in ENGINE_DEFAULTS.items()}


def one_start(exe, environment):
    times = []

    def checks(d, _c):
        if not e2e.start_session(d, exe) or not e2e.wait_for(lambda: d.script(e2e.SIGN_IN_READY), 20):
            raise RuntimeError("%s: no usable sign-in page" % exe)
        times.extend(json.loads(d.script(WORK))["times"])

    with contextlib.redirect_stdout(io.StringIO()):  # drive's tally of checks, which this makes none of
        e2e.drive("halvane-script-speed-", checks, environment=environment)
    if len(times) != 40:
        raise RuntimeError("%s: the work did not run" % exe)
    return times[0], sum(times[:10]), sorted(times[20:])[10]


def main():
    code = e2e.rerun_under_xvfb()
    if code is not None:
        return code
    rounds, exe = int(sys.argv[1]), sys.argv[2]
    settings = [("studio", dict(os.environ)), ("engine", dict(os.environ, **ENGINE_DEFAULTS)),
                ("tenfold", dict(os.environ, **TENFOLD))]
    results = {name: [] for name, _ in settings}
    for r, (name, _environment), row in rotate(rounds, settings, lambda entry: one_start(exe, entry[1])):
        results[name].append(row)
        print("round %d %-7s first batch %.1f ms, first ten %.1f ms, later batch %.1f ms" % ((r, name) + row))
    for name, rows in results.items():
        print("%-7s %s" % (name, medians(rows, ("first batch", "first ten", "later batch"), "%.1f ms")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
