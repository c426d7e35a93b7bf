#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X through the block editor page
as a user would: authors an output block from nothing (name, description, type, I/O type, a
register filter and an input through their dialogs), writes its script in the script editor,
compiles it and saves it with a provider; the block is then listed by
`logic_list_block_descriptors` as a local block, its files are in the blocks directory, and it is
still listed after a restart. Screenshots of the page (placeholder, preview, script, save dialog),
Light and Dark, go into the given folder.

    beditor_e2e.py <halvane-studio executable> <screenshot folder>
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, click, drive, main_under_xvfb, screenshot, shown, start_session,  # noqa: E402
                        type_into, wait_for)

PAGE_URL = "halvane://localhost/beditor"
# A statement ends at its line end; the editor keeps the indentation of the line before.
SCRIPT = "extern fn on_input() {\nregister::set(input::value())\n}\n"


def main(exe, shots):
    blocks = tempfile.mkdtemp(prefix="halvane-e2e-blocks-")

    def press(d, selector):
        click(d, "css selector", selector)

    def fill(d, selector, text):
        """Types into a field once it has stopped moving: keys given while a dialog still grows
        into its place are lost."""
        press(d, selector)
        type_into(d, selector, text)

    def choose(d, selector, label):
        press(d, selector)
        wait_for(lambda: d.script("return document.querySelectorAll('.p-select-overlay [role=\"option\"]').length > 0"), 5)
        click(d, "xpath", "//*[contains(@class,'p-select-overlay')]//li[@role='option'][normalize-space()='%s']" % label)
        wait_for(lambda: not shown(d, ".p-select-overlay"), 5)

    def gone(d, selector):
        return wait_for(lambda: not shown(d, selector), 10)

    def notice(d, text):
        return wait_for(lambda: d.script(
            "return [...document.querySelectorAll('.p-toast-message')].some((t) => t.innerText.includes(arguments[0]))", text), 10)

    def shots_of(d, c, name):
        for scheme in ("light", "dark"):
            d.script("document.documentElement.classList.toggle('dark', arguments[0])", scheme == "dark")
            c.check("a screenshot of the %s (%s)" % (name, scheme),
                    screenshot(d, os.path.join(shots, "beditor-%s-%s.png" % (name, scheme))))
        d.script("document.documentElement.classList.toggle('dark', false)")

    def local_blocks(d):
        r = d.async_script(BUS_CALL, "logic_list_block_descriptors", {}) or {}
        return [(b["descriptor"]["id"], b["descriptor"]["name"]) for b in r.get("value") or [] if b.get("local")]

    def checks(d, c):
        c.check("the studio starts", start_session(d, exe))
        r = d.async_script(BUS_CALL, "settings_update_blocks_dir", {"dir": blocks}) or {}
        c.check("the blocks directory is set", r.get("ok"), r)
        d.s("POST", "/url", {"url": PAGE_URL})
        c.check("the page opens with the placeholder of a block that does not pass the check",
                wait_for(lambda: shown(d, '[data-testid="block-not-ready"]'), 20))
        c.check("no local block yet", local_blocks(d) == [], local_blocks(d))
        shots_of(d, c, "new")

        type_into(d, "#be-name", "Lamp Switch")
        type_into(d, "#be-description", "Switches a lamp")
        choose(d, '[data-testid="group"]', "output")
        choose(d, '[data-testid="io-type-select"]', "register")

        press(d, '[data-list="registers"] .list-add')
        choose(d, '[data-testid="register-dialog"] [data-testid="rf-module"]', "Relay")
        press(d, '[data-testid="rf-registers"] [role="option"]')
        press(d, '[data-testid="rf-save"]')
        c.check("the register filter is listed", gone(d, '[data-testid="register-dialog"]') and wait_for(lambda: d.script(
            "return document.querySelector('[data-list=\"registers\"] .be-row-label')?.innerText.trim()") == "Relay - (1)", 10))

        press(d, '[data-list="inputs"] .list-add')
        fill(d, "#io-id", "on")
        fill(d, "#io-name", "On")
        fill(d, "#io-abbrev", "ON")
        fill(d, "#io-description", "Whether the lamp is on")
        press(d, '[data-testid="io-next"]')
        wait_for(lambda: shown(d, "#io-default"), 10)
        fill(d, "#io-default", "0")
        press(d, '[data-testid="io-save"]')
        c.check("the input is listed", gone(d, '[data-testid="io-dialog"]') and wait_for(lambda: d.script(
            "return document.querySelector('[data-list=\"inputs\"] .be-row-label')?.innerText.trim()") == "ON - on", 10))
        c.check("the core's check passes and the preview shows the block", wait_for(
            lambda: shown(d, '#block_preview .drawflow .block-outline'), 10))
        shots_of(d, c, "preview")

        press(d, '[data-testid="code-tab"]')
        c.check("the script editor is shown", wait_for(lambda: shown(d, ".monaco-editor textarea"), 20))
        press(d, ".monaco-editor .view-lines")
        type_into(d, ".monaco-editor textarea", SCRIPT.replace("\n", "\ue007"))  # line ends typed as Enter
        press(d, '[data-testid="compile"]')
        c.check("the script compiles", notice(d, "Code compiled successfully"))
        c.check("the script is coloured", d.script(
            "return [...document.querySelectorAll('.monaco-editor .view-line span span')]"
            ".some((s) => s.textContent === 'register::set' && getComputedStyle(s).color === 'rgb(14, 165, 233)')"))
        shots_of(d, c, "code")

        press(d, '[data-testid="save"]')
        c.check("the save dialog opens", wait_for(lambda: shown(d, "#be-provider"), 10))
        fill(d, "#be-provider", "acme")
        c.check("the provider is typed", wait_for(lambda: d.script("return document.querySelector('#be-provider').value") == "acme", 5))
        shots_of(d, c, "save")
        press(d, '[data-testid="save-confirm"]')
        c.check("the block is saved", notice(d, "The block has been saved successfully"))
        c.check("the form starts afresh", wait_for(lambda: d.script("return document.querySelector('#be-name').value") == "", 10))
        identity = {"provider": "acme", "name": "lamp_switch", "version": 1}
        c.check("the core lists the new local block", wait_for(lambda: local_blocks(d) == [(identity, "Lamp Switch")], 10),
                local_blocks(d))
        folder = os.path.join(blocks, "blocks", "acme", "1", "lamp_switch")
        c.check("its files are in the blocks directory", sorted(os.listdir(folder)) == ["code.hlvn", "definition.json", "en.json"]
                if os.path.isdir(folder) else False, folder)
        d.end_session()

        c.check("the studio starts again", start_session(d, exe))
        c.check("after a restart the block is still listed", wait_for(lambda: local_blocks(d) == [(identity, "Lamp Switch")], 20),
                local_blocks(d))
        d.end_session()

    return drive("halvane-e2e-beditor-", checks, remove=[blocks])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
