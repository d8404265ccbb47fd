#!/usr/bin/env python3
"""Prints how the folders inside each library include one another, and the
include cycles among them; exits 1 when there is a cycle.

    scripts/folder-graph.py [library ...]      (default: all five under src/)

A folder is the directory a source or header sits in, below its library:
`setup/profile` is a folder of its own beside `setup`, and in mcp-tools each
`domains/<family>` is one. A nested folder is a concern of its own, so a
parent and its child must depend one way like any two folders. Files at a
library's root are its base and its wiring (the registry, the entry), which
every folder may include and which may include every folder, so they are
left out. Only quoted includes of the same library count: the layers
between libraries are CMake's to keep.

For every cycle (a strongly connected set of two or more folders) it lists
each edge inside the set with a few of the include lines that make it, which
shows what to move.
"""

import collections
import os
import re
import signal
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARIES = ["mcp-types", "mcp-client", "mcp-session", "mcp-tools", "mcp-server"]
SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SHOWN_LINES = 3


def folder_of(path_in_library):
    folder = os.path.dirname(path_in_library)
    return folder or None


def include_edges(library):
    """(from, to) -> [(file, line number, included path)]"""
    base = os.path.join(ROOT, "src", library)
    edges = collections.defaultdict(list)
    folders = set()
    for directory, subdirectories, files in os.walk(base):
        subdirectories.sort()
        for name in sorted(files):
            if not name.endswith(SUFFIXES):
                continue
            path = os.path.join(directory, name)
            source = folder_of(os.path.relpath(path, base))
            if source:
                folders.add(source)
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match or not match.group(1).startswith(library + "/"):
                        continue
                    target = folder_of(match.group(1)[len(library) + 1 :])
                    if source and target and source != target:
                        edges[(source, target)].append(
                            (os.path.relpath(path, ROOT), number, match.group(1))
                        )
    return folders, edges


def strongly_connected(folders, edges):
    """Tarjan's algorithm without recursion; sets of two or more folders."""
    after = collections.defaultdict(list)
    for source, target in sorted(edges):
        after[source].append(target)
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = 0
    for start in sorted(folders):
        if start in index:
            continue
        work = [(start, 0)]
        while work:
            node, child = work.pop()
            if child == 0:
                index[node] = low[node] = counter
                counter += 1
                stack.append(node)
                on_stack.add(node)
            if child < len(after[node]):
                work.append((node, child + 1))
                target = after[node][child]
                if target not in index:
                    work.append((target, 0))
                elif target in on_stack:
                    low[node] = min(low[node], index[target])
                continue
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
    return sorted(found)


def report(library):
    folders, edges = include_edges(library)
    cycles = strongly_connected(folders, edges)
    print(f"{library}: {len(folders)} folders, {len(edges)} edges, {len(cycles)} cycles")
    for (source, target), lines in sorted(edges.items()):
        print(f"  {source} -> {target}  {len(lines)}")
    for component in cycles:
        members = set(component)
        print(f"  CYCLE of {len(component)} folders: {' '.join(component)}")
        for (source, target), lines in sorted(edges.items()):
            if source not in members or target not in members:
                continue
            print(f"    {source} -> {target}  {len(lines)}")
            for path, number, included in lines[:SHOWN_LINES]:
                print(f"      {path}:{number}  {included}")
            if len(lines) > SHOWN_LINES:
                print(f"      … and {len(lines) - SHOWN_LINES} more")
    return bool(cycles)


def main(arguments):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when piped into head
    unknown = [name for name in arguments if name not in LIBRARIES]
    if unknown:
        print(f"usage: {sys.argv[0]} [{' | '.join(LIBRARIES)} ...]", file=sys.stderr)
        return 2
    found = False
    for library in arguments or LIBRARIES:
        found = report(library) or found
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
