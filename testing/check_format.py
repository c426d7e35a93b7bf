#!/usr/bin/env python3
"""Reports every C++ source of the tree that differs from the style of .clang-format.

Usage: check_format.py ROOT [CLANG_FORMAT]. Reads the .cpp and .hpp files of the source folders
(testing/fixtures/ is data and is not read; its format/ folder holds a planted misformatted file
for the check's own test, which runs with ROOT there), runs clang-format in dry-run mode over them with the style file
of the repository, prints one line per file out of style, "FILE: out of style (clang-format -i
FILE)", then their number, and exits 1 when there is any.
"""

import os
import subprocess
import sys

FOLDERS = ("base", "halang", "commons", "desktop", "bench", "testing")
SKIP = {"node_modules", ".nuxt", ".output", "build"}
# Fixtures are data (the layer check's fixtures are read by line number), and the planted file of
# the check's own test is out of style on purpose.
FIXTURES = os.path.join("testing", "fixtures")
SOURCES = (".cpp", ".hpp")
STYLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), ".clang-format")


def sources(root):
    tops = [os.path.join(root, f) for f in FOLDERS if os.path.isdir(os.path.join(root, f))] or [root]
    for top in tops:
        for folder, dirs, files in os.walk(top):
            dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith(".")
                             and os.path.relpath(os.path.join(folder, d), root) != FIXTURES)
            for name in sorted(files):
                if name.endswith(SOURCES):
                    yield os.path.join(folder, name)


def main():
    root = os.path.abspath(sys.argv[1])
    tool = sys.argv[2] if len(sys.argv) > 2 else "clang-format"
    files = list(sources(root))
    out = []
    # A batch at a time keeps the command line short.
    for i in range(0, len(files), 64):
        batch = files[i:i + 64]
        run = subprocess.run([tool, f"--style=file:{STYLE}", "--dry-run", "--Werror", *batch],
                             capture_output=True, text=True)
        if run.returncode != 0:
            for line in run.stderr.splitlines():
                if ": error: code should be clang-formatted" in line:
                    out.append(os.path.relpath(line.split(":", 1)[0], root))
            if not any(": error:" in l for l in run.stderr.splitlines()):
                sys.stderr.write(run.stderr)
                return 2
    for rel in sorted(set(out)):
        print(f"{rel}: out of style (clang-format -i {rel})")
    print(f"{len(set(out))} files out of style")
    return 1 if out else 0


if __name__ == "__main__":
    sys.exit(main())
