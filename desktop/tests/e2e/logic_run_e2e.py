#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process: simulation and deployment on the logic page. Signed in, a configuration of a constant
block linked to a display block is shown; the simulation switch runs it and the value 5 is seen
at the constant's output and the display's input on the canvas. Deploying it walks the four steps
to completion and the fake hub's active configuration is the studio's; with a block whose type
the studio has not loaded, the configuration step fails, the dialog shows the core's text and the hub
receives no commit. The block's script opens in the script editor, coloured. Screenshots of the
simulation, the two deployments and the script editor, light and dark, go to the screenshot folder.

    logic_run_e2e.py <halvane-studio executable> <fake-hub executable> <screenshot folder>
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from deploy_e2e import MISSING  # noqa: E402
from logic_page_e2e import LISTS, READY, WS  # noqa: E402
from simulation_e2e import descriptor  # noqa: E402
from window_e2e import (BUS_CALL, FakeHubProcess, click, drive, main_under_xvfb, screenshot,  # noqa: E402
                        start_session, wait_for)

PAGE = "halvane://localhost/logic"
NUMBER_IN = {"abbrev": "I", "id": "i", "type": "NUMBER", "default": "0"}

SOURCE = descriptor("source", "input", "constant")
SOURCE_CODE = '// the constant\noutput::set("o", 5)\n'
DISPLAY = descriptor("display", "process", inputs=[NUMBER_IN])
DISPLAY_CODE = 'output::set("o", input::get("i"))\n'
ROOM = {"id": "room-1", "name": "Living", "create_date": "2026-01-02T03:04:05Z",
        "blocks": [{"block_id": "src", "pos_x": 80, "pos_y": 120}, {"block_id": "disp", "pos_x": 460, "pos_y": 160}]}
BLOCKS = [{"id": "src", "descriptor_id": SOURCE["id"], "group": "input", "ioType": "constant", "name": "Setpoint", "config": {}},
          {"id": "disp", "descriptor_id": DISPLAY["id"], "group": "process", "name": "Display", "config": {}}]
LINKS = [{"id": "l1", "src": {"blockId": "src", "channelId": 1}, "dst": {"blockId": "disp", "channelId": 1}}]
GHOST = {"id": "ghost", "descriptor_id": {"provider": "acme", "name": "ghost", "version": 2}, "group": "process",
         "name": "Ghost", "config": {}}

VALUES = "return document.querySelector(arguments[0])?.innerText.replace(/\\s+/g, ' ').trim() ?? ''"
STEPS = ("return [...document.querySelectorAll('[data-testid=\"deploy-dialog\"] .deploy-step')]"
         ".map((e) => e.dataset.progress)")
FAILURE = "return document.querySelector('[data-testid=\"deploy-failure\"]')?.innerText.trim() ?? null"
# The colour of the editor's text run that reads arguments[0].
COLOUR = """
const s = [...document.querySelectorAll('.monaco-editor .view-line span span')]
  .find((e) => e.textContent.replace(/\\u00a0/g, ' ') === arguments[0]);
return s ? getComputedStyle(s).color : null;
"""


