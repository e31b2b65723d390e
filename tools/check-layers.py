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
- a folder of a [[qt_limit]] entry whose library links one of the Qt
  libraries the entry names, directly or through the libraries it links (read
  from the kbo_module, add_library and target_link_libraries calls of every
  CMakeLists.txt; a Qt library counts with those it needs, Quick with Qml and
  Gui), or whose program code includes a header of one of them (found in the
  system's Qt include folders); an entry's optional `libraries` names the
  repository's libraries (the X11 layer "xwin", ...) it keeps out the same
  way;
- a folder of a [[link_list]] entry whose library's dependency list (its
  kbo_module, add_library and target_link_libraries calls, tests' libraries
  left out) and its includes differ: a library of the repository that the
  list names and no file of the folder includes, one whose folder the
  folder's files include and the list does not name (the interface layer
  platform/api, which every module links, aside), one that sits in the
  folder's own row or a row above, and a Qt library that the list names and
  no file of the folder includes a header of. A class that Qt's code
  generator makes for a folder then calls nothing of a row above it unseen:
  the folder links only what it includes, and that points down the table;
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
# QtTest's waits report to QtTest alone: in a gtest test a failed one only
# returns, and the test passes with its later checks skipped.
QTRY = re.compile(r"\bQTRY_[A-Z_]+\s*\(")
ANGLE_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>")
# The Qt libraries each Qt library needs: linking one links those too.
QT_NEEDS = {
    "Gui": {"Gui"},
    "GuiPrivate": {"Gui"},
    "Widgets": {"Widgets", "Gui"},
    "X11Extras": {"X11Extras", "Gui"},
    "OpenGL": {"OpenGL", "Widgets", "Gui"},
    "Svg": {"Svg", "Widgets", "Gui"},
    "Multimedia": {"Multimedia", "Gui"},
    "Qml": {"Qml"},
    "QmlPrivate": {"Qml"},
    "Quick": {"Quick", "Qml", "Gui"},
    "QuickPrivate": {"Quick", "Qml", "Gui"},
    "QuickControls2": {"QuickControls2", "Quick", "Qml", "Gui"},
}
QT_INCLUDE_ROOTS = ("/usr/include/x86_64-linux-gnu/qt5", "/usr/include/qt5", "/usr/include/aarch64-linux-gnu/qt5")
CMAKE_CALL = re.compile(r"\b(kbo_module|add_library|target_link_libraries)\s*\(([^()]*)\)", re.S)
CMAKE_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "QT", "LAYER", "DEPS", "PUBLIC_DEPS", "STATIC", "SHARED", "OBJECT"}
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
    qtry_waits = []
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
                        if QTRY.search(line):
                            qtry_waits.append(f"{path}:{lineno}")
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
    return nodes, edges, foreign_tests, program_outside, qtry_waits


def load_table(repo):
    with open(os.path.join(repo, TABLE), "rb") as f:
        data = tomllib.load(f)
    layers = data.get("layer", [])
    allows = data.get("allow", [])
    limits = data.get("qt_limit", [])
    for entry in data.get("link_list", []):
        for key in ("folders", "why"):
            if key not in entry:
                raise SystemExit(f"{TABLE}: a [[link_list]] entry has no {key}")
    for limit in limits:
        for key in ("folders", "not", "why"):
            if key not in limit:
                raise SystemExit(f"{TABLE}: a [[qt_limit]] entry has no {key}")
    for i, layer in enumerate(layers):
        for key in ("name", "folders", "why"):
            if key not in layer:
                raise SystemExit(f"{TABLE}: layer {i + 1} has no {key}")
    for a in allows:
        for key in ("from", "to", "why"):
            if key not in a:
                raise SystemExit(f"{TABLE}: an [[allow]] entry has no {key}")
    return layers, allows, limits


def load_link_lists(repo):
    with open(os.path.join(repo, TABLE), "rb") as f:
        return tomllib.load(f).get("link_list", [])


def angle_includes(repo, folder):
    """The <...> includes of the C++ files directly in folder: (header, "file:line")."""
    found = []
    for fname in sorted(os.listdir(os.path.join(repo, folder))):
        if not fname.endswith(EXTS):
            continue
        path = os.path.join(folder, fname)
        with open(os.path.join(repo, path), encoding="utf-8", errors="replace") as f:
            for lineno, line in enumerate(f, 1):
                m = ANGLE_INCLUDE.match(line)
                if m:
                    found.append((m.group(1), f"{path}:{lineno}"))
    return found


