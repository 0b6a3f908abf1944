"""The Python binding against the product's companion with its simulated pad: sessions under
`with`, results in Python's types, sync and async, and the exceptions for refusals and misuse.

Run in the folder that holds Wrapper/ (sessions name it as their companion's folder);
VLQX7310_LIBRARY names the library to load.
"""

import asyncio
import ctypes
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock
import uuid
import zlib

import vlqx7310

PEN = ("20.00 30.00 0.500 0\n60.00 80.00 0.900 8\n120.00 40.00 0.700 16\n\n"
       "200.00 100.00 1.000 200\n260.00 120.00 0.400 208\n")
COMPANION = "Velsig_WPF_Wrapper.exe"
PRODUCT = os.getcwd()
COMPANION_FOLDER = os.path.join(PRODUCT, "Wrapper")


def png_size(png: bytes):
    """Width and height from a PNG's IHDR chunk, whose CRC must hold."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    length, kind = struct.unpack(">I4s", png[8:16])
    if kind != b"IHDR" or length != 13:
        raise ValueError("no IHDR first")
    body = png[16:29]
    (crc,) = struct.unpack(">I", png[29:33])
    if zlib.crc32(kind + body) != crc:
        raise ValueError("IHDR CRC mismatch")
    return struct.unpack(">II", body[:8])


def companion_pids():
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == COMPANION:
                pids.append(int(pid))
        except OSError:
            pass
    return pids


class Folder(unittest.TestCase):
    """Each test gets a fresh folder for its files, and no session left open."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.getcwd())
        self.addCleanup(shutil.rmtree, self.folder, True)
        vlqx7310.set_trace(vlqx7310.TraceMode.OFF)
        self.addCleanup(vlqx7310.set_trace, vlqx7310.log_trace)

    def session(self, **options):
        options.setdefault("companion_folder", COMPANION_FOLDER)
        session = vlqx7310.Session(vlqx7310.PadType.SIMULATED, **options)
        self.addCleanup(session.close)
        return session


