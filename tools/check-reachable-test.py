#!/usr/bin/env python3
"""Tests of tools/check-reachable.py: small repositories planted in a
temporary folder for each way a method is reached or not, and the real tree,
which passes as it is and fails once one QML call of a button is removed.
Run by CTest (reachable.check_reachable_test)."""
import contextlib
import importlib.util
import io
import os
import re
import shutil
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(TOOLS)
CHECKER = os.path.join(TOOLS, "check-reachable.py")

HEADER = """#pragma once
#include <QObject>

class DemoBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY levelChanged)

public:
    explicit DemoBackend(QObject* parent = nullptr);
    int level() const;
    void refresh(); // plain C++ member
    Q_INVOKABLE void fromQml(int x);
    Q_INVOKABLE QString fromQmlByName();
    Q_INVOKABLE void fromCpp();
    Q_INVOKABLE void setLevel(int level);
    Q_INVOKABLE bool fromReachedMember(
        int a, int b);
    Q_INVOKABLE void fromTestsOnly();
    Q_INVOKABLE void fromNothing();
    Q_INVOKABLE void fromCommandText();
    Q_INVOKABLE void fromLogLine();
    Q_INVOKABLE void fromQmlText();

public slots:
    void connected();
    void byInvoke() { }
    void fromRefresh();

private slots:
    void orphanSlot();

signals:
    void levelChanged();
    void notASlot(int x);
};
"""

SOURCE = """#include "demo/DemoBackend.h"

void DemoBackend::fromQml(int x)
{
    if (x)
        fromReachedMember(1, 2);
}

void DemoBackend::refresh() { fromRefresh(); }

void DemoBackend::fromNothing() { orphanSlot(); }
"""

CALLER = """#include "demo/DemoBackend.h"

void demoStart(DemoBackend* b, const std::string& cmd)
{
    b->fromCpp();
    QObject::connect(b, &DemoBackend::levelChanged, b, &DemoBackend::connected);
    QMetaObject::invokeMethod(
        b, "byInvoke");
    // Texts that hold a name call nothing: a command, a log line.
    if (cmd == "fromCommandText")
        XLOGI(XLOG_MOD_DEMO, "{}: started", "fromLogLine");
}
"""

QML = """import QtQuick 2.15
Item {
    // demoBackend.fromNothing() is only mentioned in a comment
    // A regular expression's slash-star and quote start no comment or string.
    function fValid(name) { return !/[<\/*?"]/.test(name) && name.length / 2 > 0 }
    Component.onCompleted: demoBackend.fromQml(1)
    property var name: fCallPlr("fromQmlByName")
    // A text that names a method calls nothing, nor does asking for it.
    property string action: fHas("fromQmlText") ? "fromQmlText" : ""
    Demo { level: 3 }
}
"""

TEST = """#include "demo/DemoBackend.h"
void t(DemoBackend& b) { b.fromTestsOnly(); b.fromNothing(); }
"""


# The methods that only a text names.
TEXT_ONLY = [
    ("DemoBackend.fromCommandText", "a command"),
    ("DemoBackend.fromLogLine", "a log line"),
    ("DemoBackend.fromQmlText", "a QML text"),
]


