#!/usr/bin/env python3
"""Fails when units of a source tree include each other.

A unit is a header with its source (`foo.h` and `foo.cpp`). When `a` includes `b` and `b`
includes `a`, neither can be understood, tested or moved without the other, and a change to one
rebuilds both: the layers only call downwards.

usage: check_include_cycles.py [--any-length] [--known A:B ...] ROOT

ROOT is the folder that quoted includes are written against (`#include "app/page/login.h"`); an
include is also looked for beside the file that names it. Includes found in neither place
(generated headers, system headers) are left out.

By default two units that include each other fail the check. --any-length also fails a longer
loop (a includes b, b includes c, c includes a). --known A:B lets the pair of units A and B stand
while the code that joins them is being taken apart; a known pair that no longer includes each
other fails too, so that the exception does not outlive its reason.
"""

import argparse
import re
import sys
from collections import deque
from pathlib import Path

SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".mm"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def unit_of(path: Path, root: Path) -> str:
    return path.resolve().relative_to(root.resolve()).with_suffix("").as_posix()


def unit_graph(root: Path) -> dict:
    """unit -> {included unit: the file of this unit that includes it}"""
    graph = {}
    for path in sorted(root.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        unit = unit_of(path, root)
        edges = graph.setdefault(unit, {})
        text = path.read_text(encoding="utf-8", errors="replace")
        for name in INCLUDE.findall(text):
            for candidate in (path.parent / name, root / name):
                if candidate.is_file():
                    try:
                        target = unit_of(candidate, root)
                    except ValueError:
                        break  # beside the file but outside the tree
                    if target != unit:
                        edges.setdefault(target, path.name)
                    break
    return graph


def mutual_pairs(graph: dict) -> list:
    return sorted((a, b) for a in graph for b in graph[a] if a < b and a in graph.get(b, {}))


def loops(graph: dict) -> list:
    """The strongly connected components of more than one unit (Tarjan's, kept off the call stack:
    a long chain of includes would reach Python's recursion limit)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        return (node, iter(sorted(graph.get(node, {}))))

    for start in sorted(graph):
        if start in index:
            continue
        work = [visit(start)]
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    work.append(visit(child))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while not component or component[-1] != node:
                    component.append(stack.pop())
                    on_stack.discard(component[-1])
                if len(component) > 1:
                    found.append(sorted(component))
    return sorted(found)


def shortest_loop(component: list, graph: dict) -> list:
    """A shortest way from the component's first unit back to it, to show how the loop closes."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = deque([start])
    while queue:
        node = queue.popleft()
        for child in sorted(set(graph[node]) & members):
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return component


def known_pair(text: str) -> tuple:
    a, sep, b = text.partition(":")
    if not sep or not a or not b:
        raise argparse.ArgumentTypeError(f"not a pair of units A:B: {text}")
    return tuple(sorted((a, b)))


def main(argv: list) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", type=Path)
    parser.add_argument("--any-length", action="store_true")
    parser.add_argument("--known", type=known_pair, action="append", default=[])
    args = parser.parse_args(argv[1:])
    if not args.root.is_dir():
        print(f"no such folder: {args.root}", file=sys.stderr)
        return 2

    graph = unit_graph(args.root)
    known = set(args.known)
    failed = False
    pairs = mutual_pairs(graph)
    for a, b in pairs:
        if (a, b) in known:
            continue
        failed = True
        print(f"units include each other: {a} ({graph[a][b]} includes {b}) "
              f"and {b} ({graph[b][a]} includes {a})")
    for a, b in sorted(known - set(pairs)):
        failed = True
        print(f"known pair no longer includes each other, drop it from the exceptions: {a}:{b}")
    if args.any_length:
        for component in loops(graph):
            if len(component) == 2 and tuple(component) in known:
                continue
            failed = True
            print("include loop: " + " -> ".join(shortest_loop(component, graph)))
            if len(component) > 2:
                print("  all the units that reach each other: " + ", ".join(component))
    if failed:
        return 1
    print(f"{len(graph)} units, none includes a unit that includes it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
