#!/usr/bin/env python3
"""Tests of tools/check-qml-names.py on small trees made in a temporary
folder: a planted name is reported with its place, and what is allowed (the
tables, comments, tests, other strings) is not. Run by CTest
(qml.check_qml_names_test)."""
import contextlib
import importlib.util
import io
import os
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-qml-names.py")


def load_checker():
    spec = importlib.util.spec_from_file_location("check_qml_names", CHECKER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The checker runs in this process, as its command line would, without a
# Python start for each case.
NAMES = load_checker()


class CheckQmlNames(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write(text)
            out = io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                rc = NAMES.main([CHECKER, root])
            return rc, out.getvalue().splitlines()

    def test_a_name_in_program_code_fails_with_its_place(self):
        rc, lines = self.run_on(
            {
                "src/mod/A.cpp": 'void a()\n{\n    call(PlrQml::Main, "fToggleEcoMode", { on });\n}\n',
                "src/mod/sub/B.h": 'inline const char* k = "fShowToast";\n',
            }
        )
        self.assertEqual(rc, 1)
        self.assertEqual(lines, ["src/mod/A.cpp:3: fToggleEcoMode", "src/mod/sub/B.h:1: fShowToast"])

    def test_tables_comments_tests_and_other_strings_pass(self):
        rc, lines = self.run_on(
            {
                "src/mod/ModQmlTables.h": '#define MOD_QML(X) X(modShow, "fShow", (), ())\n',
                "src/mod/A.cpp": (
                    '// calls "fShowToast" through the table\n'
                    '/* and "fOther"\n   over lines */\n'
                    'const char* s = "found";\n'
                    'const char* t = "F1";\n'
                    'const char* u = "says \\"fNot\\" inside";\n'
                    "char c = 'f';\n"
                ),
                "src/mod/test/A_test.cpp": 'invoke(w, "fShowToast");\n',
                "src/mod/fuzz/A_fuzz.cpp": 'invoke(w, "fShowToast");\n',
            }
        )
        self.assertEqual((rc, lines), (0, []))

    def test_a_comment_marker_inside_a_string_does_not_hide_the_code_after_it(self):
        rc, lines = self.run_on({"src/mod/A.cpp": 'f("http://x"); g("fLost");\n'})
        self.assertEqual((rc, lines), (1, ["src/mod/A.cpp:1: fLost"]))


if __name__ == "__main__":
    unittest.main()