class WholeSessionTest(Folder):
    def test_sign_gives_image_and_pen_data_in_python_types(self):
        lines = []
        vlqx7310.set_trace(lines.append)
        pen_file = os.path.join(self.folder, "samples.pen")
        with open(pen_file, "w", encoding="ascii") as out:
            out.write(PEN)
        output = os.path.join(self.folder, "not", "there")
        with self.session() as session:
            self.assertIn("TRELM_Inital result=0", lines)
            self.assertEqual(session.version(), "Velsig simulated pad 1.0")
            self.assertEqual(session.serial(), "SIM-0001")
            result = session.sign(output_folder=output, prompt="Bitte unterschreiben, Müller",
                                  width=321, height=123, pen_samples_file=pen_file, timeout=30)
        self.assertIs(result.outcome, vlqx7310.SignOutcome.OK)
        self.assertTrue(result.ok)
        self.assertIs(result.raise_for_outcome(), result)
        self.assertEqual(result.outcome_text, vlqx7310.outcome_text(0))
        self.assertEqual(result.session.version, 4)
        self.assertEqual(result.files, [os.path.join(output, f"{result.session}.png"),
                                        os.path.join(output, f"{result.session}.pen.txt")])
        png = result.image_png
        self.assertEqual(png_size(png), (321, 123))
        with open(result.files[0], "rb") as f:
            self.assertEqual(f.read(), png)
        strokes = result.pen_strokes
        self.assertEqual([len(s) for s in strokes], [3, 2])
        self.assertEqual(strokes[0][1], vlqx7310.PenSample(60.0, 80.0, 0.9, 8))
        self.assertEqual(strokes[1][0], vlqx7310.PenSample(200.0, 100.0, 1.0, 200))
        with open(result.files[1], encoding="ascii") as f:
            self.assertEqual(f.read(), PEN)
        self.assertTrue(session.results.empty())

    def test_signer_fields_are_signed_in_the_manifest(self):
        document = os.path.join(self.folder, "contract.pdf")
        with open(document, "wb") as out:
            out.write(b"%PDF-1.7 the contract")
        output = os.path.join(self.folder, "signer")
        with self.session() as session:
            result = session.sign(output_folder=output, document=document,
                                  signatory="Ana N\u00fa\u00f1ez", reason="approves",
                                  location="Lisboa", timeout=30)
        self.assertTrue(result.ok)
        manifest = [d for d in result.data if d.startswith("manifest:")][0]
        self.assertIn('"signer":{"location":"Lisboa","reason":"approves",'
                      '"signatory":"Ana N\u00fa\u00f1ez"}', manifest)
        with self.assertRaisesRegex(ValueError, "signatory needs a document"):
            vlqx7310.SignParams(output_folder=output, signatory="Ana")
        with self.assertRaisesRegex(ValueError, "longer than 127"):
            vlqx7310.SignParams(output_folder=output, document=document, reason="r" * 128)

    def test_the_pads_rule_limit_language_and_terms_reach_the_companion(self):
        params = vlqx7310.SignParams(os.path.join(self.folder, "pad"), rule=(2, 30, 12, 500),
                                     timeout_seconds=45, language="pt-BR",
                                     terms="Concordo.\nAssinado.")
        record = params.options()
        self.assertIsNotNone(record, "the pad's fields alone sign with options")
        self.assertEqual(record.size, ctypes.sizeof(record))
        self.assertEqual((record.ruleFlags, record.minStrokes, record.minPathMm,
                          record.minExtentMm, record.minDurationMs, record.timeoutSeconds),
                         (1, 2, 30, 12, 500, 45))
        self.assertEqual(vlqx7310._library.text_of(record.language), "pt-BR")
        self.assertEqual(vlqx7310._library.text_of(record.documentText),
                         "Concordo.\nAssinado.")
        # The companion takes the record (the simulated pad has no screen to show it on).
        with self.session() as session:
            self.assertTrue(session.sign(params, timeout=30).ok)

    @unittest.skipUnless(shutil.which("minisign") and shutil.which("age-keygen"),
                         "minisign and age make the keys")
    def test_sign_with_a_document_a_signing_key_and_a_recipient(self):
        key, pub = os.path.join(self.folder, "s.key"), os.path.join(self.folder, "s.pub")
        identity = os.path.join(self.folder, "id.txt")
        recipients = os.path.join(self.folder, "recipients.txt")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["age-keygen", "-o", identity], check=True, stderr=subprocess.DEVNULL)
        with open(recipients, "wb") as out:
            out.write(subprocess.run(["age-keygen", "-y", identity], check=True,
                                     stdout=subprocess.PIPE).stdout)
        document = os.path.join(self.folder, "contract.pdf")
        with open(document, "wb") as out:
            out.write(b"%PDF-1.7 the contract")
        pen_file = os.path.join(self.folder, "samples.pen")
        with open(pen_file, "w", encoding="ascii") as out:
            out.write(PEN)
        output = os.path.join(self.folder, "out")
        with self.session() as session:
            result = session.sign(output_folder=output, pen_samples_file=pen_file,
                                  document=document, sign_with=key, seal_to=recipients,
                                  timeout=30)
        self.assertTrue(result.ok)
        stem = os.path.join(output, str(result.session))
        self.assertEqual(result.files, [stem + ".png", stem + ".pen.txt.age",
                                        stem + ".manifest.json", stem + ".manifest.json.minisig",
                                        stem + ".manifest.json.age"])
        self.assertEqual([d.split(":", 1)[0] for d in result.data],
                         ["png", "pen.age", "manifest", "minisig", "manifest.age"])
        subprocess.run(["minisign", "-V", "-p", pub, "-m", stem + ".manifest.json"], check=True,
                       stdout=subprocess.DEVNULL)
        opened = subprocess.run(["age", "-d", "-i", identity, stem + ".pen.txt.age"], check=True,
                                stdout=subprocess.PIPE).stdout
        self.assertEqual(opened.decode("ascii"), PEN)
        # The same checks and the same opening through the library.
        checks = vlqx7310.verify_evidence(document, stem + ".manifest.json",
                                          stem + ".manifest.json.minisig", pub)
        self.assertTrue(checks)
        self.assertTrue(all(c.held for c in checks), checks)
        self.assertEqual(vlqx7310.open_envelope(identity, stem + ".pen.txt.age").decode("ascii"),
                         PEN)
        with open(stem + ".manifest.json", "rb") as f:
            self.assertEqual(vlqx7310.open_envelope(identity, stem + ".manifest.json.age"),
                             f.read())
        with open(document, "ab") as out:
            out.write(b" and a later change")
        failed = [c.name for c in vlqx7310.verify_evidence(
            document, stem + ".manifest.json", stem + ".manifest.json.minisig", pub)
            if not c.held]
        self.assertEqual(failed, ["document"])
        # Each refusal says why, and names the files it is about.
        other = os.path.join(self.folder, "other.txt")
        subprocess.run(["age-keygen", "-o", other], check=True, stderr=subprocess.DEVNULL)
        for ident, reason in [(recipients, "holds another kind of key"),
                              (other, "no identity in the file opens the envelope"),
                              (os.path.join(self.folder, "none.txt"), "does not exist")]:
            with self.subTest(identity=ident), self.assertRaises(vlqx7310.EvidenceError) as no:
                vlqx7310.open_envelope(ident, stem + ".pen.txt.age")
            self.assertIn(reason, str(no.exception))
            self.assertIn(f"the identity file {ident}", str(no.exception))
        # A key of the wrong kind is refused before the companion is asked.
        with self.session() as session:
            with self.assertRaises(vlqx7310.VlqxError) as refused:
                session.sign(output_folder=output, document=document, sign_with=pub, timeout=30)
        self.assertIs(refused.exception.code, vlqx7310.ResultCode.KEY_WRONG_TYPE)
        self.assertIn(f"the signing key file {pub}", str(refused.exception))

    def test_every_pen_fidelity_output_comes_back(self):
        pen_file = os.path.join(self.folder, "samples.pen")
        with open(pen_file, "w", encoding="ascii") as out:
            out.write(PEN)
        output = os.path.join(self.folder, "out")
        with self.session() as session:
            result = session.sign(output_folder=output, pen_samples_file=pen_file, svg=True,
                                  iso_record=True, pen2=True, dpi=300, timeout=30)
        self.assertTrue(result.ok)
        stem = os.path.join(output, str(result.session))
        self.assertEqual(result.files, [stem + ".png", stem + ".pen.txt", stem + ".svg",
                                        stem + ".pen2.txt", stem + ".iso19794-7"])
        self.assertEqual([d.split(":", 1)[0] for d in result.data],
                         ["png", "pen", "svg", "pen2", "iso"])
        with open(stem + ".png", "rb") as f:
            self.assertIn(b"pHYs\0\0\x2e\x23\0\0\x2e\x23\x01", f.read())
        for bad, error in (({"svg": 1}, TypeError), ({"dpi": -1}, ValueError),
                           ({"dpi": 1.5}, TypeError)):
            with self.assertRaises(error, msg=bad):
                vlqx7310.SignParams(output_folder=output, **bad)

    def test_relative_output_folder_is_the_hosts_not_the_companions(self):
        start = os.getcwd()
        with self.session() as session:
            os.chdir(self.folder)
            self.addCleanup(os.chdir, start)
            result = session.sign(output_folder="signatures", timeout=30)
        self.assertEqual(os.path.dirname(result.files[0]),
                         os.path.join(self.folder, "signatures"))
        self.assertTrue(os.path.isfile(result.files[0]))

    def test_start_sign_and_wait_result(self):
        with self.session() as session:
            session.start_sign(vlqx7310.SignParams(output_folder=self.folder))
            result = session.wait_result(timeout=30)
            self.assertTrue(result.ok)
            with self.assertRaises(TimeoutError):
                session.wait_result(timeout=0.05)