def link_list_problems(repo, entries, edges, rows, layers):
    """The [[link_list]] folders whose dependency list and includes differ."""
    problems = []
    if not entries:
        return problems
    targets = cmake_targets(repo)
    folder_of = {name: folder for name, (folder, _) in targets.items() if folder}
    by_folder = {}
    for name, folder in folder_of.items():
        by_folder.setdefault(folder, []).append(name)
    included = {}
    for (a, b), where in edges.items():
        included.setdefault(a, {})[b] = where
    cache = {}
    for entry in entries:
        for folder in entry["folders"]:
            names = by_folder.get(folder, [])
            if not names:
                problems.append(f"{TABLE}: [[link_list]] names {folder}, which makes no library")
            reached = included.get(folder, {})
            qt_included = {}
            for header, where in angle_includes(repo, folder):
                if header.startswith("Q"):
                    lib = qt_header_library(header, cache)
                    if lib:
                        qt_included.setdefault(lib, where)
            for name in sorted(names):
                deps = targets[name][1]
                listed_folders = set()
                for dep in sorted(deps):
                    if dep.startswith("Qt5::"):
                        if dep[5:] not in qt_included:
                            problems.append(
                                f"{folder} ({name}) lists {dep}, but no file of {folder} includes a header of Qt {dep[5:]}"
                            )
                        continue
                    dep_folder = folder_of.get(dep)
                    if dep_folder is None:
                        continue  # a library from outside the repository
                    listed_folders.add(dep_folder)
                    if dep_folder not in reached and dep_folder != folder:
                        problems.append(f"{folder} ({name}) lists {dep}, but no file of {folder} includes {dep_folder}")
                    if folder in rows and dep_folder in rows and rows[dep_folder] <= rows[folder]:
                        problems.append(
                            f"{folder} ({name}) lists {dep} ({dep_folder}, row {rows[dep_folder] + 1}, "
                            f"{layers[rows[dep_folder]]['name']}), which is not below its own row "
                            f"{rows[folder] + 1}, {layers[rows[folder]]['name']}"
                        )
                for dep_folder, where in sorted(reached.items()):
                    if dep_folder in listed_folders or dep_folder == os.path.join("platform", "api"):
                        continue
                    if dep_folder not in by_folder:
                        continue  # a folder that makes no library (test support, headers of a program)
                    problems.append(
                        f"{folder} ({name}) includes {dep_folder} ({where}) but does not list "
                        f"{' or '.join(sorted(by_folder[dep_folder]))}"
                    )
    return problems


def cmake_targets(repo):
    """Each library target: (its folder, the libraries it links but for its tests)."""
    targets = {}
    for root in ROOTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(repo, root)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            if "CMakeLists.txt" not in filenames:
                continue
            rel = os.path.relpath(dirpath, repo)
            with open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8") as f:
                text = re.sub(r"#[^\n]*", "", f.read())
            for m in CMAKE_CALL.finditer(text):
                words = m.group(2).split()
                if not words:
                    continue
                name, rest = words[0], words[1:]
                if "TEST_DEPS" in rest:
                    rest = rest[: rest.index("TEST_DEPS")]
                folder, deps = targets.setdefault(name, (None, set()))
                if m.group(1) in ("kbo_module", "add_library") and folder is None:
                    folder = rel
                deps |= {w for w in rest if w not in CMAKE_KEYWORDS and not w.startswith("$")}
                targets[name] = (folder, deps)
    return targets


def qt_links(targets, name, seen=None):
    """The Qt libraries (Gui, Qml, ...) that target name links, with the chain to each."""
    seen = set() if seen is None else seen
    found = {}
    if name in seen or name not in targets:
        return found
    seen.add(name)
    for dep in sorted(targets[name][1]):
        if dep.startswith("Qt5::"):
            for lib in QT_NEEDS.get(dep[5:], {dep[5:]}):
                found.setdefault(lib, [name, dep])
        else:
            for lib, chain in qt_links(targets, dep, seen).items():
                found.setdefault(lib, [name] + chain)
    return found


def target_chain(targets, name, wanted, seen=None):
    """The chain of links from target name to library wanted, or None."""
    seen = set() if seen is None else seen
    if name in seen or name not in targets:
        return None
    seen.add(name)
    for dep in sorted(targets[name][1]):
        if dep == wanted:
            return [name, dep]
        chain = target_chain(targets, dep, wanted, seen)
        if chain:
            return [name] + chain
    return None


