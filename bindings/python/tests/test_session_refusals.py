"""A session's refusals and its misuse: the library's and the companion's refusals as
exceptions, and wrong arguments as type or value errors naming them.

Run in the folder that holds Wrapper/ (sessions name it as their companion's folder);
VLQX7310_LIBRARY names the library to load.
"""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
import unittest.mock

import vlqx7310
from session_support import COMPANION, PRODUCT, COMPANION_FOLDER, companion_pids, Folder


class RefusalTest(Folder):
    def test_a_second_session_is_refused_and_the_first_keeps_its_results(self):
        with self.session() as first:
            second = self.session()
            with self.assertRaises(vlqx7310.AlreadyOpen) as raised:
                second.open()
            self.assertEqual(raised.exception.code, vlqx7310.ResultCode.ALREADY_INITIALIZED)
            self.assertFalse(second.is_open)
            self.assertTrue(first.sign(output_folder=self.folder, timeout=30).ok)

    def test_a_pending_signing_makes_the_next_start_busy(self):
        with self.session() as session:
            session.start_sign(output_folder=self.folder)
            with self.assertRaises(vlqx7310.Busy) as raised:
                session.start_sign(output_folder=self.folder)
            self.assertEqual(raised.exception.text, vlqx7310.result_text(22))
            self.assertTrue(session.wait_result(timeout=30).ok)

    def test_no_companion_to_start(self):
        session = self.session(companion_folder=self.folder)
        with self.assertRaises(vlqx7310.CompanionNotStarted) as raised:
            session.open()
        self.assertEqual(raised.exception.code, 21)
        # The folder holds the companion, as the C interface's folder does.
        self.assertIn(f"no companion at {os.path.join(self.folder, COMPANION)}",
                      str(raised.exception))
        self.assertEqual(os.getcwd(), os.path.dirname(self.folder))

    def test_the_1_0_companion_folder_still_opens_and_warns_once(self):
        code = ("import vlqx7310\n"
                "for _ in range(2):\n"
                f"    with vlqx7310.Session(2, companion_folder={PRODUCT!r}) as session:\n"
                "        print(session.version())\n")
        run = subprocess.run([sys.executable, "-W", "always::DeprecationWarning", "-c", code],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.splitlines(), ["Velsig simulated pad 1.0"] * 2)
        warned = [line for line in run.stderr.splitlines() if "DeprecationWarning" in line]
        self.assertEqual(len(warned), 1, run.stderr)
        self.assertTrue(warned[0].startswith("<string>:3: "), warned[0])
        self.assertIn(f"here {COMPANION_FOLDER}", warned[0])

    def test_a_stray_process_of_the_companions_name(self):
        stray_file = os.path.join(self.folder, COMPANION)
        shutil.copy(shutil.which("sleep"), stray_file)
        stray = subprocess.Popen([stray_file, "30"])
        self.addCleanup(stray.wait)
        self.addCleanup(stray.send_signal, signal.SIGKILL)
        deadline = time.monotonic() + 5
        while stray.pid not in companion_pids() and time.monotonic() < deadline:
            time.sleep(0.01)
        with self.assertRaises(vlqx7310.CompanionError) as raised:
            self.session().open()
        self.assertIsInstance(raised.exception, vlqx7310.CompanionNotStarted)

    def test_the_companions_own_refusals(self):
        headless = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        on_screen = vlqx7310.Session(vlqx7310.PadType.ON_SCREEN, companion_folder=COMPANION_FOLDER)
        self.addCleanup(on_screen.close)
        # The companion inherits the environment: without a display it has no on-screen pad.
        with unittest.mock.patch.dict(os.environ, headless, clear=True):
            with self.assertRaises(vlqx7310.PadNotAvailable) as raised:
                on_screen.open()
        self.assertEqual(raised.exception.code, vlqx7310.ResultCode.PAD_NOT_AVAILABLE)
        self.assertFalse(on_screen.is_open)
        # The refusing companion ends a moment later, and the next open must not find it.
        deadline = time.monotonic() + 10
        while companion_pids() and time.monotonic() < deadline:
            time.sleep(0.01)
        with self.session() as session:
            with self.assertRaises(vlqx7310.LogoNotFound):
                session.set_logo(os.path.join(self.folder, "no logo.png"))
            session.start_sign(output_folder=self.folder)
            session.abort()
            result = session.wait_result(timeout=30)
        self.assertIs(result.outcome, vlqx7310.SignOutcome.ABORTED)
        self.assertEqual((result.files, result.data), ([], []))
        with self.assertRaises(vlqx7310.SigningFailed):
            result.raise_for_outcome()

    def test_calls_from_on_result_raise_at_once(self):
        got = []
        done = threading.Event()

        def on_result(result):
            try:
                session.version()
            except RuntimeError as error:
                got.append((result, error))
            done.set()

        session = self.session(on_result=on_result)
        with session:
            session.start_sign(output_folder=self.folder)
            self.assertTrue(done.wait(30))
            self.assertEqual(session.serial(), "SIM-0001")
        [(result, error)] = got
        self.assertTrue(result.ok)
        self.assertIn("on_result", str(error))
        self.assertTrue(session.results.empty())


