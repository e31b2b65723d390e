#!/usr/bin/env python3
"""Checks that the include graph between folders follows the layer table.

The table is tools/layers.toml: rows of folders from the top down, and the
few allowed exceptions, each with its reason. Every C++ file under src/,
platform/, sim/, testkit/ and bench/ belongs to a folder node: the nearest
folder above it with a CMakeLists.txt (a module, or a part of one that is a
library of its own), or that module's test/ or fuzz/ folder, which are nodes
of their own. Each quoted #include is resolved the way the compiler finds it
(beside the file, then the include roots src/, platform/api, sim/, testkit/
and platform/) and gives an edge from the including node to the header's.

Reports, and exits 1 on:
- a folder node that is in no row of the table (and a row's folder that
  does not exist, or an exception that no include needs any more);
- an include into the including folder's own row (sideways) or a row above
  (upwards) that no exception allows;
- a cycle between folder nodes (one line per strongly connected group, with
  one include line for each edge inside it);
- a file that includes a file of another module's test/ folder (shared test
  support lives in testkit/);
- program code (src/ outside test/ and fuzz/) that includes anything outside
  src/ and the interface layer platform/api (platform layers, sim/, testkit/);
- a layer table in docs/design.md that differs from the file's.

Tests: tools/check-layers-test.py (CTest layers.check_layers_test).

Usage: tools/check-layers.py [--write-doc] [REPO]   (REPO defaults to the
checkout; --write-doc rewrites the doc's copy of the table from the file)
"""
import fnmatch
import os
import re
import sys
import tomllib

ROOTS = ("src", "platform", "sim", "testkit", "bench")
INCLUDE_ROOTS = ("src", "platform/api", "sim", "testkit", "platform")
TABLE = os.path.join("tools", "layers.toml")
DOC = os.path.join("docs", "design.md")
DOC_BEGIN = "<!-- layer table: generated from tools/layers.toml by tools/check-layers.py --write-doc -->"
DOC_END = "<!-- end of layer table -->"
EXTS = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TEST_DIRS = ("test", "fuzz")


def module_of(repo, path):
    """The nearest folder above path (relative to repo) with a CMakeLists.txt."""
    d = os.path.dirname(path)
    while d and d not in ROOTS:
        if os.path.isfile(os.path.join(repo, d, "CMakeLists.txt")) and os.path.basename(d) not in TEST_DIRS:
            return d
        d = os.path.dirname(d)
    return d


def node_of(repo, path):
    """The module of path, or its test/ or fuzz/ folder."""
    module = module_of(repo, path)
    rest = os.path.relpath(path, module).split(os.sep)
    if len(rest) > 1 and rest[0] in TEST_DIRS:
        return module + "/" + rest[0]
    return module


def is_test(node):
    return node.endswith(tuple("/" + t for t in TEST_DIRS))


def resolve(repo, including, name):
    for base in [os.path.dirname(including)] + list(INCLUDE_ROOTS):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(repo, candidate)):
            return candidate
    return None


def scan(repo):
    nodes = set()
    edges = {}  # (from node, to node) -> first "file:line: include"
    foreign_tests = []
    program_outside = []
    for root in ROOTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(repo, root)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            rel = os.path.relpath(dirpath, repo)
            if rel != root and "CMakeLists.txt" in filenames and os.path.basename(rel) not in TEST_DIRS:
                nodes.add(rel)
            for fname in sorted(filenames):
                if not fname.endswith(EXTS):
                    continue
                path = os.path.join(rel, fname)
                src_node = node_of(repo, path)
                nodes.add(src_node)
                program = path.startswith("src" + os.sep) and not is_test(src_node)
                with open(os.path.join(repo, path), encoding="utf-8", errors="replace") as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(repo, path, m.group(1))
                        if target is None:
                            continue  # generated or system header
                        where = f"{path}:{lineno}: {m.group(1)}"
                        if program and not (
                            target.startswith("src" + os.sep) or target.startswith(os.path.join("platform", "api") + os.sep)
                        ):
                            program_outside.append(where)
                        dst_node = node_of(repo, target)
                        if dst_node == src_node:
                            continue
                        edges.setdefault((src_node, dst_node), where)
                        owner = src_node.rsplit("/", 1)[0] if is_test(src_node) else src_node
                        if is_test(dst_node) and dst_node.rsplit("/", 1)[0] != owner:
                            foreign_tests.append(f"{where} (test folder of {dst_node.rsplit('/', 1)[0]})")
    return nodes, edges, foreign_tests, program_outside


def load_table(repo):
    with open(os.path.join(repo, TABLE), "rb") as f:
        data = tomllib.load(f)
    layers = data.get("layer", [])
    allows = data.get("allow", [])
    for i, layer in enumerate(layers):
        for key in ("name", "folders", "why"):
            if key not in layer:
                raise SystemExit(f"{TABLE}: layer {i + 1} has no {key}")
    for a in allows:
        for key in ("from", "to", "why"):
            if key not in a:
                raise SystemExit(f"{TABLE}: an [[allow]] entry has no {key}")
    return layers, allows