class ContextManagerTest(Folder):
    def test_with_closes_on_an_exception_and_the_next_session_opens(self):
        with self.assertRaises(KeyError):
            with self.session() as session:
                self.assertTrue(session.is_open)
                raise KeyError("from the block")
        self.assertFalse(session.is_open)
        with self.assertRaises(vlqx7310.NotOpen):
            session.version()
        with self.session() as again:
            self.assertEqual(again.serial(), "SIM-0001")
        session.close()  # a closed session closes again quietly

    def test_a_failing_close_does_not_hide_the_blocks_exception(self):
        session = self.session()

        def failing_close():
            raise vlqx7310.NoReply(23, vlqx7310.result_text(23), "VLQX7310_UnInitial")

        with self.assertRaises(ValueError) as raised:
            with session:
                session.close = failing_close
                raise ValueError("from the block")
        if sys.version_info >= (3, 11):
            self.assertIn("closing the session failed too", " ".join(raised.exception.__notes__))
        del session.close
        session.close()
        # Without an exception of the block's own, the failing close is the one raised.
        with self.assertRaises(vlqx7310.NoReply):
            with session:
                session.close = failing_close
        del session.close


class ExitTest(Folder):
    def test_leaving_with_a_session_open_closes_it_and_exits_cleanly(self):
        # The library traces while it unloads, after the interpreter has gone.
        code = ("import atexit\n"
                "atexit.register(lambda: print('open at the end:', session.is_open))\n"
                "import vlqx7310\n"
                "vlqx7310.set_trace(lambda line: print('trace', line, flush=True))\n"
                f"session = vlqx7310.Session(2, companion_folder={COMPANION_FOLDER!r}).open()\n"
                f"session.start_sign(output_folder={self.folder!r})\n"
                "print('end of script', flush=True)\n")
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        after = run.stdout.split("end of script\n", 1)[1]
        # The companion's answer to the close, and the session closed before the last handler.
        self.assertIn("trace WindowProc() Exe return=0", after)
        self.assertTrue(after.endswith("open at the end: False\n"), after)

    def test_the_trace_never_reaches_stdout_unasked_and_goes_to_logging(self):
        sign = ("import vlqx7310\n"
                f"with vlqx7310.Session(2, companion_folder={COMPANION_FOLDER!r}) as session:\n"
                f"    session.sign(output_folder={self.folder!r}, timeout=60)\n")
        logged = ("import logging, sys\n"
                  "logging.basicConfig(level=logging.DEBUG, stream=sys.stderr,"
                  " format='%(name)s %(message)s')\n")
        for name, code, stderr_has in [("default", sign, None),
                                       ("logging on", logged + sign, "vlqx7310 WindowProc()")]:
            with self.subTest(name):
                run = subprocess.run([sys.executable, "-c", code], capture_output=True,
                                     text=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                # The unload's lines too, written after the interpreter has gone.
                self.assertEqual(run.stdout, "")
                if stderr_has:
                    self.assertIn(stderr_has, run.stderr)


class LargeImageTest(Folder):
    def test_the_largest_image_comes_from_its_file_when_no_text_carries_it(self):
        with self.session() as session:
            result = session.sign(output_folder=self.folder, width=4096, height=4096,
                                  timeout=60)
        self.assertIs(result.outcome, vlqx7310.SignOutcome.OK)
        png = result.image_png
        self.assertIsNotNone(png)
        self.assertEqual(png_size(png), (4096, 4096))
        with open(os.path.join(self.folder, f"{result.session}.png"), "rb") as f:
            self.assertEqual(f.read(), png)


class ForkAndEarlyTraceTest(Folder):
    def test_a_forked_child_is_refused_busy_at_once(self):
        vlqx7310.load().wait_ready()
        pid = os.fork()
        if pid == 0:  # the child: 0 when refused Busy within 2 s
            status = 1
            try:
                start = time.monotonic()
                try:
                    vlqx7310.Session(vlqx7310.PadType.SIMULATED,
                                     companion_folder=COMPANION_FOLDER).open()
                except vlqx7310.Busy:
                    status = 0 if time.monotonic() - start < 2 else 2
                except BaseException:
                    status = 3
            finally:
                os._exit(status)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0,
                         "1: opened, 2: Busy only after 2 s, 3: another error")

    def test_set_trace_before_the_session_names_its_library(self):
        # The product's copy, not the one VLQX7310_LIBRARY names.
        code = ("import vlqx7310\n"
                "lines = []\n"
                "vlqx7310.set_trace(lines.append)\n"
                f"with vlqx7310.Session(2, library={os.path.join(PRODUCT, 'libvlqx7310.so.1')!r},"
                f" companion_folder={COMPANION_FOLDER!r}) as session:\n"
                "    print(session.library.path)\n"
                "print(any('TRELM_Inital result=0' in line for line in lines))\n")
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         [os.path.join(PRODUCT, "libvlqx7310.so.1"), "True"])


