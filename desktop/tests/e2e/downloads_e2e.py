#!/usr/bin/env python3
"""Starts the real studio for a user without a configured download folder and for one with it, and
finds the folder the page proposes for an archive: the home directory, or the download folder.

    downloads_e2e.py <halvane-studio executable>
"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import BUS_CALL, drive, main_under_xvfb, start_session  # noqa: E402

# The folder the settings page's Archive puts before "halvane_database.json".
DOWNLOADS = 7


def main(exe):

    failed = 0
    for configured in (False, True):
        home = tempfile.mkdtemp(prefix="halvane-e2e-home-")
        config = os.path.join(home, ".config")
        os.makedirs(config)
        expected = home
        if configured:
            expected = os.path.join(home, "Fetched")
            os.makedirs(expected)
            with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
                f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config)
        label = "with a download folder" if configured else "without a download folder"

        def checks(d, c, label=label, expected=expected):
            c.check(label + ": the window opens", start_session(d, exe))
            r = d.async_script(BUS_CALL, "plugin:path|resolve_directory", {"directory": DOWNLOADS})
            c.check(label + ": archives are proposed in " + expected, r == {"ok": True, "value": expected}, r)

        try:
            failed += drive("halvane-e2e-downloads-", checks, environment)
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