class MisuseTest(Folder):
    def test_wrong_arguments_raise_type_or_value_errors_naming_them(self):
        folder = self.folder
        open_session = vlqx7310.Session(2)
        cases = [
            (lambda: vlqx7310.Session("2"), TypeError, "pad_type"),
            (lambda: vlqx7310.Session(True), TypeError, "pad_type"),
            (lambda: vlqx7310.Session(3), ValueError, "pad_type"),
            (lambda: vlqx7310.Session(2, on_result=5), TypeError, "on_result"),
            (lambda: vlqx7310.Session(2, logo=3), TypeError, "logo"),
            (lambda: vlqx7310.Session(2, companion_folder=b"x"), TypeError, "companion_folder"),
            (lambda: vlqx7310.SignParams(None), TypeError, "output_folder"),
            (lambda: vlqx7310.SignParams(""), ValueError, "output_folder"),
            (lambda: vlqx7310.SignParams("x" * 260), ValueError, "output_folder"),
            (lambda: vlqx7310.SignParams(folder, width=0), ValueError, "width"),
            (lambda: vlqx7310.SignParams(folder, height=4097), ValueError, "height"),
            (lambda: vlqx7310.SignParams(folder, width="400"), TypeError, "width"),
            (lambda: vlqx7310.SignParams(folder, height=2.5), TypeError, "height"),
            (lambda: vlqx7310.SignParams(folder, ink_width=101), ValueError, "ink_width"),
            (lambda: vlqx7310.SignParams(folder, ink_color=-1), ValueError, "ink_color"),
            (lambda: vlqx7310.SignParams(folder, ink_color=2**32), ValueError, "ink_color"),
            (lambda: vlqx7310.SignParams(folder, prompt=None), TypeError, "prompt"),
            (lambda: vlqx7310.SignParams(folder, prompt="p" * 128), ValueError, "prompt"),
            (lambda: vlqx7310.SignParams(folder, pen_samples_file=7), TypeError,
             "pen_samples_file"),
            (lambda: vlqx7310.SignParams(folder, rule=(1, 2, 3)).options(), TypeError, "rule"),
            (lambda: vlqx7310.SignParams(folder, rule=(1, 2, 3, -4)).options(), ValueError,
             "rule"),
            (lambda: vlqx7310.SignParams(folder, timeout_seconds=1.5).options(), TypeError,
             "timeout_seconds"),
            (lambda: vlqx7310.SignParams(folder, language=5).options(), TypeError, "language"),
            (lambda: vlqx7310.SignParams(folder, terms="t" * 4096).options(), ValueError,
             "terms"),
            (lambda: open_session.start_sign("params"), TypeError, "SignParams"),
            (lambda: open_session.start_sign(vlqx7310.SignParams(folder), width=3), TypeError,
             "not both"),
            (lambda: open_session.start_sign(output_foldr=folder), TypeError, "output_foldr"),
            (lambda: vlqx7310.set_trace("loud"), TypeError, "TraceMode"),
            (lambda: vlqx7310.set_trace(7), ValueError, "7"),
            (lambda: vlqx7310.set_trace(vlqx7310.TraceMode.HANDLER), ValueError, "handler"),
            (lambda: vlqx7310.result_text("13"), TypeError, "code"),
            (lambda: vlqx7310.outcome_text(2**31), ValueError, "outcome"),
            (lambda: vlqx7310.load(5), TypeError, "path"),
            (lambda: vlqx7310.load("/elsewhere/libvlqx7310.so.1"), ValueError, "already loaded"),
        ]
        for call, kind, name in cases:
            with self.subTest(expects=kind.__name__, naming=name):
                with self.assertRaises(kind) as raised:
                    call()
                self.assertIn(name, str(raised.exception))

    def test_an_output_folder_that_cannot_be_made_is_named(self):
        blocker = os.path.join(self.folder, "a file")
        open(blocker, "w").close()
        with self.assertRaises(FileExistsError) as raised:
            vlqx7310.Session(2).start_sign(output_folder=blocker)
        self.assertEqual(raised.exception.filename, blocker)
        self.assertIn("output folder", str(raised.exception))

    def test_a_library_that_cannot_be_loaded_says_where_it_looked(self):
        env = dict(os.environ, VLQX7310_LIBRARY=os.path.join(self.folder, "libvlqx7310.so.1"))
        run = subprocess.run([sys.executable, "-c", "import vlqx7310; vlqx7310.Session(2)"],
                             env=env, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("OSError: cannot load the VLQX7310 library " + env["VLQX7310_LIBRARY"],
                      run.stderr)
        self.assertIn("VLQX7310_LIBRARY", run.stderr.splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
