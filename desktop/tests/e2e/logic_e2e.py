#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X through the page's command bus:
a block saved in the local blocks directory gives its script back by `logic_get_script_code`, an
unknown block type gives null, and `logic_execute` answers its argument and look-up errors.

    logic_e2e.py <halvane-studio executable>
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import BUS_CALL, drive, main_under_xvfb, start_session  # noqa: E402

SCRIPT = 'output::set("out1", input::value() + 1)\n'
DESCRIPTOR = {
    "id": {"provider": "acme", "name": "relay", "version": 1}, "name": "Relay", "group": "process",
    "ioRegisterFilters": [], "inputs": [], "outputs": [], "config": [], "state": [],
    "locales": {"en": {"name": "Relay", "description": "adds one"}},
}


def main(exe):
    blocks = tempfile.mkdtemp(prefix="halvane-e2e-blocks-")

    def call(d, name, args):
        return d.async_script(BUS_CALL, name, args) or {}

    def checks(d, c):
        c.check("the studio window opens", start_session(d, exe))
        r = call(d, "settings_update_blocks_dir", {"dir": blocks})
        c.check("the blocks directory is set", r.get("ok"), r)
        r = call(d, "save_block", {"provider": "acme", "version": 1, "descriptor": DESCRIPTOR, "code": SCRIPT})
        c.check("a block is saved", r.get("ok"), r)
        r = call(d, "logic_get_script_code", {"id": {"provider": "acme", "name": "relay", "version": 1}})
        c.check("its script comes back", r == {"ok": True, "value": SCRIPT}, r)
        r = call(d, "logic_get_script_code", {"id": {"provider": "acme", "name": "relay", "version": 9}})
        c.check("an unknown block type gives null", r == {"ok": True, "value": None}, r)
        r = call(d, "logic_execute", {"blockId": "nope", "value": "5"})
        c.check("an unknown block is not found", r == {"ok": False, "value": "block not found"}, r)
        r = call(d, "logic_execute", {"blockId": "nope", "value": 5})
        c.check("a value that is no integer text is refused",
                not r.get("ok") and str(r.get("value", "")).startswith("invalid args `value` for command `logic_execute`"), r)
        d.end_session()

    return drive("halvane-e2e-logic-", checks, remove=[blocks])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
