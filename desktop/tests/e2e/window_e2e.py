#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X and checks its window, the
command bus, events, the navigation and frame refusals and the plugin permission list.

    window_e2e.py <halvane-studio executable> <screenshot path>

Every server it talks to is its own, on 127.0.0.1.
"""

import http.server
import inspect
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SCREEN = "1920x1200x24"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


_OWN_DISPLAY = "HALVANE_E2E_OWN_DISPLAY"


def rerun_under_xvfb():
    """Runs this script again on an X display of its own and gives its exit code; there, None.
    The display is a new Xvfb whose number the server itself picks among the free ones
    (-displayfd), so scripts started side by side never share one, nor a display the caller had.
    It never resets (-noreset): a server resets when its last client leaves, and a studio started
    again just then finds no display."""
    if os.environ.get(_OWN_DISPLAY) == "1":
        return None
    if not shutil.which("Xvfb"):
        print("no Xvfb")
        return 1
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()  # written once the server accepts clients
    try:
        if not number.isdigit():
            print("Xvfb did not start")
            return 1
        env = dict(os.environ, DISPLAY=":" + number, **{_OWN_DISPLAY: "1"})
        env.pop("XAUTHORITY", None)
        return subprocess.call([sys.executable] + sys.argv, env=env)
    finally:
        server.terminate()
        server.wait(timeout=10)


SKIPPED = 77
_IN_NAMESPACE = "HALVANE_E2E_IN_NAMESPACE"


def sh(command):
    """True when the shell command succeeds; its output is dropped."""
    return subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def rerun_in_network_namespace(needs=()):
    """Outside a private network namespace: runs this script again inside one of its own
    (`unshare -rn`) and gives its exit code, or SKIPPED when none can be made or one of `needs`
    ((shell command run in a fresh namespace, why it is needed)) fails there. Inside it: None."""
    if os.environ.get(_IN_NAMESPACE) == "1":
        return None
    if not sh("unshare -rn true"):
        print("skipped: no private network namespace (`unshare -rn` is not permitted here)")
        return SKIPPED
    for command, why in needs:
        if not sh("unshare -rn " + command):
            print("skipped: " + why)
            return SKIPPED
    env = dict(os.environ, **{_IN_NAMESPACE: "1"})
    return subprocess.call(["unshare", "-rn", sys.executable] + sys.argv, env=env)


def start_driver(prefix, environment=None):
    """A fresh data home and WebKitWebDriver listening on a free loopback port: (home, driver
    process, Driver). The studio gets the driver's environment: this process's, or `environment`
    when given, with an installation file of the script's own (own_installation) unless it names
    one. A port that another process took between its choice and the driver's start is given up
    for another one, so the Driver never talks to someone else's driver."""
    home = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ if environment is None else environment, HALVANE_STUDIO_TEST_AUTOMATION="1",
               XDG_DATA_HOME=home, WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1")
    if not env.get("HALVANE_STUDIO_CONFIG"):
        env["HALVANE_STUDIO_CONFIG"] = own_installation(home, {})
    for _ in range(5):
        port = free_port()
        proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % port, "--host=127.0.0.1"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_for(lambda: proc.poll() is not None or listening(proc.pid, port), 20) and proc.poll() is None:
            break
        stop_driver(proc)
    d = Driver(port)
    d.home = home
    return home, proc, d


def listening(pid, port):
    """True when process `pid` holds the listening TCP socket of `port`."""
    sockets = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                sockets.add("socket:[%s]" % fields[9])
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) in sockets for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


