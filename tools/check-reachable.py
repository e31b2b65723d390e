#!/usr/bin/env python3
"""Checks that every invokable and slot of the classes QML sees is reached.

A method declared Q_INVOKABLE, or in a slots section, of a class in src/
(tests left out) is reached when
  - a QML or JavaScript file under src/ names it as a member ("x.name": a
    call, or a connection "sig.connect(x.name)") or calls it by name through
    fCallPlr("name"), or binds the property it reads or writes, or
  - C++ under src/ outside tests, fuzz targets and benchmarks calls it
    ("x.name(", "x->name("), takes it as a member pointer ("&Class::name",
    as connect does) or calls it by name (QMetaObject::invokeMethod(object,
    "name", ...), SLOT(name), SIGNAL(name)), or
  - a reached method of its own class calls it ("name(" in its body).
Only calls and connections count: a text that holds the name elsewhere (a
command string, a log line, a QML text) calls nothing. The match is by
name, so a method is taken for reached when a method of another class with
its name is called; it never reports a reached method.

Methods that nothing reaches are listed in tools/reachable.toml, each with
its reason: [outside] for those reached from outside the tree (a web page,
tests only) or whose work C++ does another way; [not_yet] for those whose
controls are still to come. The check fails for an unreached method that
is not listed, and for a listed one that is reached or no longer exists (a
stale entry), so both tables stay exact.

Usage: check-reachable.py [--root REPO] [--list]
  --list  prints every unreached method instead of checking the table.
"""
import os
import re
import sys
import tomllib

TABLE = os.path.join("tools", "reachable.toml")
SKIP_DIRS = {"test", "fuzz", "bench"}
CPP_EXT = (".cpp", ".h")
QML_EXT = (".qml", ".js")

CLASS_RE = re.compile(r"^\s*class\s+(?:\w+\s+)*?(\w+)\s*(?:final\s*)?(?::[^;{]*)?\{?\s*$")
SECTION_RE = re.compile(r"^\s*(public|protected|private)\s*(slots|Q_SLOTS)?\s*:")
SIGNALS_RE = re.compile(r"^\s*(signals|Q_SIGNALS)\s*:")
NAME_RE = re.compile(r"(~?\b\w+)\s*\(")
DEFINITION_RE = re.compile(r"\b(\w+)::(~?\w+)\s*\(")


def regex_literal_end(text, i):
    """The index past the JavaScript regular expression literal that starts
    at text[i] ("/"), or -1 when the slash is not one (a division, a comment,
    or no closing slash on the line)."""
    n = len(text)
    if i + 1 >= n or text[i + 1] in "/*":
        return -1
    k = i - 1
    while k >= 0 and text[k] in " \t":
        k -= 1
    if k >= 0 and text[k] not in "(,=:[!&|?{};+-*%<>~^\n" and not text[max(0, k - 5) : k + 1].endswith("return"):
        return -1
    j, in_class = i + 1, False
    while j < n and text[j] != "\n":
        c = text[j]
        if c == "\\":
            j += 2
            continue
        if c == "[":
            in_class = True
        elif c == "]":
            in_class = False
        elif c == "/" and not in_class:
            return j + 1
        j += 1
    return -1


