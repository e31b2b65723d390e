#!/usr/bin/env python3
"""Checks that the include graph between folders points one way.

Every C++ file under src/, platform/ and bench/ belongs to a folder node:
the nearest folder above it with a CMakeLists.txt (a module), or that
module's test/ or fuzz/ folder, which are nodes of their own (a test binary
sits above the module it tests, as its target does). Each quoted #include is
resolved the way the compiler finds it (beside the file, then the include
roots src/, platform/api and platform/) and gives an edge from the including
node to the node of the header.

Reports, and exits 1 on:
- a cycle between folder nodes (one line per strongly connected group, with
  one include line for each edge inside it);
- a file that includes a file of another module's test/ folder (shared test
  support lives in platform/testkit);
- program code (src/, outside test/ and fuzz/) that includes a header of
  platform/ other than the interface layer platform/api.

Usage: tools/check-layers.py [REPO]   (REPO defaults to the checkout)
"""
import os
import re
import sys

ROOTS = ("src", "platform", "bench")
INCLUDE_ROOTS = ("src", "platform/api", "platform")
API = os.path.join("platform", "api") + os.sep
EXTS = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def module_of(repo, path):
    """The nearest folder above path (relative to repo) with a CMakeLists.txt."""
    d = os.path.dirname(path)
    while d and d not in ROOTS:
        if os.path.isfile(os.path.join(repo, d, "CMakeLists.txt")) and os.path.basename(d) not in ("test", "fuzz"):
            return d
        d = os.path.dirname(d)
    return d


def node_of(repo, path):
    """The module of path, or its test/ or fuzz/ folder."""
    module = module_of(repo, path)
    rest = os.path.relpath(path, module).split(os.sep)
    if len(rest) > 1 and rest[0] in ("test", "fuzz"):
        return module + "/" + rest[0]
    return module


def resolve(repo, including, name):
    for base in [os.path.dirname(including)] + list(INCLUDE_ROOTS):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(repo, candidate)):
            return candidate
    return None


def scan(repo):
    edges = {}  # (from node, to node) -> first "file:line: include"
    foreign_tests = []
    platform_includes = []
    for root in ROOTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(repo, root)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            for fname in sorted(filenames):
                if not fname.endswith(EXTS):
                    continue
                path = os.path.relpath(os.path.join(dirpath, fname), repo)
                src_node = node_of(repo, path)
                program = path.startswith("src" + os.sep) and not src_node.endswith(("/test", "/fuzz"))
                with open(os.path.join(repo, path), encoding="utf-8", errors="replace") as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(repo, path, m.group(1))
                        if target is None:
                            continue  # generated or system header
                        dst_node = node_of(repo, target)
                        if dst_node == src_node:
                            continue
                        where = f"{path}:{lineno}: {m.group(1)}"
                        edges.setdefault((src_node, dst_node), where)
                        owner = src_node.rsplit("/", 1)[0] if src_node.endswith(("/test", "/fuzz")) else src_node
                        if dst_node.endswith("/test") and dst_node != owner + "/test":
                            foreign_tests.append(f"{where} (test folder of {dst_node[:-5]})")
                        if program and target.startswith("platform" + os.sep) and not target.startswith(API):
                            platform_includes.append(where)
    return edges, foreign_tests, platform_includes


def cycles(edges):
    """Strongly connected groups of more than one module (Tarjan)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
        graph.setdefault(b, [])
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return groups


def main():
    repo = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    repo = os.path.abspath(repo)
    edges, foreign_tests, platform_includes = scan(repo)
    failed = False
    for group in cycles(edges):
        failed = True
        members = set(group)
        print("include cycle between " + ", ".join(group) + ":")
        for (a, b), where in sorted(edges.items()):
            if a in members and b in members:
                print(f"  {a} -> {b}  ({where})")
    for line in foreign_tests:
        failed = True
        print("include of another module's test folder: " + line)
    for line in platform_includes:
        failed = True
        print("program code includes platform/ outside platform/api: " + line)
    nodes = {n for e in edges for n in e}
    if failed:
        return 1
    print(
        f"layers: {len(nodes)} folders, {len(edges)} folder edges; no cycle, "
        "no include of another module's tests, src/ sees platform/ only through platform/api"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