def main(exe, hub_exe, shots):
    blocks = tempfile.mkdtemp(prefix="halvane-e2e-blocks-")
    hub = FakeHubProcess(hub_exe, files={"lists.json": LISTS, "ws.json": WS}, users=["admin:secret"])

    def checks(d, c):
        def call(name, args=None):
            return d.async_script(BUS_CALL, name, args or {}) or {}

        def shoot(name):
            c.check("screenshot " + name, screenshot(d, os.path.join(shots, "logic_%s.png" % name)))

        def open_page(config):
            r = call("logic_set_full_config", {"config": json.dumps(config)})
            c.check("the configuration is set", r == {"ok": True, "value": None}, r)
            d.s("POST", "/url", {"url": PAGE})
            return wait_for(lambda: d.script(READY) and d.script(
                "return document.querySelectorAll('#drawflow .drawflow-node').length") == len(config["blocks"]) and d.script(
                "return document.querySelectorAll('#drawflow .block-view-header').length") >= 2, 30)

        def deploy():
            click(d, "css selector", '[data-testid="deploy"] .p-splitbutton-button')
            click(d, "css selector", ".confirm-accept")
            return wait_for(lambda: d.script("return !!document.querySelector('[data-testid=\"deploy-dialog\"]')"), 10)

        def close_deploy():
            click(d, "css selector", '[data-testid="deploy-close"]')
            wait_for(lambda: d.script("return !document.querySelector('[data-testid=\"deploy-dialog\"]')"), 10)

        def simulate(scheme):
            click(d, "css selector", '[data-testid="simulation"]')
            c.check("the switch shows the simulation running (%s)" % scheme, wait_for(lambda: d.script(
                "return document.querySelector('[data-testid=\"simulation\"]').dataset.active") == "true", 10))
            c.check("the constant's output shows 5 (%s)" % scheme, wait_for(
                lambda: "(5)" in d.script(VALUES, "#node-src .block-view-outputs"), 20), d.script(VALUES, "#node-src .block-view-outputs"))
            c.check("the display's input shows 5 (%s)" % scheme, wait_for(
                lambda: "(5)" in d.script(VALUES, "#node-disp .block-view-inputs"), 20), d.script(VALUES, "#node-disp .block-view-inputs"))
            shoot("simulation_" + scheme)
            click(d, "css selector", '[data-testid="simulation"]')
            c.check("the simulation stops (%s)" % scheme, wait_for(lambda: "(" not in d.script(VALUES, "#node-disp .block-view-inputs"), 10))

        def script_editor(scheme):
            d.script("document.querySelector('#node-src .block-view-header').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))")
            d.script("document.querySelector('#node-src .block-view-header').dispatchEvent(new PointerEvent('pointerup', { bubbles: true }))")
            c.check("the block is selected (%s)" % scheme, wait_for(lambda: d.script(
                "return !!document.querySelector('[data-testid=\"side-panel\"] #name')"), 10))
            click(d, "css selector", '[data-testid="mode-info"]')
            click(d, "css selector", '[data-testid="source-code"]')
            c.check("the script is coloured in the editor (%s)" % scheme, wait_for(
                lambda: d.script(COLOUR, 'output::set') == "rgb(14, 165, 233)", 20), d.script(COLOUR, 'output::set'))
            c.check("its comment too (%s)" % scheme, d.script(COLOUR, "// the constant") in ("rgb(187, 187, 187)", "rgb(82, 82, 91)"),
                    d.script(COLOUR, "// the constant"))
            shoot("script_" + scheme)
            d.script("document.querySelector('[data-testid=\"source-dialog\"] .p-dialog-close-button').click()")
            click(d, "css selector", '[data-testid="mode-properties"]')

        c.check("the studio starts", start_session(d, exe))
        r = call("hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        c.check("signed in to the hub", r == {"ok": True, "value": None}, r)
        r = call("settings_update_blocks_dir", {"dir": blocks})
        c.check("the blocks directory is set", r.get("ok"), r)
        for desc, code in ((SOURCE, SOURCE_CODE), (DISPLAY, DISPLAY_CODE)):
            r = call("save_block", {"provider": "acme", "version": 1, "descriptor": desc, "code": code})
            c.check("block type %s is saved" % desc["name"], r == {"ok": True, "value": None}, r)

        config = {"groups": [ROOM], "blocks": BLOCKS, "links": LINKS}
        c.check("the logic page shows the two blocks", open_page(config))
        c.check("their link is drawn", wait_for(lambda: d.script("return document.querySelectorAll('#drawflow svg.connection').length") == 1, 10))
        simulate("light")

        seen = len(hub.calls())
        c.check("the deploy dialog opens", deploy())
        c.check("the four steps complete", wait_for(lambda: d.script(STEPS) == ["Completed"] * 4, 30), d.script(STEPS))
        shoot("deploy_light")
        close_deploy()
        held = call("logic_get_full_config").get("value")
        active = hub.file("logic.json") or {}
        c.check("the hub's active configuration is the studio's", held and active.get("config") == held, (active, held))
        sent = [(m, p) for m, p, _ in hub.calls()[seen:] if "/config/deploy/" in p]
        c.check("the hub saw the transaction end", ("POST", "/v1/config/deploy/end") in sent, sent)
        script_editor("light")

        c.check("a block of an unloaded type is shown", open_page({"groups": [dict(ROOM, blocks=ROOM["blocks"] + [
            {"block_id": "ghost", "pos_x": 460, "pos_y": 400}])], "blocks": BLOCKS + [GHOST], "links": LINKS}))
        seen = len(hub.calls())
        c.check("the deploy dialog opens again", deploy())
        c.check("the configuration step fails", wait_for(lambda: d.script(STEPS) == ["Completed", "Failure", "Pending", "Pending"], 30),
                d.script(STEPS))
        c.check("the dialog shows the core's text", d.script(FAILURE) == MISSING, d.script(FAILURE))
        c.check("an error notice is shown", wait_for(lambda: d.script(
            "return [...document.querySelectorAll('.p-toast-message')].some((e) => e.innerText.includes('missing block descriptor'))"), 10))
        shoot("deploy_failure_light")
        sent = [(m, p) for m, p, _ in hub.calls()[seen:] if "/config/deploy/" in p]
        c.check("the hub saw no commit", ("POST", "/v1/config/deploy/end") not in sent, sent)
        close_deploy()

        r = call("settings_update_mode", {"mode": "Dark"})
        c.check("dark mode is chosen", r == {"ok": True, "value": None}, r)
        c.check("the page opens in dark mode", open_page(config) and d.script("return document.documentElement.classList.contains('dark')"))
        simulate("dark")
        deploy()
        c.check("the four steps complete (dark)", wait_for(lambda: d.script(STEPS) == ["Completed"] * 4, 30), d.script(STEPS))
        shoot("deploy_dark")
        close_deploy()
        script_editor("dark")
        c.check("a block of an unloaded type is shown (dark)", open_page({"groups": [dict(ROOM, blocks=ROOM["blocks"] + [
            {"block_id": "ghost", "pos_x": 460, "pos_y": 400}])], "blocks": BLOCKS + [GHOST], "links": LINKS}))
        deploy()
        c.check("the configuration step fails (dark)", wait_for(lambda: "Failure" in (d.script(STEPS) or []), 30), d.script(STEPS))
        shoot("deploy_failure_dark")
        d.end_session()

    return drive("halvane-e2e-logic-run-", checks, stop=[hub.stop], remove=[blocks])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