def studio_log(d):
    """The text of the studio's log file in the driver's data home ("" before the studio wrote one)."""
    try:
        with open(os.path.join(d.home, "Halvane", "HalvaneApp", "data", "logs", "halvane.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def start_session(d, exe):
    """Opens the studio's window through the driver; true once its first page has loaded."""
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": exe, "args": ["--automation"]}}}}
    d.session = d.call("POST", "/session", caps)["value"]["sessionId"]
    d.s("POST", "/timeouts", {"script": 15000, "pageLoad": 15000})
    return wait_for(lambda: d.script(
        "return document.readyState === 'complete' && !!document.getElementById('product-name')"), 20)


# True once the sign-in page has had every answer of its start: it then puts the keyboard focus
# into its environment selector.
SIGN_IN_READY = "return !!document.activeElement && document.activeElement.id === 'environment'"


def close_session(d):
    """Ends the driver's session, if one is open."""
    try:
        if d.session:
            d.call("DELETE", "/session/" + d.session, timeout=20)
    except Exception as e:  # the session may already be gone
        print("closing the session: %s" % e)


def drive(prefix, checks, environment=None, prepare=None, stop=(), remove=()):
    """Starts WebKitWebDriver with a fresh data home (see start_driver) and, once it is ready, runs
    checks(driver, Checks()); then ends the session and the driver and removes the home. Prints
    the tally and gives the exit code. `prepare(home)`, when given, runs before the checks (to lay
    out files the studio reads at start). Whatever happens, the script's own servers are stopped
    last by calling each of `stop` (a hub's `stop`, a server's `close`) and the folders in `remove`
    are removed. Under the sanitizers, a report that any of the script's processes wrote fails it
    (see sanitizer_reports_to_folder)."""
    try:
        code = _drive(prefix, checks, environment, prepare)
    finally:
        for end in stop:
            end()
        for folder in remove:
            shutil.rmtree(folder, ignore_errors=True)
    return _sanitizer_reports(code)


# Run against the sanitizer tree's executables, with HALVANE_E2E_SANITIZER_LOGS naming a folder: the
# sanitizers of every process the script starts (the studio, fake-hub) write their reports into
# that folder's subfolder named after the script instead of into output nobody reads, and the
# script fails when it finds one there at its end.
_SANITIZER_LOGS = "HALVANE_E2E_SANITIZER_LOGS"
_SANITIZER_FOLDER = "HALVANE_E2E_SANITIZER_FOLDER"


def sanitizer_reports_to_folder():
    """Points the sanitizers' log_path into this script's own empty report folder (once: a run of
    the script again under Xvfb or in a namespace keeps the folder). Does nothing without
    HALVANE_E2E_SANITIZER_LOGS."""
    root = os.environ.get(_SANITIZER_LOGS)
    if not root or os.environ.get(_SANITIZER_FOLDER):
        return
    folder = os.path.join(os.path.abspath(root), os.path.splitext(os.path.basename(sys.argv[0]))[0])
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    os.environ[_SANITIZER_FOLDER] = folder
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        options = os.environ.get(name, "")
        os.environ[name] = (options + ":" if options else "") + "log_path=" + os.path.join(folder, "report")


def _sanitizer_reports(code):
    folder = os.environ.get(_SANITIZER_FOLDER)
    if not folder:
        return code
    reports = sorted(f for f in os.listdir(folder) if os.path.getsize(os.path.join(folder, f)) > 0)
    for name in reports:
        with open(os.path.join(folder, name), errors="replace") as f:
            print("sanitizer report %s:\n%s" % (os.path.join(folder, name), f.read()[:20000]))
    if reports:
        print("%d sanitizer reports in %s" % (len(reports), folder))
        return 1
    print("no sanitizer report in %s" % folder)
    return code


def _drive(prefix, checks, environment, prepare):
    home, driver_proc, d = start_driver(prefix, environment)
    c = Checks()
    ended = False
    try:
        if prepare is not None:
            prepare(home)
        if not wait_for(lambda: _ready(d), 20):
            print("WebKitWebDriver did not start")
            return 1
        checks(d, c)
        ended = True
    finally:
        if c.failed or not ended:
            # what the studio did up to then, to tell a fault of the studio from one of the script
            print("the studio's log ends:\n" + "\n".join(studio_log(d).splitlines()[-40:]))
        close_session(d)
        stop_driver(driver_proc)
        shutil.rmtree(home, ignore_errors=True)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 0 if c.failed == 0 else 1


def stop_driver(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


class Outside:
    """A loopback web server standing for a foreign site: it records the path and the headers of
    every request it gets and answers each with `body` (by default a page that reports whether it
    reached the studio's bridge)."""

    PROBE = (b"<html><body><script>"
             b"const reached = typeof window.__HALVANE__ !== 'undefined' || "
             b"!!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvane);"
             b"fetch('/reached?' + reached);"
             b"</script></body></html>")

    def __init__(self, body=PROBE, content_type="text/html"):
        self.requests = []
        self.headers = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append(self.path)
                outer.headers.append(self.headers)
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Driver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None
        self.home = None  # the studio's data home

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            raise RuntimeError("%s %s: %s" % (method, path, e.read().decode(errors="replace")))

    def s(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)["value"]

    def script(self, source, *args):
        return self.s("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.s("POST", "/execute/async", {"script": source, "args": list(args)})

    def end_session(self):
        """Ends the session, which closes the studio."""
        self.s("DELETE", "")
        self.session = None


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


# True once nothing moves in the page: no dialog or overlay coming or going, no colour fading (any
# animation or transition that runs, but the endless ones, such as a pulsing dot). The classes of
# a transition do not tell: the overlay mask of an open dialog keeps its enter class.
STILL = ("return !document.getAnimations().some((a) => a.playState === 'running' && !!a.effect "
         "&& a.effect.getComputedTiming().iterations !== Infinity)")


def click(d, using, value, seconds=10):
    """Clicks the element that the locator finds, as a user would: once it is there, nothing moves
    in the page (a click given while a dialog still grows into its place lands beside its button)
    and nothing covers it any more (a dialog just closed, whose mask has not yet gone)."""
    end = time.time() + seconds
    while True:
        try:
            element = d.s("POST", "/element", {"using": using, "value": value})[ELEMENT]
            if d.script(STILL) or time.time() >= end:
                d.s("POST", "/element/%s/click" % element, {})
                return
        except RuntimeError:
            if time.time() >= end:
                raise
        time.sleep(0.1)


# A click as the pointer gives it, for elements WebDriver's own click refuses (SVG groups, elements
# whose layout has not settled).
PRESS = "document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true }))"


def shown(d, selector):
    """True while an element matches the CSS selector."""
    return d.script("return !!document.querySelector(arguments[0])", selector)


def type_into(d, selector, text):
    """Types the text into the element that the CSS selector finds, as a user would."""
    element = d.s("POST", "/element", {"using": "css selector", "value": selector})[ELEMENT]
    d.s("POST", "/element/%s/value" % element, {"text": text})


# Runs a call on the bus and reports {ok, value} through the WebDriver callback.
BUS_CALL = """
const done = arguments[arguments.length - 1];
window.__HALVANE__.invoke(arguments[0], arguments[1])
  .then((value) => done({ ok: true, value }), (value) => done({ ok: false, value }));
"""

LISTEN_AND_EMIT = """
const done = arguments[arguments.length - 1];
const timer = setTimeout(() => done({ timeout: true }), 5000);
window.__HALVANE__.listen('device', (e) => { clearTimeout(timer); done({ event: e.event, payload: e.payload }); })
  .then(() => window.__HALVANE__.invoke('test_emit', { event: 'device', payload: { id: 7, name: 'relay' } }));
"""

# A call with a 32 MiB argument and a plugin call made right after it: the order in which they
# were answered, the answers, and the milliseconds each took from its own call ("sent": the
# page's own time to send the large call).
LARGE_AND_PLUGIN = """
const done = arguments[arguments.length - 1];
const data = '0123456789abcde"'.repeat(2 << 20);
const order = [], ms = {};
const settle = (name, t) => (r) => { order.push(name); ms[name] = Math.round(performance.now() - t); return r; };
const t0 = performance.now();
const large = window.__HALVANE__.invoke('no_such_command', { data })
  .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })).then(settle('large', t0));
const t1 = performance.now();
ms.sent = Math.round(t1 - t0);
const plugin = window.__HALVANE__.invoke('plugin:os|platform', {}).then(settle('plugin', t1));
Promise.all([large, plugin]).then(([l, p]) => done({ order, ms, large: l, plugin: p }));
"""

# A subframe of a loopback page; FRAME_STATE reads what it reached, then removes it.
SUBFRAME = """
const frame = document.createElement('iframe');
frame.id = 'loopback-frame';
frame.src = arguments[0] + '/frame.html';
document.body.appendChild(frame);
"""

FRAME_STATE = """
const frame = document.getElementById('loopback-frame');
let href = null, bridge = null, handler = null;
try {
  href = frame.contentWindow.location.href;
  bridge = typeof frame.contentWindow.__HALVANE__;
  handler = typeof (frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers &&
                    frame.contentWindow.webkit.messageHandlers.halvane);
} catch (e) { href = 'cross-origin: ' + e; }
frame.remove();
return { href, bridge, handler };
"""


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print("ok   " + name)
        else:
            self.failed += 1
            print("FAIL " + name + (": " + str(detail) if detail else ""))


def window_geometry(title):
    """The size of the top-level X window named `title`, from xwininfo."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    for line in out.splitlines():
        if '"%s"' % title in line:
            # e.g.  0x1200003 "Halvane Studio": ("halvane-studio" "Halvane-studio")  1920x1200+0+0  +0+0
            for token in line.split():
                if "x" in token and "+" in token and token[0].isdigit():
                    size = token.split("+")[0]
                    w, h = size.split("x")
                    return int(w), int(h)
    return None


# Grabs the whole X screen into the PNG file argv[1], with the system's GTK bindings.
ROOT_GRAB = """
import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], 'png', [], [])
"""


# Resolves once the page has drawn two more frames: what changed before the call is on the screen.
PAINTED = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
"""


def screenshot(d, path):
    """Keeps a picture of the window in `path`, as the user sees it: once nothing moves in the
    page (STILL) and it has drawn its frames, a grab of the script's own X screen, which the window
    fills. (WebKitWebDriver's screenshot waits for a repaint that Xvfb does not give on some pages,
    and holds the driver's later commands meanwhile.) True when a PNG was written."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    wait_for(lambda: d.script(STILL), 10)
    d.async_script(PAINTED)
    if subprocess.call(["/usr/bin/python3", "-c", ROOT_GRAB, path], timeout=30) != 0:
        return False
    with open(path, "rb") as f:
        return f.read(8).startswith(b"\x89PNG")


def screenshots_light_and_dark(d, c, folder, name):
    """Checks two screenshots of the window, `name`-light.png and `name`-dark.png in `folder`: the
    page as it is and with the dark appearance's class set; then the light one is back."""
    for scheme in ("light", "dark"):
        d.script("document.documentElement.classList.toggle('dark', arguments[0])", scheme == "dark")
        c.check("a screenshot of %s (%s)" % (name, scheme), screenshot(d, os.path.join(folder, "%s-%s.png" % (name, scheme))))
    d.script("document.documentElement.classList.toggle('dark', false)")


class FakeHubProcess:
    """A `fake-hub` process on 127.0.0.1 (port 0: a free one) with a state folder of its own;
    `files` ({name: JSON value}: ws.json, lists.json, modules.json, routes.json) are written
    there before it starts; `extra_args` are added to its command line."""

    def __init__(self, exe, port=0, files=None, users=(), issue=None, extra_args=()):
        self.state = tempfile.mkdtemp(prefix="halvane-e2e-hub-")
        for name, content in (files or {}).items():
            with open(os.path.join(self.state, name), "w") as f:
                json.dump(content, f)
        args = [exe, "--port", str(port), "--state", self.state]
        for user in users:
            args += ["--user", user]
        if issue:
            args += ["--issue", issue]
        args += list(extra_args)
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(os.path.join(self.state, "port")), 10):
            self.stop()
            raise RuntimeError("fake-hub did not start")
        with open(os.path.join(self.state, "port")) as f:
            self.port = int(f.read())

    def file(self, name):
        """A JSON file of the state folder, read."""
        with open(os.path.join(self.state, name)) as f:
            return json.load(f)

    def tokens(self):
        return self.file("tokens.json")

    def requests(self, method=None, path=None):
        """The logged requests, with that method and path when given."""
        with open(os.path.join(self.state, "requests.jsonl")) as f:
            lines = [json.loads(line) for line in f if line.strip()]
        return [r for r in lines if (method is None or r["method"] == method)
                and (path is None or r["target"].split("?")[0] == path)]

    def calls(self):
        """(method, target, body read as JSON or None) of every logged request."""
        return [(r["method"], r["target"], json.loads(r["body"]) if r["body"] else None) for r in self.requests()]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.state, ignore_errors=True)