def row_of(layers, node):
    """Index of the row that lists node: exact names first, then patterns."""
    for i, layer in enumerate(layers):
        if node in layer["folders"] or node in layer.get("planned", []):
            return i
    for i, layer in enumerate(layers):
        if any(fnmatch.fnmatchcase(node, p) for p in layer["folders"] if "*" in p):
            return i
    return None


def render_doc_table(layers, allows):
    lines = ["| Row | Layer | Folders | What |", "|---|---|---|---|"]
    for i, layer in enumerate(layers, 1):
        folders = ", ".join(f"`{f}`" for f in layer["folders"])
        planned = ", ".join(f"`{f}`" for f in layer.get("planned", []))
        if planned:
            folders = (folders + "; " if folders else "") + "to come: " + planned
        lines.append(f"| {i} | {layer['name']} | {folders} | {layer['why']} |")
    lines.append("")
    if allows:
        lines += ["Allowed exceptions:", "", "| From | To | Why |", "|---|---|---|"]
        lines += [f"| `{a['from']}` | `{a['to']}` | {a['why']} |" for a in allows]
    else:
        lines.append("Allowed exceptions: none.")
    return "\n".join(lines)


def doc_problem(repo, layers, allows, write):
    path = os.path.join(repo, DOC)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find(DOC_BEGIN), text.find(DOC_END)
    if begin < 0 or end < begin:
        return f"{DOC} has no layer table between the markers {DOC_BEGIN!r} and {DOC_END!r}"
    want = DOC_BEGIN + "\n" + render_doc_table(layers, allows) + "\n" + DOC_END
    have = text[begin : end + len(DOC_END)]
    if have == want:
        return None
    if write:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text[:begin] + want + text[end + len(DOC_END) :])
        print(f"layers: rewrote the layer table of {DOC}")
        return None
    return f"the layer table of {DOC} differs from {TABLE}: run python3 tools/check-layers.py --write-doc"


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
    args = sys.argv[1:]
    write = "--write-doc" in args
    args = [a for a in args if a != "--write-doc"]
    repo = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    layers, allows = load_table(repo)
    nodes, edges, foreign_tests, program_outside = scan(repo)
    problems = []

    rows = {}
    for node in sorted(nodes):
        row = row_of(layers, node)
        if row is None:
            problems.append(
                f"folder {node} is not in the layer table ({TABLE}): add it to the row of its layer "
                "(below everything it includes, above everything that includes it)"
            )
        else:
            rows[node] = row
    for layer in layers:
        for folder in layer["folders"]:
            if "*" not in folder and not os.path.isdir(os.path.join(repo, folder)):
                problems.append(f"{TABLE}: row \"{layer['name']}\" lists {folder}, which does not exist")

    allowed = {(a["from"], a["to"]) for a in allows}
    used = set()
    for (a, b), where in sorted(edges.items()):
        if a not in rows or b not in rows or rows[a] < rows[b]:
            continue
        if is_test(a) and is_test(b):
            continue  # reported as an include of another module's tests
        if (a, b) in allowed:
            used.add((a, b))
            continue
        if rows[a] == rows[b]:
            problems.append(
                f"sideways include in row \"{layers[rows[a]]['name']}\": {a} -> {b} ({where})"
            )
        else:
            problems.append(
                f"upward include: {a} (row {rows[a] + 1}, {layers[rows[a]]['name']}) -> "
                f"{b} (row {rows[b] + 1}, {layers[rows[b]]['name']}) ({where})"
            )
    for a, b in sorted(allowed - used):
        problems.append(f"{TABLE}: the exception {a} -> {b} is not needed any more: remove it")

    for group in cycles(edges):
        members = set(group)
        lines = ["include cycle between " + ", ".join(group) + ":"]
        for (a, b), where in sorted(edges.items()):
            if a in members and b in members:
                lines.append(f"  {a} -> {b}  ({where})")
        problems.append("\n".join(lines))
    for line in foreign_tests:
        problems.append("include of another module's test folder: " + line)
    for line in program_outside:
        problems.append("program code includes something outside src/ and platform/api: " + line)

    problem = doc_problem(repo, layers, allows, write)
    if problem:
        problems.append(problem)

    for p in problems:
        print(p)
    if problems:
        return 1
    print(
        f"layers: {len(nodes)} folders in {len(layers)} rows, {len(edges)} folder edges, "
        f"{len(allows)} exception(s); every include points down the table, no cycle, no include of "
        "another module's tests, program code sees src/ and platform/api only, docs/design.md shows the table"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
