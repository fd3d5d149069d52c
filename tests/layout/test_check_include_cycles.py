#!/usr/bin/env python3
"""The include check itself, on small trees written for each case: it must see a loop however the
include is spelt and wherever it closes, and stay quiet on a tree that only includes downwards."""

import io
import sys
import tempfile
import unittest
from contextlib import redirect_stdout
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_include_cycles  # noqa: E402


def write_tree(root: Path, files: dict) -> None:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


# A little layered tree: a page over a widget over a helper; a header includes its own unit's
# other headers and a generated header that is not in the tree.
DOWNWARDS = {
    "page/login.h": '#pragma once\n#include "widgets/button.h"\n',
    "page/login.cpp": '#include "page/login.h"\n#include "widgets/helper.h"\n#include "build_settings.h"\n',
    "widgets/button.h": "#pragma once\n#include <QWidget>\n",
    "widgets/button.cpp": '#include "widgets/button.h"\n#include "helper.h"\n',
    "widgets/helper.h": "#pragma once\n",
    "widgets/helper.cpp": '#include "widgets/helper.h"\n',
}


class IncludeCycles(unittest.TestCase):
    def run_check(self, files: dict, *options: str) -> tuple:
        with tempfile.TemporaryDirectory() as folder:
            write_tree(Path(folder), files)
            out = io.StringIO()
            with redirect_stdout(out):
                code = check_include_cycles.main(["check", *options, folder])
            return code, out.getvalue()

    def test_a_tree_that_includes_downwards_passes(self):
        for options in ([], ["--any-length"]):
            with self.subTest(options=options):
                code, out = self.run_check(DOWNWARDS, *options)
                self.assertEqual(code, 0, out)
                self.assertIn("3 units", out)

    def test_two_units_that_include_each_other_fail(self):
        # Each row closes the pair in another way: source to source, a header naming the other's
        # header, a path written beside the file instead of from the root.
        cases = {
            "sources": {"widgets/helper.cpp": '#include "widgets/helper.h"\n#include "widgets/button.h"\n'},
            "header": {"widgets/helper.h": '#pragma once\n#include "widgets/button.h"\n'},
            "beside": {"widgets/helper.cpp": '#include "widgets/helper.h"\n#include "button.h"\n'},
        }
        for name, change in cases.items():
            with self.subTest(name):
                code, out = self.run_check({**DOWNWARDS, **change})
                self.assertEqual(code, 1, out)
                self.assertIn("units include each other: widgets/button", out)
                self.assertIn("and widgets/helper", out)

    def test_a_longer_loop_fails_only_when_asked(self):
        loop = {
            **DOWNWARDS,
            "page/login.cpp": '#include "page/login.h"\n',
            "widgets/helper.cpp": '#include "widgets/helper.h"\n#include "page/login.h"\n',
        }
        code, out = self.run_check(loop)
        self.assertEqual(code, 0, out)
        code, out = self.run_check(loop, "--any-length")
        self.assertEqual(code, 1, out)
        self.assertIn("include loop: page/login -> widgets/button -> widgets/helper -> page/login", out)
        self.assertIn("page/login, widgets/button, widgets/helper", out)

    def test_a_known_pair_stands_until_it_is_gone(self):
        pair = {**DOWNWARDS, "widgets/helper.h": '#pragma once\n#include "widgets/button.h"\n'}
        known = ["--known", "widgets/helper:widgets/button"]
        for options in ([], ["--any-length"]):
            with self.subTest(options=options):
                code, out = self.run_check(pair, *known, *options)
                self.assertEqual(code, 0, out)
        code, out = self.run_check(DOWNWARDS, *known)
        self.assertEqual(code, 1, out)
        self.assertIn("no longer includes each other", out)
        self.assertIn("widgets/button:widgets/helper", out)


if __name__ == "__main__":
    unittest.main()
