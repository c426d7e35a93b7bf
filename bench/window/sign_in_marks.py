#!/usr/bin/python3
"""When the window's first page is painted and when its sign-in form is there and usable, as the
page's own clock gives them, for one or more studio executables started in turn through
WebKitWebDriver, each from a fresh data home:

- first paint: the page's first contentful paint (its Paint Timing entry);
- form: the first moment the product name's heading (the started page) is in the document;
- usable: the first moment the focus is in the environment selector, where the page puts it once
  its start questions are answered (SIGN_IN_READY of the end-to-end tests).

All in milliseconds since the navigation started. The form and usable moments are read by asking
the page over and over; each is the page's clock at the first answer that saw it, so it is late by
at most one question (a few milliseconds, more while the page's scripts keep it busy).

    sign_in_marks.py ROUNDS <halvane-studio> [<other halvane-studio> ...]

Prints each start, then the medians with their spread ((max - min) / median).
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "tests", "e2e"))
import window_e2e as e2e  # noqa: E402
from first_page import medians, rotate  # noqa: E402

LIMIT = 30.0
PROBE = ("return [performance.now(), !!document.getElementById('product-name'),"
         " !!document.activeElement && document.activeElement.id === 'environment',"
         " (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime]")


def one_start(exe):
    home, proc, d = e2e.start_driver("halvane-marks-")
    try:
        if not e2e.wait_for(lambda: e2e._ready(d), 20):
            raise RuntimeError("WebKitWebDriver did not start")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": exe, "args": ["--automation"]}}}}
        d.session = d.call("POST", "/session", caps)["value"]["sessionId"]
        form = usable = paint = None
        end = time.monotonic() + LIMIT
        while usable is None or paint is None:
            if time.monotonic() > end:
                raise RuntimeError("%s: no usable sign-in form within %d s" % (exe, LIMIT))
            try:
                now, has_form, ready, fcp = d.script(PROBE)
            except RuntimeError:  # the page is still being replaced
                continue
            if has_form and form is None:
                form = now
            if ready and usable is None:
                usable = now
            if fcp is not None:
                paint = fcp
        return paint, form, usable
    finally:
        e2e.close_session(d)
        e2e.stop_driver(proc)
        shutil.rmtree(home, ignore_errors=True)
        time.sleep(0.5)


def main():
    code = e2e.rerun_under_xvfb()
    if code is not None:
        return code
    rounds, exes = int(sys.argv[1]), sys.argv[2:]
    results = {exe: [] for exe in exes}
    for r, exe, row in rotate(rounds, exes, one_start):
        results[exe].append(row)
        print("round %d %s: first paint %.0f ms, form %.0f ms, usable %.0f ms" % ((r, exe) + row))
    for exe, rows in results.items():
        print("%s: %s" % (exe, medians(rows, ("first paint", "form", "usable"), "%.0f ms")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
