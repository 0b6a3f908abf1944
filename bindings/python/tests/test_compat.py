"""Hosts written against the 0.x names: they still work, and each old name warns once.

Run in the folder that holds Wrapper/, as 0.x hosts were.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# The 0.x README's example, with every name used twice.
OLD_HOST = """\
import sys
import vlqx7310

lib = vlqx7310.Library()
lib.wait_ready()
lib.set_trace(vlqx7310.TRACE_OFF)
lib.set_trace(vlqx7310.TRACE_OFF)
code = lib.open(pad_type=vlqx7310.PAD_SIMULATED)
print("open", code, code == vlqx7310.RC_OK)
print("again", lib.open(pad_type=vlqx7310.PAD_SIMULATED) == vlqx7310.RC_ALREADY_INITIALIZED)
print("texts", bool(lib.version()), bool(lib.serial()))
params = vlqx7310.SignParams(output_folder=sys.argv[1], width=400, height=200)
if lib.start_sign(params) == vlqx7310.RC_OK:
    result = lib.results.get(timeout=60)
    print("result", result.code, result.image_png[:4] == b"\\x89PNG", bool(result.pen_strokes))
print("close", lib.close(), lib.close())
print("another", vlqx7310.Library().ready())
"""


class OldHostTest(unittest.TestCase):
    def test_a_0x_host_signs_and_each_old_name_warns_once_naming_its_replacement(self):
        folder = tempfile.mkdtemp(dir=os.getcwd())
        self.addCleanup(shutil.rmtree, folder, True)
        run = subprocess.run([sys.executable, "-W", "always::DeprecationWarning", "-c",
                              OLD_HOST, folder], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         ["open 0 True", "again True", "texts True True", "result 0 True True",
                          "close 0 13", "another True"])
        warnings = [line for line in run.stderr.splitlines() if "DeprecationWarning" in line]
        cases = [("Library(path)", "vlqx7310.load(path) and vlqx7310.Session", 4),
                 ("TRACE_OFF", "TraceMode.OFF", 6),
                 ("Library.open()", "Session(pad_type).open()", 8),
                 ("PAD_SIMULATED", "PadType.SIMULATED", 8),
                 ("RC_OK", "ResultCode.OK", 9),
                 ("RC_ALREADY_INITIALIZED", "ResultCode.ALREADY_INITIALIZED", 10)]
        for old, new, line in cases:
            with self.subTest(old=old):
                mine = [w for w in warnings if f"vlqx7310.{old} is deprecated" in w]
                self.assertEqual(len(mine), 1, run.stderr)
                self.assertIn(f"use {new}", mine[0])
                # Pointing at the host's own line, where the fix goes.
                self.assertTrue(mine[0].startswith(f"<string>:{line}: "), mine[0])
        self.assertEqual(len(warnings), len(cases), run.stderr)

    def test_an_unknown_name_is_still_an_attribute_error(self):
        import vlqx7310
        with self.assertRaisesRegex(AttributeError, "RC_NOPE"):
            vlqx7310.RC_NOPE  # noqa: B018


if __name__ == "__main__":
    unittest.main()
