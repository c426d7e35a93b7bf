#!/usr/bin/env python3
"""Reports every include that points up or sideways in the layers of the tree.

The layers, lowest first: base (what the language and the shared library both need), halang (the
language), commons (the shared library), desktop (the application). Each may include itself and
the layers below it. testing/ (fakes and fixtures) sits on the shared library, and only the tests
of the shared library and of the application (and the benchmarks) include it; bench/ may
include every library.

Inside the layers it reports three more kinds of tie:
- headers of one library that include each other, directly or in a cycle;
- a record header of the shared library (one that declares the JSON form of a record:
  json_record, json_enum or a json::Codec) that includes commons/hhub/ or commons/tls/: the
  records sit below the hub client, which reads and writes them (the clients' own wire records,
  in commons/hhub/, commons/tls/ and commons/cloud/, are theirs);
- two area folders of desktop/ that include each other; the dispatch's list of areas
  (desktop/dispatch/commands.cpp, which includes every area's rows) is the one file that may
  point up at the areas.

Usage: check_layers.py ROOT. Prints one line per finding ("FILE:LINE: LAYER may not include
PATH", "headers in a cycle: A -> B -> A", "FILE:LINE: a record header may not include PATH",
"desktop/A and desktop/B include each other: FILE:LINE, FILE:LINE"), then the number of each
kind found, and exits 1 when there is any; testing/fixtures/ is data and is not read.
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
HEADERS = (".hpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')

# The hub client, which no record header includes, and the clients whose own records may.
HUB_CLIENT = ("commons/hhub/", "commons/tls/")
CLIENTS = HUB_CLIENT + ("commons/cloud/",)
RECORD = re.compile(r"\bjson_(record|enum)\s*\(\s*(commons::)?json::Tag<|\bjson::Codec<")
COMMENT = re.compile(r"//.*$")
# Folders of desktop/ that are no area of the application.
NOT_AREAS = {"tests", "entry"}
# The dispatch's list of areas: it includes the rows of every area.
AREA_LIST = "desktop/dispatch/commands.cpp"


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


def read_sources(root):
    """Every source below the layers' folders: {rel: (text lines, [(line number, path)])}."""
    sources = {}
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
                with open(os.path.join(folder, f), encoding="utf-8", errors="replace") as text:
                    lines = text.read().splitlines()
                includes = []
                for number, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if m:
                        includes.append((number, m.group(1)))
                sources[rel] = (lines, includes)
    return sources


def wrong_way(sources):
    wrong = []
    for rel, (_, includes) in sources.items():
        name, may = allowed(rel)
        for number, path in includes:
            first = path.split("/")[0]
            if "/" in path and first in BELOW and first not in may:
                wrong.append("%s:%d: %s may not include %s" % (rel, number, name, path))
    return sorted(wrong)


def header_cycles(sources):
    """Each cycle of headers of one library, as "A -> B -> A" from its smallest header."""
    graph = {}
    for rel, (_, includes) in sources.items():
        if not rel.endswith(HEADERS):
            continue
        library = rel.split("/")[0]
        graph[rel] = sorted({p for _, p in includes if p in sources and p.endswith(HEADERS) and p.split("/")[0] == library})
    # Tarjan's strongly connected components, without recursion.
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, 0)]
        while work:
            node, i = work.pop()
            if i == 0:
                index[node] = low[node] = counter
                counter += 1
                stack.append(node)
                on_stack.add(node)
            edges = graph.get(node, [])
            if i < len(edges):
                work.append((node, i + 1))
                nxt = edges[i]
                if nxt not in index:
                    work.append((nxt, 0))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in graph.get(node, []):
                    components.append(set(component))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
    cycles = []
    for component in components:
        # The shortest way round from the component's first header back to it.
        first = min(component)
        previous = {first: None}
        queue = [first]
        found = None
        while queue and found is None:
            node = queue.pop(0)
            for nxt in graph[node]:
                if nxt not in component:
                    continue
                if nxt == first:
                    found = node
                    break
                if nxt not in previous:
                    previous[nxt] = node
                    queue.append(nxt)
        way = [first]
        node = found
        while node is not None and node != first:
            way.insert(1, node)
            node = previous[node]
        cycles.append("headers in a cycle: %s -> %s" % (" -> ".join(way), first))
    return sorted(cycles)


def is_record_header(lines):
    return any(RECORD.search(COMMENT.sub("", line)) for line in lines)


def records_on_hub_client(sources):
    found = []
    for rel, (lines, includes) in sources.items():
        if not rel.startswith("commons/") or not rel.endswith(HEADERS) or rel.startswith(CLIENTS):
            continue
        if not is_record_header(lines):
            continue
        for number, path in includes:
            if path.startswith(HUB_CLIENT):
                found.append("%s:%d: a record header may not include %s" % (rel, number, path))
    return sorted(found)


def desktop_ties(sources):
    """Pairs of desktop/ areas that include each other, with one include of each direction."""
    first_include = {}
    for rel, (_, includes) in sources.items():
        parts = rel.split("/")
        if parts[0] != "desktop" or len(parts) < 3 or parts[1] in NOT_AREAS or rel == AREA_LIST:
            continue
        for number, path in includes:
            target = path.split("/")
            if len(target) < 3 or target[0] != "desktop" or target[1] in NOT_AREAS or target[1] == parts[1]:
                continue
            key = (parts[1], target[1])
            here = "%s:%d" % (rel, number)
            if key not in first_include or here < first_include[key]:
                first_include[key] = here
    ties = []
    for (a, b), here in first_include.items():
        if a < b and (b, a) in first_include:
            ties.append("desktop/%s and desktop/%s include each other: %s, %s" % (a, b, here, first_include[(b, a)]))
    return sorted(ties)


def main(root):
    sources = read_sources(root)
    kinds = [
        (wrong_way(sources), "wrong-way include", "wrong-way includes"),
        (header_cycles(sources), "cycle of headers", "cycles of headers"),
        (records_on_hub_client(sources), "record header on the hub client", "record headers on the hub client"),
        (desktop_ties(sources), "pair of desktop areas tied", "pairs of desktop areas tied"),
    ]
    any_found = False
    for found, one, many in kinds:
        if not found:
            continue
        any_found = True
        for line in found:
            print(line)
        print("%d %s" % (len(found), one if len(found) == 1 else many))
    if any_found:
        return 1
    print("layers: every include points downward")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_layers.py ROOT", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
