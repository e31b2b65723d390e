#!/usr/bin/env python3
"""Fails when program code spells a QML function's name outside the tables.

C++ calls QML functions ("fToggleEcoMode") only through the typed functions
that each module's tables make (files named *QmlTables.h; see
src/ui/UiQmlContract.h), so that the contract test sees every name C++
relies on. This check reads the program's C++ files (src/, without test/
and fuzz/ folders), drops comments, and reports each string literal that
looks like a QML function name ("f" and a capital letter) in any other
file, as "path:line: name".

Usage: check-qml-names.py [ROOT]  (default: the repository of this script)
Tests: tools/check-qml-names-test.py (CTest qml.check_qml_names_test).
"""
import os
import re
import sys

NAME = re.compile(r'"(f[A-Z][A-Za-z0-9_]*)"')
TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def without_comments(text):
    """The text with each comment blanked (lines kept), strings untouched."""

    def blank(m):
        s = m.group(0)
        if s.startswith("//") or s.startswith("/*"):
            return re.sub(r"[^\n]", " ", s)
        return s

    return TOKENS.sub(blank, text)


def is_table(path):
    return os.path.basename(path).endswith("QmlTables.h")


def program_files(root):
    src = os.path.join(root, "src")
    for folder, dirs, files in os.walk(src):
        dirs[:] = sorted(d for d in dirs if d not in ("test", "fuzz"))
        for f in sorted(files):
            if f.endswith((".cpp", ".h")):
                yield os.path.join(folder, f)


def problems(root):
    out = []
    for path in program_files(root):
        if is_table(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = without_comments(f.read())
        for m in NAME.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            out.append(f"{os.path.relpath(path, root)}:{line}: {m.group(1)}")
    return out


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = problems(os.path.abspath(root))
    for p in found:
        print(p)
    if found:
        print(
            f"{len(found)} QML function name(s) outside the tables: add a row to the module's "
            "*QmlTables.h and call its function instead (see src/ui/UiQmlContract.h)",
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
