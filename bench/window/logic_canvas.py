#!/usr/bin/python3
"""The logic page's canvas in the window, a room of 200 blocks and 300 links against one of 4
blocks and 4 links, in alternating order, each from a fresh data home, signed in to a `fake-hub`
process of its own that holds the configuration (the studio pulls it with `logic_get`):

- drawn: from the click on the side bar's link to the logic page (from the settings page) until
  every block has its node, every block in view its picture and every link its path, read in the
  page at the first frame that shows them all (a block's picture is drawn when its node first
  comes into view);
- drag: one block with four links (two in, two out, in both rooms) pressed and moved by 20
  moves of the X pointer (XTEST, on the script's own Xvfb screen), one every 8 ms as from a
  125 Hz mouse, then released: the frames the page painted from the press to the release, per
  second, and the longest time between two frames meanwhile. (WebDriver's pointer actions are
  not used for this: they reach the page at the driver's pace, not a mouse's.)

    logic_canvas.py ROUNDS <halvane-studio> <fake-hub> [EARLIER-STUDIO]

Prints each round, then the medians with their spread ((max - min) / median) and the ratios of
the large room to the small one (goals: drawn at most 1.5x, frame rate at least 0.8x). An earlier
studio executable (another build, with its halvane-studio.json beside it) joins the rotation as
"before". Pin it to cores of its own (`taskset -c 10,11`): every process it starts inherits the
mask.
"""

import contextlib
import ctypes
import ctypes.util
import io
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "desktop", "tests", "e2e"))
import window_e2e as e2e  # noqa: E402
from logic_page_e2e import WS  # noqa: E402
sys.path.insert(0, HERE)
from first_page import medians, rotate, summary, studios_of  # noqa: E402

MOVES = 20
NUMBER = "NUMBER"
MIX = {"id": {"provider": "acme", "name": "mix", "version": 1}, "name": "Mix", "group": "process",
       "ioRegisterFilters": [], "config": [], "state": [],
       "inputs": [{"abbrev": "A", "id": "a", "type": NUMBER, "default": "0"},
                  {"abbrev": "B", "id": "b", "type": NUMBER, "default": "0"}],
       "outputs": [{"abbrev": "O", "id": "o", "type": NUMBER, "default": "0"}],
       "locales": {"en": {"name": "Mix", "description": "The mix block",
                          "inputs": [{"id": v, "name": v, "description": v} for v in ("a", "b")],
                          "outputs": [{"id": "o", "name": "o", "description": "o"}]}}}
CODE = 'output::set("o", input::value())\n'


def link(src, dst, channel):
    return {"id": "%s-%s-%d" % (src, dst, channel), "src": {"blockId": src, "channelId": 1},
            "dst": {"blockId": dst, "channelId": channel}}


def links_of(blocks, count):
    """Block k feeds block k+1 (first input) for the first `blocks` links and block k+50 (second
    input) for the rest; b0 then has four links. With 4 blocks, four links all at b0."""
    if blocks == 4:
        return [link("b0", "b1", 1), link("b0", "b2", 1), link("b3", "b0", 1), link("b1", "b0", 2)]
    ids = ["b%d" % i for i in range(blocks)]
    out = []
    for k in range(count):
        if k < blocks:
            out.append(link(ids[k], ids[(k + 1) % blocks], 1))
        else:
            out.append(link(ids[k - blocks], ids[(k - blocks + 50) % blocks], 2))
    return out