def strip_comments(text, keep_strings=True, js=False):
    """Removes // and /* */ comments, keeping string literals and line breaks.
    With js, a regular expression literal becomes "/re/" so that the slashes,
    stars and quotes inside it start no comment or string."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        end = regex_literal_end(text, i) if js and c == "/" else -1
        if end > 0:
            out.append("/re/")
            i = end
        elif c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i : j + 1] if keep_strings else c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def source_files(repo, exts):
    src = os.path.join(repo, "src")
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS)
        for f in sorted(filenames):
            if f.endswith(exts):
                yield os.path.join(dirpath, f)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def declared_methods(repo):
    """{(class, name): "path:line"} of every Q_INVOKABLE and slot."""
    found = {}
    for path in source_files(repo, (".h",)):
        lines = strip_comments(read(path)).split("\n")
        rel = os.path.relpath(path, repo)
        cls = None
        depth = 0
        class_depth = -1
        in_slots = False
        pending = None  # (text, line) of a declaration spread over lines
        for number, line in enumerate(lines, 1):
            m = CLASS_RE.match(line)
            if m and not line.rstrip().endswith(";"):
                cls = m.group(1)
                class_depth = depth
                in_slots = False
            if cls is not None and depth == class_depth + 1:
                s = SECTION_RE.match(line)
                if s:
                    in_slots = bool(s.group(2))
                elif SIGNALS_RE.match(line):
                    in_slots = False
                elif pending is not None or "Q_INVOKABLE" in line or (in_slots and "(" in line):
                    text = (pending[0] + " " if pending else "") + line
                    start = pending[1] if pending else number
                    if ";" in text or "{" in text or ")" in text:
                        pending = None
                        decl = text.replace("Q_INVOKABLE", "")
                        nm = NAME_RE.search(decl)
                        if nm and nm.group(1) != cls and not nm.group(1).startswith("~"):
                            if nm.group(1) not in ("Q_PROPERTY", "Q_ENUM", "Q_DISABLE_COPY"):
                                found.setdefault((cls, nm.group(1)), "%s:%d" % (rel, start))
                    else:
                        pending = (text, start)
            depth += line.count("{") - line.count("}")
            if cls is not None and depth <= class_depth:
                cls = None
                class_depth = -1
    return found


# The QML functions that call the backend's method whose name they are given
# first (UiSettingsPage.qml): a text there is a call.
QML_CALL_BY_NAME = ("fCallPlr",)


def qml_names(repo):
    """(called, bound): the members QML names ("x.name": a call, or a
    connection), the methods it calls by name (fCallPlr("name")), and the
    properties it binds ("name:"). Any other text that holds a name calls
    nothing."""
    called, bound = set(), set()
    by_name = re.compile(r"\b(?:%s)\s*\(\s*[\"'](\w+)[\"']" % "|".join(QML_CALL_BY_NAME))
    for path in source_files(repo, QML_EXT):
        text = strip_comments(read(path), js=True)
        called.update(re.findall(r"\.\s*(\w+)\b", re.sub(r"([\"']).*?\1", "", text)))
        called.update(by_name.findall(text))
        bound.update(re.findall(r"(?:^|[{;])\s*(\w+)\s*:", text, re.M))
    return called, bound


def property_accessors(repo):
    """{(class, accessor): property} of the READ and WRITE functions of the
    Q_PROPERTY lines: QML reaches them through the property."""
    found = {}
    prop_re = re.compile(r"Q_PROPERTY\(\s*[\w:<>, *&]+?\s+(\w+)\s+(.*?)\)\s*$")
    for path in source_files(repo, (".h",)):
        cls = None
        text = re.sub(r"Q_PROPERTY\([^)]*\)", lambda m: " ".join(m.group(0).split()), strip_comments(read(path)))
        for line in text.split("\n"):
            m = CLASS_RE.match(line)
            if m and not line.rstrip().endswith(";"):
                cls = m.group(1)
            p = prop_re.search(line)
            if p and cls:
                words = p.group(2).split()
                for kw in ("READ", "WRITE"):
                    if kw in words and words.index(kw) + 1 < len(words):
                        found[(cls, words[words.index(kw) + 1])] = p.group(1)
    return found


def call_arguments(text, open_paren):
    """The top-level arguments of the call whose "(" is at open_paren, as
    texts; the call runs to its closing parenthesis, over lines."""
    args, depth, start, i, n = [], 0, open_paren + 1, open_paren, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[start:i])
                return args
        elif c == "," and depth == 1:
            args.append(text[start:i])
            start = i + 1
        i += 1
    return args


def cpp_called_by_name(text):
    """The methods C++ calls by their name: the method of
    QMetaObject::invokeMethod(object, "name", ...) and of SLOT(name) and
    SIGNAL(name). A text elsewhere (a command, a log line) calls nothing."""
    names = set(re.findall(r"\b(?:SLOT|SIGNAL)\(\s*(\w+)", text))
    for m in re.finditer(r"\binvokeMethod\s*\(", text):
        args = call_arguments(text, m.end() - 1)
        literal = re.fullmatch(r'\s*"(\w+)"\s*', args[1]) if len(args) > 1 else None
        if literal:
            names.add(literal.group(1))
    return names


def cpp_uses(repo, classes):
    """(external, internal): names C++ reaches from outside a class's own
    members, and {(class, member): names} called inside that member."""
    external = set()
    internal = {}
    call_re = re.compile(r"(?:\.|->)\s*(\w+)\s*\(")
    pointer_re = re.compile(r"&\s*(?:\w+::)*\w+::(\w+)\b")
    bare_re = re.compile(r"(?<![\w.>:])(\w+)\s*\(")
    for path in source_files(repo, CPP_EXT):
        text = strip_comments(read(path))
        external.update(cpp_called_by_name(text))
        owner = None  # (class, member) of the function body the line is in
        for line in text.split("\n"):
            if line and not line[0].isspace() and line[0] not in "#{}":
                d = DEFINITION_RE.search(line)
                owner = (d.group(1), d.group(2)) if d and d.group(1) in classes else None
            # Calls on an object ("x.name(", "x->name(") and member pointers
            # (connect) count wherever they are; a bare call in a member's
            # body calls the member's own class. Texts are no calls.
            code = re.sub(r"'(?:\\.|[^'\\])*'|\"(?:\\.|[^\"\\])*\"", '""', line)
            external.update(call_re.findall(code))
            external.update(pointer_re.findall(code))
            if owner is not None and path.endswith(".cpp"):
                internal.setdefault(owner, set()).update(bare_re.findall(code))
    return external, internal


def closure(seeds, methods, internal):
    reached = set(seeds)
    todo = list(reached)
    while todo:
        cls, name = todo.pop()
        for called in internal.get((cls, name), ()):
            key = (cls, called)
            if key in methods and key not in reached:
                reached.add(key)
                todo.append(key)
    return {k for k in reached if k in methods}


def analyse(repo):
    methods = declared_methods(repo)
    classes = {c for c, _ in methods}
    qml_called, qml_bound = qml_names(repo)
    accessors = property_accessors(repo)
    external, internal = cpp_uses(repo, classes)
    qml_named = qml_called | qml_bound
    seeds = {k for k in methods if k[1] in qml_called or k[1] in external or accessors.get(k) in qml_named}
    # The class's plain C++ members are its C++ interface: what they call is
    # reached as far as they are.
    seeds |= {k for k in internal if k not in methods}
    return methods, internal, closure(seeds, methods, internal)


def key_name(key):
    return "%s.%s" % key


def load_table(repo):
    with open(os.path.join(repo, TABLE), "rb") as f:
        data = tomllib.load(f)
    tables = {}
    for section in ("outside", "not_yet"):
        tables[section] = data.get(section, {})
    unknown = set(data) - set(tables)
    return tables, unknown


def check(repo):
    methods, internal, reached = analyse(repo)
    tables, unknown = load_table(repo)
    errors = ["%s: unknown table [%s]" % (TABLE, t) for t in sorted(unknown)]
    listed = {}
    for section, entries in tables.items():
        for entry, reason in entries.items():
            if not isinstance(reason, str) or not reason.strip():
                errors.append("%s: [%s] %s has no reason" % (TABLE, section, entry))
            if entry in listed:
                errors.append("%s: %s is listed in [%s] and [%s]" % (TABLE, entry, listed[entry], section))
            listed[entry] = section
    by_name = {key_name(k): k for k in methods}
    for entry, section in sorted(listed.items()):
        key = by_name.get(entry)
        if key is None:
            errors.append(
                "%s: [%s] %s: no such invokable or slot; remove the entry" % (TABLE, section, entry)
            )
        elif key in reached:
            errors.append(
                "%s: [%s] %s is reached now; remove the entry" % (TABLE, section, entry)
            )
    # What the listed methods call themselves is not reported again.
    covered = closure(reached | {by_name[e] for e in listed if e in by_name}, methods, internal)
    for key in sorted(methods):
        if key not in covered and key_name(key) not in listed:
            errors.append(
                "%s (%s) is reached by no QML file and no C++ caller: call it, or list it in %s with "
                "its reason" % (key_name(key), methods[key], TABLE)
            )
    return errors, len(methods)


def main():
    args = sys.argv[1:]
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if "--root" in args:
        i = args.index("--root")
        repo = args[i + 1]
        del args[i : i + 2]
    if args == ["--list"]:
        methods, _, reached = analyse(repo)
        for key in sorted(methods):
            if key not in reached:
                print("%s  %s" % (key_name(key), methods[key]))
        return 0
    if args:
        print(__doc__, file=sys.stderr)
        return 2
    errors, count = check(repo)
    for e in errors:
        print("check-reachable: " + e, file=sys.stderr)
    if errors:
        print("check-reachable: %d problems" % len(errors), file=sys.stderr)
        return 1
    print("check-reachable: %d invokables and slots, each reached or listed with its reason" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
