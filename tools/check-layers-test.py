#!/usr/bin/env python3
"""Tests of tools/check-layers.py on small repositories made in a temporary
folder: each case plants files and includes and checks the verdict and the
line that names the fault. Run by CTest (layers.check_layers_test)."""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers.py")


def load_checker():
    spec = importlib.util.spec_from_file_location("check_layers", CHECKER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The checker runs in this process: a case runs it a few times, and a
# Python start for each run took most of the test's time.
LAYERS = load_checker()

TABLE = """
[[layer]]
name = "tests"
folders = ["*/test"]
why = "tests"

[[layer]]
name = "top"
folders = ["src/top"]
why = "the top"

[[layer]]
name = "parts"
folders = []
planned = ["src/top/part"]
why = "parts of the top"

[[layer]]
name = "middle"
folders = ["src/mid", "src/mid2"]
why = "two independent modules"

[[layer]]
name = "simulations"
folders = ["sim/fake"]
why = "a simulation"

[[layer]]
name = "low"
folders = ["src/low"]
why = "the base"

[[layer]]
name = "interfaces"
folders = ["platform/api"]
why = "headers"
"""

DOC = "# Design\n\n<!-- layer table: generated from tools/layers.toml by tools/check-layers.py --write-doc -->\n<!-- end of layer table -->\n"


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.repo = self.tmp.name
        self.write("tools/layers.toml", TABLE)
        self.write("docs/design.md", DOC)
        self.write("platform/api/CMakeLists.txt", "")
        self.write("platform/api/fake/Api.h", "#pragma once\n")
        for m in ("top", "mid", "mid2", "low"):
            self.write(f"src/{m}/CMakeLists.txt", "")
            self.write(f"src/{m}/{m}.h", "#pragma once\n")
        self.write("src/low/low.cpp", '#include "low/low.h"\n#include "fake/Api.h"\n')
        self.write("src/mid/mid.cpp", '#include "low/low.h"\n')
        self.write("src/mid2/mid2.cpp", '#include "low/low.h"\n')
        self.write("src/top/top.cpp", '#include "mid/mid.h"\n#include "mid2/mid2.h"\n')
        self.write("src/top/test/top_test.cpp", '#include "top/top.h"\n#include "fake/Sim.h"\n')
        self.write("sim/fake/CMakeLists.txt", "")
        self.write("sim/fake/Sim.h", "#pragma once\n")
        self.write("sim/fake/Sim.cpp", '#include "low/low.h"\n#include "fake/Api.h"\n')
        rc, out = self.run_checker("--write-doc")
        self.assertEqual(rc, 0, out)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, path, text, mode="w"):
        full = os.path.join(self.repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, mode, encoding="utf-8") as f:
            f.write(text)

    def run_checker(self, *args):
        out, err = io.StringIO(), io.StringIO()
        argv = sys.argv
        sys.argv = [CHECKER, *args, self.repo]
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                rc = LAYERS.main()
        finally:
            sys.argv = argv
        return rc, out.getvalue() + err.getvalue()

    def assertFails(self, needle):
        rc, out = self.run_checker()
        self.assertEqual(rc, 1, out)
        self.assertIn(needle, out)

    def test_a_clean_tree_passes_and_the_doc_shows_the_table(self):
        rc, out = self.run_checker()
        self.assertEqual(rc, 0, out)
        with open(os.path.join(self.repo, "docs/design.md"), encoding="utf-8") as f:
            doc = f.read()
        self.assertIn("| 4 | middle | `src/mid`, `src/mid2` | two independent modules |", doc)
        self.assertIn("to come: `src/top/part`", doc)

    def test_includes_against_the_order_fail(self):
        cases = [
            ("src/low/up.cpp", '#include "top/top.h"\n', "upward include: src/low (row 6, low) -> src/top (row 2, top)"),
            ("src/mid/side.cpp", '#include "mid2/mid2.h"\n', 'sideways include in row "middle": src/mid -> src/mid2'),
            ("sim/fake/Up.cpp", '#include "mid/mid.h"\n', "upward include: sim/fake"),
            ("src/top/sim.cpp", '#include "fake/Sim.h"\n', "program code includes something outside src/ and platform/api: src/top/sim.cpp"),
            ("src/mid/test/t.cpp", '#include "top/test/helper.h"\n', "include of another module's test folder"),
            ("src/mid/test/w.cpp", "TEST(A, B) { QTRY_VERIFY_WITH_TIMEOUT(done(), 100); }\n", "src/mid/test/w.cpp:1: a QtTest QTRY_ wait"),
        ]
        self.write("src/top/test/helper.h", "#pragma once\n")
        for path, text, needle in cases:
            with self.subTest(path=path):
                self.write(path, text)
                self.assertFails(needle)
                os.remove(os.path.join(self.repo, path))
                rc, out = self.run_checker()
                self.assertEqual(rc, 0, out)

    def test_a_part_of_a_module_has_its_own_row(self):
        self.write("src/top/part/CMakeLists.txt", "")
        self.write("src/top/part/part.cpp", '#include "mid/mid.h"\n')
        rc, out = self.run_checker()
        self.assertEqual(rc, 0, out)
        self.write("src/top/part/up.cpp", '#include "top/top.h"\n')
        self.assertFails("upward include: src/top/part (row 3, parts) -> src/top (row 2, top)")

    def test_an_exception_allows_one_pair_and_must_stay_needed(self):
        self.write("src/mid/side.cpp", '#include "mid2/mid2.h"\n')
        self.write("tools/layers.toml", '\n[[allow]]\nfrom = "src/mid"\nto = "src/mid2"\nwhy = "a reason"\n', "a")
        self.run_checker("--write-doc")
        rc, out = self.run_checker()
        self.assertEqual(rc, 0, out)
        os.remove(os.path.join(self.repo, "src/mid/side.cpp"))
        self.assertFails("the exception src/mid -> src/mid2 is not needed any more")

    def test_a_folder_outside_the_table_fails(self):
        self.write("src/stray/CMakeLists.txt", "")
        self.assertFails("folder src/stray is not in the layer table")

    def test_a_listed_folder_that_is_gone_fails(self):
        os.remove(os.path.join(self.repo, "sim/fake/CMakeLists.txt"))
        for f in ("sim/fake/Sim.cpp", "sim/fake/Sim.h", "src/top/test/top_test.cpp"):
            os.remove(os.path.join(self.repo, f))
        os.rmdir(os.path.join(self.repo, "sim/fake"))
        self.assertFails("lists sim/fake, which does not exist")

    def test_a_doc_table_that_differs_fails(self):
        path = os.path.join(self.repo, "docs/design.md")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.write("docs/design.md", text.replace("two independent modules", "edited by hand"))
        self.assertFails("the layer table of docs/design.md differs from tools/layers.toml")

    def test_a_cycle_is_reported_with_its_includes(self):
        self.write("tools/layers.toml", '\n[[allow]]\nfrom = "src/low"\nto = "src/mid"\nwhy = "planted"\n', "a")
        self.run_checker("--write-doc")
        self.write("src/low/cycle.cpp", '#include "mid/mid.h"\n')
        self.assertFails("include cycle between src/low, src/mid:")

    def test_a_qt_limit_holds_the_libraries_linked_through_others_and_the_headers(self):
        self.write("src/low/CMakeLists.txt", "kbo_module(low PUBLIC_DEPS Qt5::Core)\n")
        self.write("src/mid/CMakeLists.txt", "kbo_module(mid DEPS low TEST_DEPS Qt5::Quick)\n")
        self.write("src/mid2/CMakeLists.txt", "kbo_module(mid2 DEPS low)\ntarget_link_libraries(mid2 PRIVATE Qt5::X11Extras)\n")
        self.write(
            "tools/layers.toml",
            '\n[[qt_limit]]\nfolders = ["src/mid", "src/mid2"]\nnot = ["Gui", "Quick"]\nwhy = "no windows"\n',
            "a",
        )
        self.run_checker("--write-doc")
        # mid's tests may link what mid may not.
        rc, out = self.run_checker()
        self.assertEqual(rc, 1, out)
        self.assertIn("src/mid2 (mid2) links Qt Gui, which [[qt_limit]] keeps out of it: mid2 -> Qt5::X11Extras", out)
        self.assertNotIn("src/mid (mid)", out)
        self.write("src/mid2/CMakeLists.txt", "kbo_module(mid2 DEPS low)\n")
        self.write("src/low/CMakeLists.txt", "kbo_module(low PUBLIC_DEPS Qt5::Core DEPS Qt5::Quick)\n")
        self.assertFails("src/mid (mid) links Qt Quick, which [[qt_limit]] keeps out of it: mid -> low -> Qt5::Quick")
        self.write("src/low/CMakeLists.txt", "kbo_module(low PUBLIC_DEPS Qt5::Core)\n")
        rc, out = self.run_checker()
        self.assertEqual(rc, 0, out)
        # A library of the repository named in `libraries` is held the same way.
        self.write(
            "tools/layers.toml",
            '\n[[qt_limit]]\nfolders = ["src/top"]\nnot = ["Gui"]\nlibraries = ["low"]\nwhy = "no low"\n',
            "a",
        )
        self.write("src/top/CMakeLists.txt", "kbo_module(top DEPS mid)\n")
        self.run_checker("--write-doc")
        self.assertFails("src/top (top) links low, which [[qt_limit]] keeps out of it: top -> mid -> low")
        self.write("src/top/CMakeLists.txt", "kbo_module(top DEPS mid2 TEST_DEPS low)\n")
        self.write("src/mid2/CMakeLists.txt", "kbo_module(mid2)\n")
        rc, out = self.run_checker()
        self.assertEqual(rc, 0, out)
        if os.path.isfile("/usr/include/x86_64-linux-gnu/qt5/QtGui/QWindow"):
            self.write("src/mid/win.cpp", "#include <QString>\n#include <QWindow>\n")
            self.assertFails("src/mid/win.cpp:2: <QWindow> is of Qt Gui")

    def test_a_link_list_names_exactly_the_libraries_its_folder_includes(self):
        self.write("src/low/CMakeLists.txt", "kbo_module(low PUBLIC_DEPS Qt5::Core)\n")
        self.write("src/mid/CMakeLists.txt", "kbo_module(mid DEPS low TEST_DEPS mid2)\n")
        self.write("src/mid2/CMakeLists.txt", "kbo_module(mid2)\n")
        self.write("src/top/CMakeLists.txt", "kbo_module(top)\n")
        self.write(
            "tools/layers.toml",
            '\n[[link_list]]\nfolders = ["src/mid", "src/mid2"]\nwhy = "parts"\n',
            "a",
        )
        self.run_checker("--write-doc")
        # mid lists low and includes it (the interface layer aside); its
        # tests' libraries do not count.
        self.write("src/mid/api.cpp", '#include "fake/Api.h"\n')
        self.write("src/mid2/mid2.cpp", "int mid2();\n")
        rc, out = self.run_checker()
        self.assertEqual(rc, 0, out)
        self.assertIn("2 folder(s) link what they include", out)
        # A library listed and not included.
        self.write("src/mid2/CMakeLists.txt", "kbo_module(mid2 DEPS low)\n")
        self.assertFails("src/mid2 (mid2) lists low, but no file of src/mid2 includes src/low")
        self.write("src/mid2/mid2.cpp", '#include "low/low.h"\n')
        rc, out = self.run_checker()
        self.assertEqual(rc, 0, out)
        # A library included and not listed: it would link only through
        # whatever else links it.
        self.write("src/mid/CMakeLists.txt", "kbo_module(mid)\n")
        self.assertFails("src/mid (mid) includes src/low (src/mid/mid.cpp:1: low/low.h) but does not list low")
        self.write("src/mid/CMakeLists.txt", "kbo_module(mid DEPS low)\n")
        # A library of a row above, listed: the link that no include shows.
        self.write("src/mid2/CMakeLists.txt", "kbo_module(mid2 DEPS low)\ntarget_link_libraries(mid2 PRIVATE top)\n")
        self.assertFails("src/mid2 (mid2) lists top (src/top, row 2, top), which is not below its own row 4, middle")
        self.write("src/mid2/CMakeLists.txt", "kbo_module(mid2 DEPS low)\n")
        # A folder of the entry that makes no library.
        self.write("tools/layers.toml", '\n[[link_list]]\nfolders = ["sim/fake"]\nwhy = "none"\n', "a")
        self.write("sim/fake/CMakeLists.txt", "")
        self.assertFails("[[link_list]] names sim/fake, which makes no library")
        self.write("tools/layers.toml", TABLE + '\n[[link_list]]\nfolders = ["src/mid"]\nwhy = "parts"\n')
        self.run_checker("--write-doc")
        if os.path.isfile("/usr/include/x86_64-linux-gnu/qt5/QtGui/QWindow"):
            self.write("src/mid/CMakeLists.txt", "kbo_module(mid DEPS low Qt5::Gui)\n")
            self.assertFails("src/mid (mid) lists Qt5::Gui, but no file of src/mid includes a header of Qt Gui")
            self.write("src/mid/win.cpp", "#include <QWindow>\n")
            rc, out = self.run_checker()
            self.assertEqual(rc, 0, out)


if __name__ == "__main__":
    unittest.main()
