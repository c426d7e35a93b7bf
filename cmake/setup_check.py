#!/usr/bin/env python3
"""The check behind `./studio setup --check`.

Usage: setup_check.py ROOT BUILD PACKAGE...: lists what the build in BUILD uses (headers,
libraries, programs it found) that no listed package provides, directly or as an installed
dependency, and files that come from no package at all; exits 1 when there is any.
"""
import os, re, shutil, subprocess, sys

root, build, listed = sys.argv[1], sys.argv[2], set(sys.argv[3:])

def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True)

# Trees of this repository (every worktree) and the build folder are ours, not the system's.
ours = [os.path.realpath(root), os.path.realpath(build)]
for line in run("git", "-C", root, "worktree", "list", "--porcelain").stdout.splitlines():
    if line.startswith("worktree "):
        ours.append(os.path.realpath(line[9:]))

def foreign(p):
    rp = os.path.realpath(p)
    return os.path.isabs(p) and os.path.exists(p) and not any(
        rp == o or rp.startswith(o + "/") or p.startswith(o + "/") for o in ours)

used = {}  # file -> why it is used
for line in run("ninja", "-C", build, "-t", "deps").stdout.splitlines():
    if line.startswith("    /"):
        used.setdefault(line.strip(), "included")
ninja = open(os.path.join(build, "build.ninja"), encoding="utf-8", errors="replace").read()
for m in re.finditer(r'(/[^\s;"$:]+\.(?:so|a)(?:\.[0-9]+)*)', ninja):
    used.setdefault(m.group(1), "linked")
cxx = os.environ.get("CXX", "c++")
for name in set(re.findall(r'(?:^|\s)-l([A-Za-z0-9_+.-]+)', ninja)):
    for lib in ("lib%s.so" % name, "lib%s.a" % name):
        p = run(cxx, "-print-file-name=" + lib).stdout.strip()
        if os.path.isabs(p):
            used.setdefault(os.path.normpath(p), "linked")
            break
for line in open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace"):
    m = re.match(r'^[A-Za-z0-9_.+-]+:FILEPATH=(/.+)$', line.strip())
    if m and os.path.isfile(m.group(1)):
        used.setdefault(m.group(1), "found by CMake")
if os.path.isfile(os.path.join(root, "ui", "package-lock.json")):
    npm = shutil.which("npm")
    used[npm or "npm"] = "runs npm ci"
files = sorted(f for f in used if foreign(f) or f == "npm")

# Owner packages of each file (merged /usr: a file may be registered under /lib or its real path).
owner = {}
def query(paths):
    out = {}
    for i in range(0, len(paths), 400):
        r = run("dpkg-query", "-S", *paths[i:i + 400])
        for line in r.stdout.splitlines():
            if line.startswith("diversion ") or ": " not in line:
                continue
            pkgs, path = line.rsplit(": ", 1)
            out[path] = [x.strip().split(":")[0] for x in pkgs.split(",")]
    return out
found = query([f for f in files if f != "npm"])
for f in files:
    if f in found:
        owner[f] = found[f]
        continue
    for alt in {os.path.realpath(f), f[4:] if f.startswith("/usr/") else "/usr" + f}:
        hit = query([alt]) if alt != f and os.path.isabs(alt) else {}
        if alt in hit:
            owner[f] = hit[alt]
            break

# Installed dependency closure of the listed packages (Depends and Pre-Depends, any alternative,
# virtual packages through Provides).
installed, provides, depends = set(), {}, {}
fmt = "${Package}\t${db:Status-Abbrev}\t${Provides}\t${Depends}, ${Pre-Depends}\n"
for line in run("dpkg-query", "-W", "-f", fmt).stdout.splitlines():
    parts = line.split("\t")
    if len(parts) != 4 or not parts[1].startswith("ii"):
        continue
    name = parts[0]
    installed.add(name)
    for v in parts[2].split(","):
        v = v.strip().split(" ")[0].split(":")[0]
        if v:
            provides.setdefault(v, set()).add(name)
    depends[name] = [a.strip().split(" ")[0].split(":")[0] for group in parts[3].split(",")
                     for a in group.split("|") if a.strip()]
closure, todo = set(), list(listed)
while todo:
    p = todo.pop()
    for cand in {p} | provides.get(p, set()):
        if cand in installed and cand not in closure:
            closure.add(cand)
            todo.extend(depends.get(cand, []))

problems, missing = [], {}
for f in files:
    if f not in owner:
        problems.append("not from any Debian package: %s (%s)" % (f, used[f]))
    elif not any(p in listed or p in closure for p in owner[f]):
        missing.setdefault(", ".join(owner[f]), []).append(f)
for pkg, fs in sorted(missing.items()):
    more = " and %d more" % (len(fs) - 1) if len(fs) > 1 else ""
    problems.append("not in the package list: %s (%s %s%s)" % (pkg, used[fs[0]], fs[0], more))
for line in problems:
    print(line)
if problems:
    sys.exit(1)
print("studio setup --check: clean (%d files of the build checked)" % len(files))
