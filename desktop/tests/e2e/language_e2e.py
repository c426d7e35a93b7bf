#!/usr/bin/env python3
"""Starts the real studio with the interface language asked for by the environment, for locales
this machine does not have installed, and finds the pages in that language.

    language_e2e.py <halvane-studio executable> <screenshot folder>
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import drive, main_under_xvfb, screenshot, start_session, wait_for  # noqa: E402

LOCALE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")

# The environment asked for, the language the page gets, the settings page's heading in it.
CASES = [
    ({"LANGUAGE": "pl", "LANG": "C.UTF-8"}, "pl", "Ustawienia"),
    ({"LC_MESSAGES": "de_DE.UTF-8", "LANG": "C.UTF-8"}, "de", "Einstellungen"),
]


def main(exe, shots):
    installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    print("installed locales: %s" % " ".join(installed))

    failed = 0
    for asked, code, heading in CASES:
        environment = {k: v for k, v in os.environ.items() if k not in LOCALE_VARIABLES}
        environment.update(asked)
        label = " ".join("%s=%s" % kv for kv in asked.items())

        def checks(d, c, code=code, heading=heading, label=label):
            c.check(label + ": no locale of that language is installed",
                    not any(l.lower().startswith(code) for l in installed), installed)
            start_session(d, exe)
            lang = d.script("return navigator.language")
            c.check(label + ": the page's language is " + code, lang.split("-")[0] == code, lang)
            d.s("POST", "/url", {"url": "halvane://localhost/settings"})
            shown = wait_for(lambda: d.script(
                "const h = document.querySelector('h1.page-title'); return h && h.textContent.trim()") == heading, 20)
            c.check(label + ": the settings page is headed " + heading, shown,
                    d.script("const h = document.querySelector('h1.page-title'); return h && h.textContent"))
            c.check(label + ": a screenshot is taken", screenshot(d, os.path.join(shots, "language_%s.png" % code)))

        failed += drive("halvane-e2e-lang-", checks, environment)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
