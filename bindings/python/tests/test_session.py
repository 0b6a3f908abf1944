"""The Python binding against the product's companion with its simulated pad: sessions under
`with`, results in Python's types, a session left open at exit and the trace's destination.

Run in the folder that holds Wrapper/ (sessions name it as their companion's folder);
VLQX7310_LIBRARY names the library to load.
"""

import ctypes
import os
import shutil
import subprocess
import sys
import unittest

import vlqx7310
from session_support import PEN, COMPANION_FOLDER, png_size, Folder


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
        self.assertEqual(vlqx7310._abi.text_of(record.language), "pt-BR")
        self.assertEqual(vlqx7310._abi.text_of(record.documentText),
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


if __name__ == "__main__":
    unittest.main()
