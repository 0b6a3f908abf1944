"""The installed wheel, run from an empty current directory: the package, the library and the
companion are the wheel's own, a whole session signs, and the README's examples run as written.

    python -I wheel_installed.py README.md
"""

import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import vlqx7310

README = ""
COMPANION = "Velsig_WPF_Wrapper.exe"


def companions():
    """The executables of the running processes of the companion's name."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if os.path.basename(exe) == COMPANION:
            found.append(exe)
    return found


def companion_pids():
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == COMPANION:
                found.append(pid)
        except OSError:
            pass
    return found


def wait_no_companion(seconds=10.0):
    """A companion of a session that closed ends a moment later; another process's open would
    find it and refuse (21)."""
    deadline = time.monotonic() + seconds
    while companions() and time.monotonic() < deadline:
        time.sleep(0.02)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


class InstalledWheel(unittest.TestCase):
    def setUp(self):
        wait_no_companion()
        self.package = os.path.dirname(os.path.abspath(vlqx7310.__file__))
        self.native = os.path.join(self.package, "_native")

    def test_package_library_and_companion_are_the_wheels(self):
        self.assertNotEqual(sys.prefix, sys.base_prefix, "not run in a virtual environment")
        self.assertTrue(self.package.startswith(sys.prefix + os.sep), self.package)
        library = vlqx7310.load()
        self.assertTrue(library.bundled)
        self.assertEqual(library.path, os.path.join(self.native, "libvlqx7310.so.1"))
        self.assertTrue(os.access(os.path.join(self.native, "Wrapper", COMPANION), os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(self.package, "py.typed")))
        self.assertFalse(os.path.exists("Wrapper"))

    def carried_in(self, pid):
        """The crypto libraries the process has mapped, each with whether it is the wheel's."""
        with open(f"/proc/{pid}/maps", encoding="utf-8") as f:
            paths = {line.split()[-1] for line in f if "/" in line}
        return {os.path.basename(p): p.startswith(self.native + os.sep) for p in paths
                if re.match(r"lib(gcrypt|gpg-error|ksba)\.so", os.path.basename(p))}

    def test_whole_session_from_an_unrelated_directory(self):
        start = os.getcwd()
        with vlqx7310.Session(vlqx7310.PadType.SIMULATED) as session:
            self.assertEqual(companions(), [os.path.join(self.native, "Wrapper", COMPANION)])
            # The libraries the policy does not allow come from the wheel, in the host and in
            # the companion alike.
            [companion] = companion_pids()
            for pid in ("self", companion):
                with self.subTest(process=pid):
                    mapped = self.carried_in(pid)
                    self.assertIn("libgcrypt.so.20", mapped)
                    self.assertTrue(all(mapped.values()), mapped)
            self.assertEqual(os.getcwd(), start)
            self.assertEqual(session.version(), "Velsig simulated pad 1.0")
            self.assertEqual(session.serial(), "SIM-0001")
            result = session.sign(output_folder="out/signatures", width=320, height=160,
                                  timeout=60)
        self.assertFalse(session.is_open)
        self.assertIs(result.outcome, vlqx7310.SignOutcome.OK)
        folder = os.path.join(start, "out", "signatures")
        self.assertEqual(result.files, [os.path.join(folder, f"{result.session}.png"),
                                        os.path.join(folder, f"{result.session}.pen.txt")])
        self.assertEqual(png_size(result.files[0]), (320, 160))
        with open(result.files[0], "rb") as f:
            self.assertEqual(f.read(), result.image_png)
        self.assertTrue(result.pen_strokes and all(result.pen_strokes))

    def test_pen_records_go_through_the_wheels_library(self):
        x, y = vlqx7310.Channel.X, vlqx7310.Channel.Y
        record = vlqx7310.read_pen_record(vlqx7310.write_pen_record({x: [2.5], y: [-1.0]}))
        self.assertEqual(record.samples, {x: (2.5,), y: (-1.0,)})
        with self.assertRaises(vlqx7310.PenRecordError) as caught:
            vlqx7310.read_pen_record(b"SDI")
        self.assertEqual(caught.exception.reason, vlqx7310.PenRecordReason.TRUNCATED_IDENTIFIER)

    def test_the_on_screen_pad_module_is_the_wheels(self):
        if not os.environ.get("VLQX_WHEEL_ON_SCREEN"):
            self.skipTest("no display, or a wheel built without the on-screen pad")
        module = os.path.join(self.native, "Wrapper", "velsig_pad_gtk.so")
        self.assertTrue(os.path.isfile(module))
        with vlqx7310.Session(vlqx7310.PadType.ON_SCREEN) as session:
            self.assertEqual(session.version(), "Velsig on-screen pad 1.0")
            [companion] = [pid for pid in filter(str.isdigit, os.listdir("/proc"))
                           if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == COMPANION]
            with open(f"/proc/{companion}/maps", encoding="ascii") as f:
                self.assertIn(module, f.read())
            session.start_sign(output_folder="on-screen")
            session.abort()
            result = session.wait_result(timeout=30)
        self.assertIs(result.outcome, vlqx7310.SignOutcome.ABORTED)

    def test_readme_examples_run_as_written(self):
        with open(README, encoding="utf-8") as f:
            blocks = re.findall(r"^```python\n(.*?)^```", f.read(), re.S | re.M)
        self.assertTrue(blocks, "no python example in the README")
        for number, code in enumerate(blocks, 1):
            with self.subTest(example=number), tempfile.TemporaryDirectory() as folder:
                wait_no_companion()
                run = subprocess.run([sys.executable, "-I", "-c", code], cwd=folder,
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                images = glob.glob(os.path.join(folder, "signatures", "*.png"))
                self.assertEqual(len(images), 1, run.stdout)
                self.assertIn(images[0], run.stdout)
                if "signature.png" in code:
                    self.assertEqual(png_size(os.path.join(folder, "signature.png")),
                                     png_size(images[0]))


if __name__ == "__main__":
    README = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
