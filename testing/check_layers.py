#!/usr/bin/env python3
"""Reports every include that points up or sideways in the layers of the tree.

The layers, lowest first: base (what the language and the shared library both need), halang (the
language), commons (the shared library), desktop (the application). Each may include itself and
the layers below it. testing/ (fakes and fixtures) sits on the shared library, and only the tests
of the shared library and of the application (and the benchmarks) include it; bench/ may
include every library.

Usage: check_layers.py ROOT. Prints one line per wrong-way include, "FILE:LINE: LAYER may not
include PATH", then their number, and exits 1 when there is any; testing/fixtures/ is data and
is not read.
"""

import os
import re
import sys

BELOW = {
    "base": {"base"},
    "halang": {"base", "halang"},
    "commons": {"base", "halang", "commons"},
    "testing": {"base", "halang", "commons", "testing"},
    "desktop": {"base", "halang", "commons", "desktop"},
    "bench": {"base", "halang", "commons", "testing", "desktop", "bench"},
}
# Test folders that may include the fixtures of testing/ besides their own layer.
WITH_FIXTURES = {"commons/tests", "desktop/tests"}
SOURCES = (".cpp", ".hpp", ".h", ".inc", ".def")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def allowed(rel):
    parts = rel.split("/")
    layer = parts[0]
    may = set(BELOW[layer])
    name = layer
    if len(parts) > 2 and parts[1] == "tests":
        name = layer + "/tests"
        if name in WITH_FIXTURES:
            may.add("testing")
    return name, may


def main(root):
    wrong = []
    for layer in sorted(BELOW):
        top = os.path.join(root, layer)
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            rel_folder = os.path.relpath(folder, root).replace(os.sep, "/")
            if rel_folder == "testing/fixtures" or rel_folder.startswith("testing/fixtures/"):
                dirs[:] = []
                continue
            dirs[:] = [d for d in dirs if d not in ("node_modules", "__pycache__")]
            for f in sorted(files):
                if not f.endswith(SOURCES):
                    continue
                rel = rel_folder + "/" + f
                name, may = allowed(rel)
                with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        path = m.group(1)
                        first = path.split("/")[0]
                        if "/" in path and first in BELOW and first not in may:
                            wrong.append("%s:%d: %s may not include %s" % (rel, number, name, path))
    for line in sorted(wrong):
        print(line)
    if wrong:
        print("%d wrong-way include%s" % (len(wrong), "" if len(wrong) == 1 else "s"))
        return 1
    print("layers: every include points downward")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_layers.py ROOT", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
