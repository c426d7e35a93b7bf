#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X, with `fake-hub` as a second
process, through the window's command bus: signed in to the hub, a configuration of a scheduled
block, a constant block and a block whose callback re-arms itself runs under simulation, and the
page receives the "logic_state" events in order: the scheduled block's run after a reset and a
start, then the constant block's output, its linked input and the three callback runs. Last, a
block calls a web server the script starts on 127.0.0.1, and the reply reaches the page through
the block's response callback.

    simulation_e2e.py <halvane-studio executable> <fake-hub executable>
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logic_config_e2e import WS  # noqa: E402
from window_e2e import BUS_CALL, FakeHubProcess, Outside, drive, main_under_xvfb, start_session, wait_for  # noqa: E402

LISTEN = """
const done = arguments[arguments.length - 1];
window.__states = [];
window.__HALVANE__.listen('logic_state', (e) => window.__states.push(e.payload)).then(() => done(true), () => done(false));
"""
STATES = "return window.__states;"

NUMBER = {"abbrev": "O", "id": "o", "type": "NUMBER", "default": "0"}


def descriptor(name, group, io_type=None, inputs=(), outputs=(NUMBER,), state=()):
    d = {"id": {"provider": "acme", "name": name, "version": 1}, "name": name, "group": group,
         "ioRegisterFilters": [], "inputs": list(inputs), "outputs": list(outputs), "config": [], "state": list(state),
         "locales": {"en": {"name": name, "description": name,
                            "inputs": [{"id": v["id"], "name": v["id"], "description": v["id"]} for v in inputs],
                            "outputs": [{"id": v["id"], "name": v["id"], "description": v["id"]} for v in outputs],
                            "state": [{"id": v["id"], "name": v["id"], "description": v["id"]} for v in state]}}}
    if io_type:
        d["ioType"] = io_type
    return d


BLOCKS = [
    (descriptor("sched", "input", "scheduler"),
     'extern fn std::next_activation_at() {\nreturn 1000\n}\noutput::set("o", 42)\n'),
    (descriptor("const", "input", "constant"), 'output::set("o", 5)\n'),
    (descriptor("chain", "process", inputs=[{"abbrev": "I", "id": "i", "type": "NUMBER", "default": "0"}],
                state=[{"id": "n", "type": "NUMBER", "default": "0"}]),
     'callback::set(0, "step")\n'
     'extern fn step() {\nstate::set("n", state::get("n") + 1)\noutput::set("o", state::get("n"))\n'
     'if (state::get("n") < 3) {\ncallback::set(0, "step")\n}\n}\n'),
]


def web_block(url):
    """An input block that calls `url` when it runs and outputs the reply's status and body."""
    return (descriptor("web", "input", outputs=[NUMBER, {"abbrev": "B", "id": "b", "type": "STRING", "default": ""}]),
            'c = http::client()\nhttp::set_header(c, "X-Block", "web")\nhttp::call(c, "%s")\n'
            'extern fn http::on_response(status, body, headers) {\noutput::set("o", status)\n'
            'output::set("b", body)\n}\n' % url)


def state(block, direction, value, channel=1):
    return {"pointer": {"blockId": block, "channelId": channel}, "direction": direction, "value": value}


def main(exe, hub_exe):
    blocks = tempfile.mkdtemp(prefix="halvane-e2e-blocks-")
    hub = FakeHubProcess(hub_exe, files={"ws.json": WS}, users=["admin:secret"])
    web = Outside(b"hello from the web", "text/plain; charset=utf-8")

    def checks(d, c):
        def call(name, args=None):
            return d.async_script(BUS_CALL, name, args or {}) or {}

        def edit(cmd, data):
            return call("logic_execute_command", {"command": {"cmd": cmd, "data": data}})

        ok = {"ok": True, "value": None}
        c.check("the studio starts", start_session(d, exe))
        r = call("hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        c.check("signed in to the hub", r == ok, r)
        r = call("settings_update_blocks_dir", {"dir": blocks})
        c.check("the blocks directory is set", r.get("ok"), r)
        for desc, code in BLOCKS + [web_block(web.url + "/hello")]:
            r = call("save_block", {"provider": "acme", "version": 1, "descriptor": desc, "code": code})
            c.check("block type %s is saved" % desc["name"], r == ok, r)
            block = {"id": desc["name"], "descriptor_id": desc["id"], "group": desc["group"], "name": desc["name"]}
            if "ioType" in desc:
                block["ioType"] = desc["ioType"]
            r = edit("CreateBlock", block)
            c.check("block %s is placed" % desc["name"], r == ok, r)
        r = edit("CreateLink", {"src": {"blockId": "const", "channelId": 1}, "dst": {"blockId": "chain", "channelId": 1}})
        c.check("const feeds chain", r == ok, r)
        c.check("the page listens for logic_state", d.async_script(LISTEN) is True)

        for name in ("logic_scheduled_exec_reset", "logic_scheduled_exec_start"):
            r = call(name)
            c.check("%s answers null" % name, r == ok, r)
        got = wait_for(lambda: d.script(STATES) or None, 10) or []
        c.check("the scheduled block ran in the first pass", got == [state("sched", "output", "42")], got)
        r = call("logic_scheduled_exec_stop")
        c.check("logic_scheduled_exec_stop answers null", r == ok, r)

        r = call("logic_execute_all_constant_blocks")
        c.check("logic_execute_all_constant_blocks answers null", r == ok, r)
        expected = [state("sched", "output", "42"), state("const", "output", "5"), state("chain", "input", "5"),
                    state("chain", "output", "1"), state("chain", "output", "2"), state("chain", "output", "3")]
        got = wait_for(lambda: (lambda s: s if len(s) >= len(expected) else None)(d.script(STATES) or []), 10) or []
        c.check("the constant run and the callback chain reach the page in order", got == expected, got)

        r = call("logic_synchronize_blocks_state", {"blockId": "chain"})
        c.check("logic_synchronize_blocks_state answers null", r == ok, r)
        got = wait_for(lambda: (lambda s: s[len(expected):] if len(s) >= len(expected) + 2 else None)(d.script(STATES) or []), 10) or []
        canon = lambda states: sorted(json.dumps(x, sort_keys=True) for x in states)  # noqa: E731
        c.check("the chain's stored values come again",
                canon(got) == canon([state("chain", "input", "5"), state("chain", "output", "3")]), got)
        r = call("logic_synchronize_blocks_state", {"blockId": "gone"})
        c.check("an unknown block is not found", r == {"ok": False, "value": "block not found"}, r)

        seen = len(d.script(STATES) or [])
        r = call("logic_execute", {"blockId": "web", "value": "1"})
        c.check("logic_execute of the web block answers null", r == ok, r)
        reply = [state("web", "output", "200"), state("web", "output", "hello from the web", 2)]
        got = wait_for(lambda: (lambda s: s[seen:] if all(x in s[seen:] for x in reply) else None)(
            d.script(STATES) or []), 15) or []
        c.check("the web server's reply reaches the page through the response callback",
                all(x in got for x in reply), got)
        c.check("the web server received the block's call",
                web.requests == ["/hello"] and web.headers[0].get("X-Block") == "web", web.requests)
        d.end_session()

    return drive("halvane-e2e-simulation-", checks, stop=[hub.stop, web.close], remove=[blocks])


if __name__ == "__main__":
    sys.exit(main_under_xvfb(__doc__, main))
