"""The Python binding against the product's companion with its simulated pad: a whole session,
the image and pen data in Python's own types, the trace switch and the result texts.

Run in the folder that holds Wrapper/; VLQX7310_LIBRARY names the library to load.
"""

import os
import struct
import tempfile
import time
import unittest
import uuid
import zlib

import vlqx7310

PEN = ("20.00 30.00 0.500 0\n60.00 80.00 0.900 8\n120.00 40.00 0.700 16\n\n"
       "200.00 100.00 1.000 200\n260.00 120.00 0.400 208\n")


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


class SessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = vlqx7310.Library()
        cls.lib.wait_ready()

    def open(self):
        """Opens a session once the previous test's companion, closing, has ended."""
        deadline = time.monotonic() + 10
        code = self.lib.open(vlqx7310.PAD_SIMULATED)
        while code == vlqx7310.RC_WRAPPER_STATE and time.monotonic() < deadline:
            time.sleep(0.05)
            code = self.lib.open(vlqx7310.PAD_SIMULATED)
        return code

    def tearDown(self):
        self.lib.close()
        self.lib.set_trace(vlqx7310.TRACE_STDOUT)

    def test_whole_session_with_image_and_pen_data(self):
        lines = []
        self.lib.set_trace(vlqx7310.TRACE_HANDLER, lines.append)
        with tempfile.TemporaryDirectory(dir=os.getcwd()) as folder:
            pen_file = os.path.join(folder, "samples.pen")
            with open(pen_file, "w", encoding="ascii") as out:
                out.write(PEN)
            self.assertEqual(self.open(), vlqx7310.RC_OK)
            self.assertIn("TRELM_Inital result=0", lines)
            self.assertEqual(self.lib.version(), "Velsig simulated pad 1.0")
            self.assertEqual(self.lib.serial(), "SIM-0001")
            params = vlqx7310.SignParams(output_folder=folder, prompt="Bitte unterschreiben, Müller",
                                         width=321, height=123, pen_samples_file=pen_file)
            self.assertEqual(self.lib.start_sign(params), vlqx7310.RC_OK)
            result = self.lib.results.get(timeout=30)
            self.assertEqual(result.code, 0)
            self.assertIsInstance(result.session, uuid.UUID)
            self.assertEqual(result.session.version, 4)
            self.assertEqual(result.files, [os.path.join(folder, f"{result.session}.png"),
                                            os.path.join(folder, f"{result.session}.pen.txt")])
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
            self.assertEqual(self.lib.close(), vlqx7310.RC_OK)
            self.assertTrue(self.lib.handler_errors.empty())
            self.assertTrue(self.lib.results.empty())

    def test_refusals_come_back_as_codes_with_texts(self):
        self.assertIsNone(self.lib.version())
        self.assertEqual(self.lib.abort(), vlqx7310.RC_NOT_INITIALIZED)
        self.assertEqual(self.lib.result_text(vlqx7310.RC_NOT_INITIALIZED), "no session is open")
        with self.assertRaises(vlqx7310.VlqxError) as raised:
            self.lib.check(self.lib.start_sign(vlqx7310.SignParams(output_folder=".")))
        self.assertEqual(raised.exception.code, vlqx7310.RC_NOT_INITIALIZED)
        self.assertEqual(self.open(), vlqx7310.RC_OK)
        self.assertEqual(self.lib.open(vlqx7310.PAD_SIMULATED), vlqx7310.RC_ALREADY_INITIALIZED)
        self.assertIn("already open", self.lib.result_text(vlqx7310.RC_ALREADY_INITIALIZED))

    def test_trace_off_and_bad_modes(self):
        lines = []
        self.lib.set_trace(vlqx7310.TRACE_HANDLER, lines.append)
        self.lib.set_trace(vlqx7310.TRACE_OFF)
        self.assertEqual(self.open(), vlqx7310.RC_OK)
        self.assertEqual(lines, [])
        with self.assertRaises(ValueError):
            self.lib.set_trace(7)
        with self.assertRaises(ValueError):
            self.lib.set_trace(vlqx7310.TRACE_HANDLER)

    def test_texts_too_long_for_their_field_are_refused(self):
        with self.assertRaises(ValueError):
            vlqx7310.SignParams(output_folder="x" * 260)._block()
        block = vlqx7310.SignParams(output_folder="x" * 259, prompt="€")._block()
        self.assertEqual(block.prompt[0], 0x20AC)
        self.assertEqual(block.prompt[1], 0)


if __name__ == "__main__":
    unittest.main()