def qt_header_library(header, cache):
    """The Qt library (Gui, Qml, ...) whose include folder holds header, or None."""
    if header not in cache:
        cache[header] = None
        first = header.split("/")[0]
        # Qt's platform and private headers come with the library's Private
        # target (Qt5::GuiPrivate): <qpa/...>, <QtGui/qpa/...>, <QtGui/private/...>.
        if first == "qpa":
            cache[header] = "GuiPrivate"
            return cache[header]
        if first.startswith("Qt") and header.split("/")[1:2] in (["qpa"], ["private"]):
            cache[header] = first[2:] + "Private"
            return cache[header]
        for root in QT_INCLUDE_ROOTS:
            if not os.path.isdir(root):
                continue
            if first.startswith("Qt") and os.path.isdir(os.path.join(root, first)):
                cache[header] = first[2:]
                break
            for lib in sorted(os.listdir(root)):
                if lib.startswith("Qt") and os.path.isfile(os.path.join(root, lib, header)):
                    cache[header] = lib[2:]
                    break
            if cache[header]:
                break
    return cache[header]


def qt_limit_problems(repo, limits):
    problems = []
    if not limits:
        return problems
    targets = cmake_targets(repo)
    by_folder = {}
    for name, (folder, _) in targets.items():
        if folder:
            by_folder.setdefault(folder, []).append(name)
    cache = {}
    for limit in limits:
        banned = set(limit["not"])
        for folder in limit["folders"]:
            names = by_folder.get(folder, [])
            if not names:
                problems.append(f"{TABLE}: [[qt_limit]] names {folder}, which makes no library")
            for name in sorted(names):
                for lib in limit.get("libraries", []):
                    chain = target_chain(targets, name, lib)
                    if chain:
                        problems.append(
                            f"{folder} ({name}) links {lib}, which [[qt_limit]] keeps out of it: " + " -> ".join(chain)
                        )
                for lib, chain in sorted(qt_links(targets, name).items()):
                    if lib in banned:
                        problems.append(
                            f"{folder} ({name}) links Qt {lib}, which [[qt_limit]] keeps out of it: "
                            + " -> ".join(chain)
                        )
            for fname in sorted(os.listdir(os.path.join(repo, folder))):
                if not fname.endswith(EXTS):
                    continue
                path = os.path.join(folder, fname)
                with open(os.path.join(repo, path), encoding="utf-8", errors="replace") as f:
                    for lineno, line in enumerate(f, 1):
                        m = ANGLE_INCLUDE.match(line)
                        if m and m.group(1).startswith("Q"):
                            lib = qt_header_library(m.group(1), cache)
                            if lib in banned:
                                problems.append(
                                    f"{path}:{lineno}: <{m.group(1)}> is of Qt {lib}, which [[qt_limit]] keeps "
                                    f"out of {folder}"
                                )
    return problems


def row_of(layers, node):
    """Index of the row that lists node: exact names first, then patterns."""
    for i, layer in enumerate(layers):
        if node in layer["folders"] or node in layer.get("planned", []):
            return i
    for i, layer in enumerate(layers):
        if any(fnmatch.fnmatchcase(node, p) for p in layer["folders"] if "*" in p):
            return i
    return None


def render_doc_table(layers, allows, limits=()):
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
    if limits:
        lines += ["", "Qt libraries kept out:", "", "| Folders | Not linked | Why |", "|---|---|---|"]
        lines += [
            f"| {', '.join(f'`{f}`' for f in l['folders'])} | {', '.join(l['not'] + l.get('libraries', []))} | {l['why']} |"
            for l in limits
        ]
    return "\n".join(lines)


def doc_problem(repo, layers, allows, write, limits=()):
    path = os.path.join(repo, DOC)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find(DOC_BEGIN), text.find(DOC_END)
    if begin < 0 or end < begin:
        return f"{DOC} has no layer table between the markers {DOC_BEGIN!r} and {DOC_END!r}"
    want = DOC_BEGIN + "\n" + render_doc_table(layers, allows, limits) + "\n" + DOC_END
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
    layers, allows, limits = load_table(repo)
    nodes, edges, foreign_tests, program_outside, qtry_waits = scan(repo)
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
    for where in qtry_waits:
        problems.append(
            f"{where}: a QtTest QTRY_ wait, which a gtest test never sees fail: use KBO_TRY_TRUE or "
            "KBO_TRY_EQ (testkit/KboTestWait.h)"
        )

    problems += qt_limit_problems(repo, limits)
    link_lists = load_link_lists(repo)
    problems += link_list_problems(repo, link_lists, edges, rows, layers)

    problem = doc_problem(repo, layers, allows, write, limits)
    if problem:
        problems.append(problem)

    for p in problems:
        print(p)
    if problems:
        return 1
    print(
        f"layers: {len(nodes)} folders in {len(layers)} rows, {len(edges)} folder edges, "
        f"{len(allows)} exception(s); every include points down the table, no cycle, no include of "
        "another module's tests, program code sees src/ and platform/api only, no QtTest wait in a gtest test, "
        f"{sum(len(l['folders']) for l in limits)} folder(s) within their Qt limits, "
        f"{sum(len(l['folders']) for l in link_lists)} folder(s) link what they include, docs/design.md shows the table"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