def configuration(blocks, links):
    ids = ["b%d" % i for i in range(blocks)]
    room = {"id": "r-main", "name": "Main", "create_date": "2026-01-01T10:00:00Z",
            "blocks": [{"block_id": b, "pos_x": 40 + (i % 10) * 300, "pos_y": 60 + (i // 10) * 240}
                       for i, b in enumerate(ids)]}
    return {"groups": [room],
            "blocks": [{"id": b, "descriptor_id": MIX["id"], "group": "process", "name": ""} for b in ids],
            "links": links_of(blocks, links)}


# From the click on the side bar's link until a frame in which every block has its node, every
# node in view its picture and every link its path.
OPEN_AND_WAIT = r"""
const done = arguments[arguments.length - 1];
const [blocks, links] = arguments[0];
const link = document.querySelector('.sidebar-link[href="/logic"]');
if (!link) return done({ error: 'no side-bar link to the logic page' });
const t0 = performance.now();
const limit = setTimeout(() => done({ error: 'not drawn within 60 s' }), 60000);
const check = () => {
  const nodes = [...document.querySelectorAll('#drawflow .parent-node')];
  const shown = nodes.filter((n) => n.style.display !== 'none');
  const views = shown.filter((n) => n.querySelector('.block-view-header')).length;
  const paths = [...document.querySelectorAll('#drawflow svg.connection .main-path')].filter((p) => p.getAttribute('d')).length;
  if (nodes.length === blocks && shown.length > 0 && views === shown.length && paths === links) { clearTimeout(limit); done({ drawn: performance.now() - t0 }); }
  else requestAnimationFrame(check);
};
link.click();
requestAnimationFrame(check);
"""

# Counts the frames from the press to the release (the pointer events the page receives).
COUNT_FRAMES = r"""
const s = window.__frames = { down: null, up: null, frames: 0, gap: 0, last: null, counting: true };
window.addEventListener('pointerdown', () => { s.down = performance.now(); s.last = s.down; s.frames = 0; }, { capture: true, once: true });
window.addEventListener('pointerup', () => { s.up = performance.now(); }, { capture: true, once: true });
const tick = (t) => {
  if (!s.counting) return;
  if (s.down !== null && s.up === null) { s.frames++; s.gap = Math.max(s.gap, t - s.last); s.last = t; }
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""

FRAMES_DONE = r"""
const done = arguments[arguments.length - 1];
const s = window.__frames;
const finish = () => requestAnimationFrame((t) => {
  s.counting = false;
  done({ down: s.down, up: s.up, frames: s.frames, gap: Math.max(s.gap, t - (s.last ?? t)), end: t,
         left: document.querySelector('#node-b0').style.left });
});
if (s.up !== null) finish(); else window.addEventListener('pointerup', finish, { capture: true, once: true });
"""

CENTRE = """
const r = document.querySelector(arguments[0]).getBoundingClientRect();
return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
"""


# Where the page's viewport is on the X screen: the offset of the last pointer move it received.
TRACK_POINTER = r"""
window.__pointer = null;
window.addEventListener('pointermove', (e) => {
  window.__pointer = [e.screenX - e.clientX, e.screenY - e.clientY, e.clientX, e.clientY];
}, { capture: true });
"""

MOUSE_HZ = 125


class XPointer:
    """The X server's own pointer on the script's display, moved and pressed through the XTEST
    extension: the window gets the same events as from a mouse."""

    def __init__(self):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.xlib.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display for the pointer")

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xlib.XSync(self.display, 0)

    def button(self, pressed):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1 if pressed else 0, 0)
        self.xlib.XSync(self.display, 0)

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def x_drag(d, x, y):
    """Hovers the block, presses, makes the moves at a mouse's report rate and releases, with the
    X pointer: the window gets them as they come, as from a person's hand."""
    pointer = XPointer()
    try:
        d.script(TRACK_POINTER)
        pointer.move(x + 40, y + 40)
        if not e2e.wait_for(lambda: d.script("return window.__pointer"), 10):
            raise RuntimeError("the page got no pointer move")
        ox, oy = d.script("return window.__pointer")[:2]
        pointer.move(x + ox, y + oy)
        if not e2e.wait_for(lambda: d.script("return window.__pointer")[2:] == [x, y], 10):
            raise RuntimeError("the pointer did not reach the block")
        pointer.button(True)
        period = 1 / MOUSE_HZ
        start = time.perf_counter()
        for i in range(1, MOVES + 1):
            time.sleep(max(0.0, start + i * period - time.perf_counter()))
            pointer.move(x + ox + i * 6, y + oy + i * 3)
        time.sleep(max(0.0, start + (MOVES + 1) * period - time.perf_counter()))
        pointer.button(False)
    finally:
        pointer.close()


def one_start(exe, hub_exe, blocks, links):
    config = configuration(blocks, links)
    hub = e2e.FakeHubProcess(hub_exe, files={"lists.json": {"modes": [], "schedules": [], "timezones": []}, "ws.json": WS,
                                             "logic.json": {"config": config, "programs": {}}}, users=["admin:secret"])
    folder = tempfile.mkdtemp(prefix="halvane-bench-blocks-")
    result = {}

    def checks(d, _c):
        def call(name, args=None):
            got = d.async_script(e2e.BUS_CALL, name, args or {}) or {}
            if not got.get("ok"):
                raise RuntimeError("%s: %r" % (name, got))
            return got.get("value")

        if not e2e.start_session(d, exe):
            raise RuntimeError("%s: no session" % exe)
        call("hhub_signin", {"host": "127.0.0.1", "port": hub.port, "username": "admin", "password": "secret"})
        call("settings_update_blocks_dir", {"dir": folder})
        call("save_block", {"provider": "acme", "version": 1, "descriptor": MIX, "code": CODE})
        call("logic_get")
        d.s("POST", "/url", {"url": "halvane://localhost/settings"})
        if not e2e.wait_for(lambda: d.script("return !!document.querySelector('.settings-page')"), 20):
            raise RuntimeError("no settings page")
        opened = d.async_script(OPEN_AND_WAIT, [blocks, len(config["links"])])
        if "drawn" not in opened:
            raise RuntimeError(opened.get("error", "the logic page was not drawn"))
        x, y = d.script(CENTRE, "#node-b0 .block-view-header")
        d.script(COUNT_FRAMES)
        x_drag(d, x, y)
        frames = d.async_script(FRAMES_DONE)
        if frames["left"] == "40px":
            raise RuntimeError("the block did not move")
        seconds = (frames["end"] - frames["down"]) / 1000
        result.update(drawn=opened["drawn"], drag=frames["end"] - frames["down"], fps=frames["frames"] / seconds,
                      gap=frames["gap"])

    try:
        with contextlib.redirect_stdout(io.StringIO()):  # drive's tally of checks, which this makes none of
            e2e.drive("halvane-logic-canvas-", checks)
    finally:
        hub.stop()
        shutil.rmtree(folder, ignore_errors=True)
    if "fps" not in result:
        raise RuntimeError("the round did not run")
    return result["drawn"], result["drag"], result["fps"], result["gap"]


def main():
    code = e2e.rerun_under_xvfb()
    if code is not None:
        return code
    rounds, hub_exe, studios = studios_of(sys.argv)
    cases = [(studio + size, path, blocks, links) for studio, path in studios
             for size, blocks, links in (("4 blocks", 4, 4), ("200 blocks", 200, 300))]
    results = {case[0]: [] for case in cases}
    labels = ("drawn", "drag", "frames/s", "longest gap")
    units = ("%.0f ms", "%.0f ms", "%.1f", "%.0f ms")
    for r, (name, path, blocks, links), row in rotate(rounds, cases, lambda case: one_start(case[1], hub_exe, case[2], case[3])):
        results[name].append(row)
        print("round %d %-17s %s" % (r, name, ", ".join(("%s " + u) % (label, v) for label, u, v in zip(labels, units, row))),
              flush=True)
    for name, rows in results.items():
        print("%-17s %s" % (name, ", ".join(medians([row[i:i + 1] for row in rows], labels[i:i + 1], units[i]) for i in range(4))))
    for studio, _ in studios:
        small, large = ([summary([row[i] for row in results[studio + size]])[0] for i in range(4)]
                        for size in ("4 blocks", "200 blocks"))
        print("%sratios 200/4: drawn %.2f (goal <= 1.5), frame rate %.2f (goal >= 0.8)"
              % (studio, large[0] / small[0], large[2] / small[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