# The development client identity (testing/pki), which the build's own configuration names too.
PKI = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing", "pki"))


def own_installation(folder, settings):
    """Writes folder/halvane-studio.json: the development client identity and `settings`, every
    other key at its default (not the build's file beside the executable, which names the sample
    block library and fake-hub's firmware server for `./studio run`). Gives its path."""
    installation = {"clientKey": os.path.join(PKI, "client.key"), "clientCert": os.path.join(PKI, "client.pem")}
    installation.update(settings)
    path = os.path.join(folder, "halvane-studio.json")
    with open(path, "w") as f:
        json.dump(installation, f)
    return path


def use_relay(exe, port):
    """Points the studio at a relay on 127.0.0.1:port through an installation file of its own
    (HALVANE_STUDIO_CONFIG; the development trust material kept). Gives the folder of that file,
    for the caller to remove."""
    return use_installation(exe, {"relayHost": "127.0.0.1:%d" % port})


def use_installation(exe, settings):
    """The same for any keys of the installation file: `settings` added to the development client
    identity (own_installation) for the studio `exe`."""
    config_dir = tempfile.mkdtemp(prefix="halvane-e2e-config-")
    os.environ["HALVANE_STUDIO_CONFIG"] = own_installation(config_dir, settings)
    return config_dir