def load_checker():
    spec = importlib.util.spec_from_file_location("check_reachable", CHECKER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The checker runs in this process, as its command line would: a Python
# start for each run took most of the planted cases' time.
CHECK = load_checker()


def run(repo):
    out, err = io.StringIO(), io.StringIO()
    argv = sys.argv
    sys.argv = [CHECKER, "--root", repo]
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            rc = CHECK.main()
    finally:
        sys.argv = argv
    return rc, out.getvalue() + err.getvalue()


class Planted(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.repo = self.tmp.name
        self.write("src/demo/DemoBackend.h", HEADER)
        self.write("src/demo/DemoBackend.cpp", SOURCE)
        self.write("src/demo/DemoStart.cpp", CALLER)
        self.write("src/qml/Demo.qml", QML)
        self.write("src/demo/test/DemoBackend_test.cpp", TEST)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.repo, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def table(self, outside=(), not_yet=()):
        lines = ["[outside]"] + ['"%s" = "%s"' % e for e in outside]
        lines += ["[not_yet]"] + ['"%s" = "%s"' % e for e in not_yet]
        self.write("tools/reachable.toml", "\n".join(lines) + "\n")

    def test_each_way_of_reaching_counts_and_the_unreached_are_named(self):
        self.table()
        rc, out = run(self.repo)
        self.assertEqual(rc, 1, out)
        # A test's call, a comment in QML and a text holding the name (a
        # command, a log line, a QML string) reach nothing; neither does an
        # unreached member's own call.
        unreached = sorted(re.findall(r"(DemoBackend\.\w+) \(src/demo/DemoBackend\.h:\d+\) is reached by no", out))
        self.assertEqual(
            unreached,
            [
                "DemoBackend.fromCommandText",
                "DemoBackend.fromLogLine",
                "DemoBackend.fromNothing",
                "DemoBackend.fromQmlText",
                "DemoBackend.fromTestsOnly",
                "DemoBackend.orphanSlot",
            ],
            out,
        )
        self.assertIn("DemoBackend.fromNothing (src/demo/DemoBackend.h:19)", out)

    def test_listed_methods_pass_with_their_reasons_and_cover_what_they_call(self):
        self.table(
            outside=[("DemoBackend.fromTestsOnly", "by tests only")] + TEXT_ONLY,
            not_yet=[("DemoBackend.fromNothing", "its button comes later")],
        )
        rc, out = run(self.repo)
        self.assertEqual(rc, 0, out)
        self.assertIn("14 invokables and slots", out)

    def test_stale_and_malformed_entries_fail(self):
        cases = [
            ({"outside": [("DemoBackend.fromQml", "the cloud")]}, "[outside] DemoBackend.fromQml is reached now"),
            ({"not_yet": [("DemoBackend.connected", "later")]}, "[not_yet] DemoBackend.connected is reached now"),
            ({"not_yet": [("DemoBackend.gone", "later")]}, "DemoBackend.gone: no such invokable or slot"),
            ({"not_yet": [("DemoBackend.notASlot", "later")]}, "DemoBackend.notASlot: no such invokable"),
            ({"not_yet": [("DemoBackend.fromNothing", " ")]}, "DemoBackend.fromNothing has no reason"),
            (
                {"outside": [("DemoBackend.fromNothing", "a")], "not_yet": [("DemoBackend.fromNothing", "b")]},
                "DemoBackend.fromNothing is listed in [outside] and [not_yet]",
            ),
        ]
        base_out = [("DemoBackend.fromTestsOnly", "by tests only")] + TEXT_ONLY
        base_not = [("DemoBackend.fromNothing", "later")]
        for tables, expected in cases:
            with self.subTest(expected=expected):
                outside = tables.get("outside", [])
                not_yet = tables.get("not_yet", [])
                # Keep the two unreached methods listed unless the case lists them itself.
                names = {n for n, _ in outside + not_yet}
                outside = outside + [e for e in base_out if e[0] not in names]
                not_yet = not_yet + [e for e in base_not if e[0] not in names]
                self.table(outside, not_yet)
                rc, out = run(self.repo)
                self.assertEqual(rc, 1, out)
                self.assertIn(expected, out)


class RealTree(unittest.TestCase):
    def test_the_tree_passes(self):
        rc, out = run(REPO)
        self.assertEqual(rc, 0, out)

    def test_removing_one_buttons_call_fails_and_names_it(self):
        checker = load_checker()
        methods, _, reached = checker.analyse(REPO)
        # A method that one QML line alone reaches: the line of its button.
        qml_lines = {}
        for path in checker.source_files(REPO, checker.QML_EXT):
            for number, line in enumerate(checker.read(path).split("\n")):
                for name in set(re.findall(r"\w+", line)):
                    qml_lines.setdefault(name, []).append((path, number))
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copytree(os.path.join(REPO, "src"), os.path.join(tmp, "src"))
            os.makedirs(os.path.join(tmp, "tools"))
            shutil.copy(os.path.join(REPO, "tools", "reachable.toml"), os.path.join(tmp, "tools"))
            for key in sorted(reached):
                places = qml_lines.get(key[1], [])
                if len(places) != 1 or "onClicked" not in checker.read(places[0][0]).split("\n")[places[0][1]]:
                    continue
                path, number = places[0]
                copy = os.path.join(tmp, os.path.relpath(path, REPO))
                original = checker.read(copy)
                lines = original.split("\n")
                lines[number] = re.sub(r"\b%s\b" % key[1], "removedCall", lines[number])
                with open(copy, "w") as f:
                    f.write("\n".join(lines))
                if key in checker.analyse(tmp)[2]:
                    with open(copy, "w") as f:
                        f.write(original)
                    continue
                rc, out = run(tmp)
                print("removed the call of %s.%s in %s:%d" % (key + (os.path.relpath(path, REPO), number + 1)),
                      file=sys.stderr)
                self.assertEqual(rc, 1, out)
                self.assertIn("%s.%s (" % key, out)
                self.assertIn("is reached by no QML file and no C++ caller", out)
                return
        self.fail("no button's call reaches its method alone in the tree")


if __name__ == "__main__":
    unittest.main(verbosity=2)
