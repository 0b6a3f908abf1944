#!/usr/bin/env python3
"""The layer check on a copy of the tree: it passes as the tree is, and fails, naming the file,
for each include planted against the table and for a table row that points upward."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2])
CHECK = ROOT / "scripts" / "check-layers.py"

# (file planted in, line planted, what the check must name)
PLANTED = [
    ("session/planted.cpp", '#include "messaging/message_window.h"', "session/ may not include messaging/"),
    ("launch/planted.cpp", '#include "result/sign_result.h"', "launch/ may not include result/"),
    ("wire/planted.h", '#include "session/session_state.h"', "wire/ may not include session/"),
    ("pen/planted.cpp", '#include "text/utf.h"', "pen/ may not include text/"),
    ("entry/planted.cpp", '#include "platform/win32/internal.h"', "platform/win32/ is private"),
    ("result/planted.cpp", '#include "nowhere.h"', "neither the public header nor a neighbour"),
    ("api/planted.cpp", '#include "session/session_record.h"', "only session may include it"),
]


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        for part in ("Src", "include"):
            shutil.copytree(ROOT / part, self.tmp / part)
        shutil.copy(ROOT / "ARCHITECTURE.md", self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def run_check(self):
        return subprocess.run([sys.executable, str(CHECK), str(self.tmp)], capture_output=True,
                              text=True)

    def test_tree_as_it_is_passes(self):
        done = self.run_check()
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_each_planted_include_fails(self):
        for where, line, said in PLANTED:
            with self.subTest(where=where):
                path = self.tmp / "Src" / where
                path.write_text(line + "\n", encoding="utf-8")
                done = self.run_check()
                path.unlink()
                self.assertEqual(done.returncode, 1)
                self.assertIn(f"Src/{where}:1:", done.stderr)
                self.assertIn(said, done.stderr)

    def test_row_naming_a_higher_layer_fails(self):
        doc = self.tmp / "ARCHITECTURE.md"
        text = doc.read_text(encoding="utf-8")
        row = "| 3 | `session/` | `platform/`, `text/` |"
        self.assertIn(row, text)
        doc.write_text(text.replace(row, "| 3 | `session/` | `platform/`, `text/`, `api/` |"),
                       encoding="utf-8")
        done = self.run_check()
        self.assertEqual(done.returncode, 1)
        self.assertIn("session/ (layer 3) may include api/ (layer 6), which is not below it",
                      done.stderr)


if __name__ == "__main__":
    unittest.main()