def main_under_xvfb(doc, inside):
    """The main of a script whose arguments are paths, one for each parameter of inside: under Xvfb,
    gives inside(the paths, made absolute); 2 with the usage text for another number of them."""
    count = len(inspect.signature(inside).parameters)
    if len(sys.argv) != count + 1:
        print(doc)
        return 2
    sanitizer_reports_to_folder()
    rerun = rerun_under_xvfb()
    if rerun is not None:
        return rerun
    return inside(*(os.path.abspath(a) for a in sys.argv[1:]))


def main_on_private_loopback(doc, inside):
    """The main of a script `<executable> <output path>` that needs a hub on 127.0.0.1:443: inside a
    private network namespace of its own (77 where none can be made), with the loopback up and under
    Xvfb, gives inside(executable, output path)."""
    if len(sys.argv) != 3:
        print(doc)
        return 2
    exe = os.path.abspath(sys.argv[1])
    sanitizer_reports_to_folder()
    rerun = rerun_in_network_namespace()
    if rerun is not None:
        return rerun
    if not sh("ip link set lo up"):
        print("the loopback interface could not be brought up")
        return 1
    rerun = rerun_under_xvfb()
    if rerun is not None:
        return rerun
    return inside(exe, os.path.abspath(sys.argv[2]))


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    exe, shot = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rerun = rerun_under_xvfb()
    if rerun is not None:
        return rerun

    outside = Outside()

    def checks(d, c):
        loaded = start_session(d, exe) and wait_for(lambda: d.script(SIGN_IN_READY), 20)
        c.check("the sign-in page starts and shows the product name", loaded and d.script(
            "return document.getElementById('product-name').textContent") == "Halvane Studio")
        url = d.s("GET", "/url")
        c.check("the page is loaded from our scheme", url == "halvane://localhost/", url)

        geometry = window_geometry("Halvane Studio")
        c.check("the window is titled Halvane Studio and 1920x1200", geometry == (1920, 1200), geometry)
        rect = d.s("GET", "/window/rect")
        c.check("the window rect is 1920x1200", (rect.get("width"), rect.get("height")) == (1920, 1200), rect)

        r = d.async_script(BUS_CALL, "is_prod", {})
        c.check("a command is answered through the bus", r["ok"] and isinstance(r["value"], bool), r)
        c.check("the sign-in page shows its version", d.script(
            "return document.querySelector('[data-testid=\"version\"]').textContent") == "Version 0.5.5")

        r = d.async_script(BUS_CALL, "no_such_command", {})
        c.check("an unknown command is rejected", r == {"ok": False, "value": "Command no_such_command not found"}, r)

        r = d.async_script(BUS_CALL, "test_drop", {})
        c.check("a command dropped without an answer fails instead of hanging",
                r == {"ok": False, "value": "command dropped without a reply"}, r)

        r = d.async_script(LISTEN_AND_EMIT)
        c.check("an event emitted by the core reaches the page",
                r == {"event": "device", "payload": {"id": 7, "name": "relay"}}, r)

        r = d.async_script(BUS_CALL, "plugin:window|set_theme", {"theme": "dark"})
        c.check("a plugin command outside the permission list is refused",
                r == {"ok": False, "value": "plugin:window|set_theme not allowed on window main"}, r)
        r = d.async_script(BUS_CALL, "plugin:fs|read_text_file", {"path": "/etc/hostname"})
        c.check("a file the user did not pick is refused", not r["ok"] and "forbidden path" in str(r["value"]), r)
        r = d.async_script(BUS_CALL, "plugin:os|platform", {})
        c.check("a listed plugin command is answered", r == {"ok": True, "value": "linux"}, r)
        for cmd in ("toggle_maximize", "internal_toggle_maximize", "start_dragging", "minimize"):
            r = d.async_script(BUS_CALL, "plugin:window|" + cmd, {"label": "main"})
            c.check("the title bar's " + cmd + " passes", r == {"ok": True, "value": None}, r)

        c.check("a screenshot is taken", screenshot(d, shot))

        # WebKit's own transfer of 32 MiB takes seconds on a loaded machine: this one call may take a minute.
        d.s("POST", "/timeouts", {"script": 60000})
        r = d.async_script(LARGE_AND_PLUGIN)
        d.s("POST", "/timeouts", {"script": 15000})
        print("32 MiB call and a plugin call after it: answered in %s ms" % r.get("ms"))
        c.check("a plugin call made during a 32 MiB call is answered before that call finishes",
                r.get("order") == ["plugin", "large"] and r.get("plugin") == "linux", r)
        c.check("the 32 MiB call is still answered", r.get("large") == {
            "ok": False, "value": "Command no_such_command not found"}, r.get("large"))

        def refused(what):
            return wait_for(lambda: what in studio_log(d), 20)

        d.script(SUBFRAME, outside.url)
        refused("refused navigation to %s/frame.html" % outside.url)
        r = d.script(FRAME_STATE)
        c.check("a loopback page in a subframe is refused and cannot reach the bus",
                r.get("bridge") == "undefined" and r.get("handler") == "undefined"
                and not str(r.get("href", "")).startswith("http"), r)

        d.script("window.location.href = arguments[0] + '/navigated.html'", outside.url)
        d.script("window.open(arguments[0] + '/opened.html')", outside.url)
        refused("refused navigation to %s/navigated.html" % outside.url)
        refused("refused a new window")
        url = d.s("GET", "/url")
        c.check("navigation by the page to a loopback page is refused", url == "halvane://localhost/", url)
        handles = d.s("GET", "/window/handles")
        c.check("a new window is refused", len(handles) == 1, handles)
        r = d.async_script(BUS_CALL, "is_prod", {})
        c.check("the bus still answers after the refusals", r["ok"], r)
        # The driver would wait for a load that never comes: it is told not to wait at all, and the
        # script waits for the refusal instead.
        d.s("POST", "/timeouts", {"pageLoad": 0})
        try:
            d.s("POST", "/url", {"url": outside.url + "/driven.html"})
        except RuntimeError:
            pass
        refused("refused navigation to %s/driven.html" % outside.url)
        url = d.s("GET", "/url")
        c.check("navigation by the driver to a loopback page is refused", url == "halvane://localhost/", url)
        c.check("the loopback server never saw a request", outside.requests == [], outside.requests)

    return drive("halvane-e2e-", checks, stop=[outside.close])


def _ready(d):
    try:
        return d.call("GET", "/status", timeout=2)["value"]["ready"]
    except Exception:
        return False


if __name__ == "__main__":
    sys.exit(main())
