#!/usr/bin/env python3
# Checks that every folder of the program includes only its own floor and lower ones, and that no
# two folders include each other; the floors are read from docs/layout.md. Prints the include graph.
"""usage: tools/check_layers.py [--graph] [ROOT]

Reads every #include "..." of the sources below ROOT (default: the tree this script lives in).
The floors come from the ```floors NAME``` blocks of docs/layout.md: one line per floor, the
lowest first; the folders named on one line stand side by side and may not include each other.
A file of a floor may include files of its own folder and of folders on lower floors.
Exit status 0 when every include looks down, 1 otherwise (each fault is printed)."""

import os
import re
import sys
from collections import defaultdict

SOURCE_EXTENSIONS = (".h", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Folders outside the program's floors: they may include any of it (tests, benchmarks, fuzz
# targets, examples) but every include there must still name a file that exists.
OUTSIDE = ("tests", "bench", "fuzz", "examples", "tools", "build")


def read_floors(layout_path):
    """{scope: [[folder, ...], ...]} from the ```floors SCOPE``` blocks, lowest floor first."""
    floors = {}
    scope = None
    with open(layout_path, encoding="utf-8") as f:
        for line in f:
            stripped = line.strip()
            if scope is None:
                m = re.match(r"^```floors\s+(\S+)\s*$", stripped)
                if m:
                    scope = m.group(1)
                    floors[scope] = []
                continue
            if stripped.startswith("```"):
                scope = None
                continue
            words = stripped.split("#", 1)[0].split()
            if words:
                floors[scope].append(words)
    return floors


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        dirnames[:] = sorted(d for d in dirnames
                             if not d.startswith(".") and not d.startswith("build"))
        for name in sorted(filenames):
            if name.endswith(SOURCE_EXTENSIONS):
                yield os.path.normpath(os.path.join(rel_dir, name))


def includes_of(root, rel_path):
    with open(os.path.join(root, rel_path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


class Floors:
    """Where a file stands: its folder in each scope and that folder's floor."""

    def __init__(self, floors):
        self.floors = floors
        self.rank = {scope: {folder: i for i, line in enumerate(lines) for folder in line}
                     for scope, lines in floors.items()}

    def folder_in(self, scope, path):
        """The folder of `scope` that holds `path` ("." for a file directly in the scope)."""
        parts = path.split("/")
        if scope != ".":
            if parts[0] != scope:
                return None
            parts = parts[1:]
        return parts[0] if len(parts) > 1 else "."


def check(root):
    layout = os.path.join(root, "docs", "layout.md")
    floors = Floors(read_floors(layout))
    faults = []
    edges = defaultdict(lambda: defaultdict(list))  # scope -> (from, to) -> [(file, line, inc)]

    for path in source_files(root):
        top = path.split("/")[0]
        for number, inc in includes_of(root, path):
            where = f"{path}:{number}"
            if not os.path.isfile(os.path.join(root, inc)):
                if "/" in inc:
                    faults.append(f"{where}: includes {inc}, which is no file of the tree")
                continue
            if top in OUTSIDE or "/" not in path:
                continue
            for scope in floors.floors:
                a = floors.folder_in(scope, path)
                b = floors.folder_in(scope, inc)
                if a is None or b is None or a == b:
                    continue
                edges[scope][(a, b)].append((where, inc))

    for scope, pairs in sorted(edges.items()):
        rank = floors.rank[scope]
        for (a, b), uses in sorted(pairs.items()):
            where, inc = uses[0]
            for folder in (a, b):
                if folder not in rank:
                    faults.append(f"{where}: folder {scope_path(scope, folder)} stands on no floor "
                                  f"of docs/layout.md")
            if a not in rank or b not in rank:
                continue
            if rank[b] > rank[a]:
                faults.append(f"{where}: {scope_path(scope, a)} includes {inc} from "
                              f"{scope_path(scope, b)}, a higher floor")
            elif rank[b] == rank[a]:
                faults.append(f"{where}: {scope_path(scope, a)} includes {inc} from "
                              f"{scope_path(scope, b)}, which stands beside it")
            if (b, a) in pairs and a < b:
                faults.append(f"{scope_path(scope, a)} and {scope_path(scope, b)} include each "
                              f"other ({uses[0][0]}, {pairs[(b, a)][0][0]})")
    return floors, edges, faults


def scope_path(scope, folder):
    if scope == ".":
        return folder + "/"
    return f"{scope}/" if folder == "." else f"{scope}/{folder}/"


def print_graph(floors, edges):
    for scope, lines in floors.floors.items():
        print(f"floors of {scope_path(scope, '.') if scope != '.' else 'the tree'}, "
              f"each using only those below it:")
        pairs = edges.get(scope, {})
        for line in reversed(lines):
            for folder in line:
                used = sorted({b for (a, b) in pairs if a == folder},
                              key=lambda b: (-floors.rank[scope].get(b, -1), b))
                counts = ", ".join(f"{b} ({len(pairs[(folder, b)])})" for b in used)
                print(f"  {folder:<10} -> {counts if counts else '(nothing)'}")


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    floors, edges, faults = check(root)
    if "--graph" in argv or faults:
        print_graph(floors, edges)
    for fault in faults:
        print("check_layers: " + fault, file=sys.stderr)
    if faults:
        print(f"check_layers: {len(faults)} include(s) against the floors of docs/layout.md",
              file=sys.stderr)
        return 1
    print("check_layers: every include looks down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