class AsyncTest(Folder):
    def test_sign_async_delivers_while_the_loop_runs(self):
        ticks = []

        async def main():
            async def ticker():
                while True:
                    ticks.append(time.monotonic())
                    await asyncio.sleep(0.01)

            with self.session() as session:
                tick = asyncio.get_running_loop().create_task(ticker())
                result = await asyncio.wait_for(
                    session.sign_async(output_folder=self.folder, width=64, height=32), 30)
                tick.cancel()
                return result, threading.get_ident()

        result, loop_thread = asyncio.run(main())
        self.assertEqual(loop_thread, threading.get_ident())
        self.assertTrue(result.ok)
        self.assertEqual(png_size(result.image_png), (64, 32))
        # The simulated pad takes 0.2 s: a loop blocked on the result would not have ticked.
        self.assertGreater(len(ticks), 3)

    def test_a_signing_given_up_on_is_aborted(self):
        def sync(session, folder):
            session.sign(output_folder=folder, timeout=0.02)

        def in_loop(session, folder):
            asyncio.run(asyncio.wait_for(session.sign_async(output_folder=folder), 0.02))

        for name, give_up in (("sign timeout", sync), ("cancelled await", in_loop)):
            with self.subTest(name), self.session() as session:
                folder = os.path.join(self.folder, name)
                with self.assertRaises((TimeoutError, asyncio.TimeoutError)):
                    give_up(session, folder)
                # Aborted before the pad's 0.2 s: no files, and the next signing may start.
                self.assertEqual(os.listdir(folder), [])
                self.assertTrue(session.sign(output_folder=folder, timeout=30).ok)
                self.assertTrue(session.results.empty(), "the aborted result was queued")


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


