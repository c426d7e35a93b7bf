#!/usr/bin/python3
"""The studio's window against a bare WebKitGTK window of the same size and title showing a page
of that title (bare-webkit-window), started in alternating order, each from a fresh data home:

- first page: from the start of the process until the screen, which the window fills, first
  shows anything but one colour (the page's content has been painted);
- web process: the memory (PSS and RSS) of the window's web process a few seconds later;
- idle processor: the processor time the window's web process and the window's own process use
  in the seconds after that reading, while the page stands idle, as a share of one core; and how
  far the web process's PSS, read every half second meanwhile, swings (highest less lowest).

    first_page.py <halvane-studio> <bare-webkit-window> [ROUNDS] [EARLIER-STUDIO]

Prints each round, then the medians with their spread ((max - min) / median) and the ratios. An
earlier studio executable (another build, with its halvane-studio.json beside it) joins the
rotation as "before", so that a change is measured against the same bare windows.
Runs with the system's Python (its GTK bindings), under Xvfb when there is no display, and inside a
private network namespace where one can be made (the studio's start then reaches no other machine).
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SCREEN = "1920x1200x24"
SETTLE = 4.0     # seconds after the first page before the memory is read
IDLE = 5.0       # seconds after the memory reading over which the idle processor use is read
SAMPLE = 0.5     # seconds between the web process's memory readings meanwhile
LIMIT = 60.0     # seconds a window may take for its first page
IN_NAMESPACE = "HALVANE_BENCH_IN_NAMESPACE"


def rerun():
    """Runs this script again under xvfb-run and in a private network namespace, where needed."""
    if os.environ.get(IN_NAMESPACE) != "1" and subprocess.call(
            ["unshare", "-rn", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
        env = dict(os.environ, **{IN_NAMESPACE: "1"})
        return subprocess.call(["unshare", "-rn", sys.executable] + sys.argv, env=env)
    if not os.environ.get("DISPLAY"):
        return subprocess.call(["xvfb-run", "-a", "-s", "-screen 0 " + SCREEN, sys.executable] + sys.argv,
                               env=dict(os.environ, **{IN_NAMESPACE: "1"}))
    return None


def grabber():
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    w, h = root.get_width(), root.get_height()

    def painted():
        pix = Gdk.pixbuf_get_from_window(root, 0, 0, w, h)
        if pix is None:
            return False
        data = pix.get_pixels()
        step = pix.get_n_channels()
        first = data[:step]
        # One colour everywhere (nothing mapped yet, or the empty web view) or content.
        return data.count(first) * step != len(data)
    return painted


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command's name (the first is the state)."""
    with open("/proc/%s/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def web_processes(pid):
    """The WebKit web processes among the descendants of `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = stat_fields(entry)
            with open("/proc/%s/comm" % entry) as f:
                comm = f.read().strip()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append((int(entry), comm))
    found, todo = [], [pid]
    while todo:
        for child, comm in children.get(todo.pop(), []):
            todo.append(child)
            if comm.startswith("WebKitWebProces"):
                found.append(child)
    return found


def memory_mib(pids):
    """The PSS and RSS of the processes `pids` together, in MiB."""
    values = {"Pss:": 0, "Rss:": 0}
    for pid in pids:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if parts[0] in values:
                    values[parts[0]] += int(parts[1])
    return values["Pss:"] / 1024, values["Rss:"] / 1024


def cpu_seconds(pid):
    """The processor time (user and system) that `pid` has used so far."""
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_once(exe, painted):
    home = tempfile.mkdtemp(prefix="halvane-window-bench-")
    env = dict(os.environ, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config", WEBKIT_DISABLE_DMABUF_RENDERER="1", NO_AT_BRIDGE="1")
    start = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        first = None
        while time.monotonic() - start < LIMIT:
            if painted():
                first = time.monotonic() - start
                break
            time.sleep(0.005)
        if first is None:
            raise RuntimeError("%s showed no page within %d s" % (exe, LIMIT))
        time.sleep(SETTLE)
        webs = web_processes(proc.pid)
        pss, rss = memory_mib(webs)
        before = [cpu_seconds(p) for p in webs + [proc.pid]]
        idle_pss = []
        for _ in range(int(IDLE / SAMPLE)):
            time.sleep(SAMPLE)
            idle_pss.append(memory_mib(webs)[0])
        after = [cpu_seconds(p) for p in webs + [proc.pid]]
        used = [b - a for a, b in zip(before, after)]
        return first, pss, rss, sum(used[:-1]) / IDLE, used[-1] / IDLE, max(idle_pss) - min(idle_pss)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
        time.sleep(0.5)


def summary(values):
    m = statistics.median(values)
    return m, (max(values) - min(values)) / m if m else 0.0


def rotate(rounds, entries, run):
    """Calls run(entry) for every entry, `rounds` times over, each entry taking each place of the
    order in turn; yields (round, entry, what run gave) as each run ends."""
    for r in range(rounds):
        for entry in entries[r % len(entries):] + entries[:r % len(entries)]:
            yield r + 1, entry, run(entry)


def studios_of(argv):
    """`ROUNDS <halvane-studio> <fake-hub> [EARLIER-STUDIO]`: the rounds, the fake hub and the
    studios to rotate, each with its label's prefix ("" and "before ")."""
    rounds, exe, hub_exe = int(argv[1]), argv[2], argv[3]
    return rounds, hub_exe, [("", exe)] + ([("before ", argv[4])] if len(argv) > 4 else [])


def medians(rows, labels, value_format):
    """Each column of rows by its label: its median in value_format and its spread."""
    parts = []
    for i, label in enumerate(labels):
        m, spread = summary([row[i] for row in rows])
        parts.append(("%s " + value_format + " (%.0f %%)") % (label, m, spread * 100))
    return ", ".join(parts)


def main():
    code = rerun()
    if code is not None:
        return code
    studio, bare = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    windows = [("studio", studio), ("bare", bare)]
    if len(sys.argv) > 4:
        windows.append(("before", sys.argv[4]))
    painted = grabber()
    results = {name: [] for name, _ in windows}
    for r, (name, _exe), row in rotate(rounds, windows, lambda window: run_once(window[1], painted)):
        results[name].append(row)
        print("round %d %-6s first page %.2f s, web process PSS %.0f MiB, RSS %.0f MiB, idle processor: web process"
              " %.2f, window %.2f of a core, PSS swing %.1f MiB" % ((r, name) + row))
    med = {}
    for name, rows in results.items():
        med[name] = [summary([row[i] for row in rows]) for i in range(6)]
        (f, fs), (p, ps), (s, ss), (w, ws), (u, us), (g, _) = med[name]
        swings = [row[5] for row in rows]
        print("%-6s first page %.2f s (spread %.0f %%), web process PSS %.0f MiB (%.0f %%), RSS %.0f MiB (%.0f %%),"
              " idle processor: web process %.2f (%.0f %%), window %.2f (%.0f %%) of a core,"
              " PSS swing %.1f MiB (%.1f-%.1f)"
              % (name, f, fs * 100, p, ps * 100, s, ss * 100, w, ws * 100, u, us * 100, g, min(swings), max(swings)))
    for name in [n for n in results if n != "bare"]:
        print("first page: %s / bare = %.2f (goal <= 1.2)" % (name, med[name][0][0] / med["bare"][0][0]))
        print("web process: %s - bare = PSS %+.0f MiB, RSS %+.0f MiB (goal <= 40 MiB)"
              % (name, med[name][1][0] - med["bare"][1][0], med[name][2][0] - med["bare"][2][0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