class ErrorMappingTest(unittest.TestCase):
    def test_codes_become_their_exceptions_with_the_librarys_text(self):
        cases = [
            (13, "VLQX7310_StartSign", vlqx7310.NotOpen),
            (20, "VLQX7310_Open", vlqx7310.AlreadyOpen),
            (21, "VLQX7310_Open", vlqx7310.CompanionNotStarted),
            (21, "VLQX7310_Abort", vlqx7310.CompanionNotRunning),
            (22, "VLQX7310_GetSerial", vlqx7310.Busy),
            (23, "VLQX7310_UnInitial", vlqx7310.NoReply),
            (101, "VLQX7310_Open", vlqx7310.PadNotAvailable),
            (102, "VLQX7310_SetLogoImage", vlqx7310.LogoNotFound),
            (103, "VLQX7310_StartSign", vlqx7310.VlqxError),
            (7777, "VLQX7310_Abort", vlqx7310.VlqxError),
        ]
        for code, call, kind in cases:
            with self.subTest(code=code, call=call):
                error = vlqx7310._errors.error_for(code, vlqx7310.result_text(code), call)
                self.assertIs(type(error), kind)
                self.assertEqual(error.code, code)
                self.assertEqual(error.text, vlqx7310.result_text(code))
                self.assertTrue(error.text)
                self.assertIn(f"{call}: {code}", str(error))
                if code in set(vlqx7310.ResultCode):
                    self.assertIs(error.code, vlqx7310.ResultCode(code))

    def test_an_unsuccessful_outcome_raises_signing_failed(self):
        cases = [(1, vlqx7310.SignOutcome.CANCELLED), (2, vlqx7310.SignOutcome.ABORTED),
                 (5, vlqx7310.SignOutcome.OUTPUT_FAILURE), (42, 42)]
        for code, outcome in cases:
            with self.subTest(code=code):
                result = vlqx7310.SignResult(code, uuid.uuid4(), [], [],
                                             vlqx7310.outcome_text(code))
                self.assertFalse(result.ok)
                self.assertEqual(result.outcome, outcome)
                with self.assertRaises(vlqx7310.SigningFailed) as raised:
                    result.raise_for_outcome()
                self.assertEqual(raised.exception.outcome, outcome)
                self.assertIs(raised.exception.result, result)
                self.assertIn(vlqx7310.outcome_text(code), str(raised.exception))
                self.assertNotIn(vlqx7310.result_text(code), str(raised.exception))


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


class PenSamplesTest(unittest.TestCase):
    def test_strokes_split_at_blank_lines(self):
        one, two = (vlqx7310.PenSample(1.0, 2.0, 0.5, 0), vlqx7310.PenSample(3.5, 4.0, 1.0, 8))
        cases = [
            ("", []),
            ("1 2 0.5 0\n", [[one]]),
            ("1 2 0.5 0\n3.5 4 1 8\n", [[one, two]]),
            ("1 2 0.5 0\n\n\n3.5 4 1 8", [[one], [two]]),
            ("\n1 2 0.5 0\r\n  \r\n3.5 4 1 8\r\n\n", [[one], [two]]),
        ]
        for text, strokes in cases:
            with self.subTest(text=text):
                self.assertEqual(vlqx7310.parse_pen_samples(text), strokes)

    def test_a_malformed_line_is_named(self):
        for text, line in (("1 2 0.5 0\n1 2 0.5\n", 2), ("\n\n1 2 x 0\n", 3),
                           ("1 2 0.5 0.5\n", 1)):
            with self.subTest(text=text):
                with self.assertRaisesRegex(ValueError, f"line {line} "):
                    vlqx7310.parse_pen_samples(text)

    def test_a_result_without_pen_or_image_data(self):
        result = vlqx7310.SignResult(0, uuid.uuid4(), [], ["other:text"])
        self.assertIsNone(result.pen_strokes)
        self.assertIsNone(result.image_png)


if __name__ == "__main__":
    unittest.main()
