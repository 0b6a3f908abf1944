"""Signature time-series records through the library: written and read back, refused with the
library's reason, laid out by hand, and a result's "iso:" entry as its strokes; one session has
the simulated pad sign from a record the binding wrote.

Run in the folder that holds Wrapper/, as the session test is."""

import base64
import os
import shutil
import struct
import tempfile
import unittest
import uuid

import vlqx7310
from vlqx7310 import Channel, PenRecordReason

C = Channel
# Values on each channel's grid as the library writes it, so that they come back exactly
# (within float rounding): 0.025 mm, 0.1 mm/s, 1 mm/s^2, 1 ms, 1/65535 pressure, 0.01 degree.
GRID = {
    C.X: (0.0, 12.5, -3.025, 819.175), C.Y: (1.0, -7.75, 40.0, 0.025),
    C.Z: (0.0, 2.5, 1638.375, 0.05), C.VX: (0.0, -12.3, 3276.7, 0.1),
    C.VY: (5.5, 0.0, -3276.8, 1.0), C.AX: (0.0, -32768.0, 32767.0, 3.0),
    C.AY: (1.0, 2.0, -3.0, 4.0), C.T: (0.0, 8.0, 16.0, 65535.0),
    C.DT: (0.0, 8.0, 8.0, 9.0), C.F: (0.0, 1.0, 32768 / 65535, 1 / 65535),
    C.S: (1.0, 1.0, 0.0, 1.0), C.TX: (0.0, -45.5, 327.67, 0.01),
    C.TY: (-327.68, 10.0, 0.0, 1.25), C.AZ: (0.0, 359.99, 655.35, 90.0),
    C.EL: (90.0, 45.25, 0.0, 0.01), C.R: (0.0, 180.0, 12.34, 359.0),
}


def mask_of(channels):
    mask = 0
    for channel in channels:
        mask |= vlqx7310.channel_bit(channel)
    return mask


class RoundTripTest(unittest.TestCase):
    def test_written_records_read_back_with_the_same_samples(self):
        cases = [
            ("X and Y only", (C.X, C.Y), 4),
            ("the companion's", (C.X, C.Y, C.T, C.S), 4),
            ("with pressure and tilt", (C.X, C.Y, C.T, C.F, C.S, C.TX, C.TY, C.R), 4),
            ("every channel", tuple(Channel), 4),
            ("no points", (C.X, C.Y, C.F), 0),
        ]
        for name, channels, count in cases:
            with self.subTest(name):
                # Given out of order: the record's own order is the inclusion field's.
                samples = {c: GRID[c][:count] for c in reversed(channels)}
                record = vlqx7310.read_pen_record(vlqx7310.write_pen_record(samples))
                self.assertEqual(record.channels, mask_of(channels))
                self.assertEqual(set(record.samples), set(channels))
                self.assertEqual(record.point_count, count)
                for channel in Channel:
                    self.assertEqual(record.measured(channel), channel in channels)
                for channel in channels:
                    got = record.samples[channel]
                    self.assertEqual(len(got), count, channel.name)
                    for want, value in zip(GRID[channel], got):
                        self.assertAlmostEqual(value, want, delta=1e-6, msg=channel.name)
                self.assertIsNone(record.extended_data)

    def test_values_off_the_grid_come_back_to_the_nearest_step(self):
        record = vlqx7310.read_pen_record(vlqx7310.write_pen_record(
            {C.X: [10.01, 10.02], C.Y: [0.0, 0.0], C.T: [0.4, 7.6]}))
        self.assertAlmostEqual(record.samples[C.X][0], 10.0, delta=1e-9)
        self.assertAlmostEqual(record.samples[C.X][1], 10.025, delta=1e-9)
        self.assertEqual(record.samples[C.T], (0.0, 8.0))

    def test_what_the_library_cannot_write_raises_its_reason(self):
        cases = [
            ("no Y", {C.X: [1.0]}, PenRecordReason.MISSING_X_OR_Y),
            ("X past its range", {C.X: [820.0], C.Y: [0.0]}, PenRecordReason.VALUE_OUT_OF_RANGE),
            ("pressure not finite", {C.X: [0.0], C.Y: [0.0], C.F: [float("nan")]},
             PenRecordReason.VALUE_OUT_OF_RANGE),
            ("negative time", {C.X: [0.0], C.Y: [0.0], C.T: [-1.0]},
             PenRecordReason.VALUE_OUT_OF_RANGE),
        ]
        for name, samples, reason in cases:
            with self.subTest(name):
                with self.assertRaises(vlqx7310.PenRecordError) as caught:
                    vlqx7310.write_pen_record(samples)
                self.assertEqual(caught.exception.reason, reason)
                self.assertEqual(caught.exception.text, vlqx7310.pen_record_error_text(reason))
                self.assertIsInstance(caught.exception, vlqx7310.VlqxError)

    def test_inconsistent_columns_are_refused_before_the_library(self):
        for samples in ({C.X: [1.0, 2.0], C.Y: [1.0]}, {C.X: [1.0], C.Y: [1.0], 16: [1.0]},
                        {C.X: [1.0], C.Y: [1.0], -1: [1.0]}):
            with self.subTest(samples=samples):
                with self.assertRaises(ValueError):
                    vlqx7310.write_pen_record(samples)


class MalformedTest(unittest.TestCase):
    def test_a_malformed_record_raises_with_the_librarys_reason(self):
        good = vlqx7310.write_pen_record({C.X: [1.0, 2.0], C.Y: [3.0, 4.0], C.S: [1.0, 0.0]})
        cases = [
            ("empty", b"", PenRecordReason.TRUNCATED_IDENTIFIER),
            ("cut in the identifier", good[:3], PenRecordReason.TRUNCATED_IDENTIFIER),
            ("cut in the version", good[:6], PenRecordReason.TRUNCATED_VERSION),
            ("cut in the points", good[:-1], PenRecordReason.POINTS_PAST_END),
            ("wrong identifier", b"SDJ\0" + good[4:], PenRecordReason.BAD_IDENTIFIER),
            ("wrong version", good[:4] + b" 20\0" + good[8:], PenRecordReason.BAD_VERSION),
            ("without Y", good[:8] + b"\x80\x20" + good[10:], PenRecordReason.MISSING_X_OR_Y),
            ("a byte after its end", good + b"\0", PenRecordReason.TRAILING_BYTES),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                with self.assertRaises(vlqx7310.PenRecordError) as caught:
                    vlqx7310.read_pen_record(data)
                error = caught.exception
                self.assertEqual(error.reason, reason)
                text = vlqx7310.pen_record_error_text(reason)
                self.assertTrue(text)
                self.assertEqual(error.text, text)
                self.assertIn(text, str(error))
                self.assertIn(reason.name, str(error))

    def test_the_reason_texts_differ(self):
        texts = {vlqx7310.pen_record_error_text(reason) for reason in PenRecordReason}
        self.assertEqual(len(texts), len(PenRecordReason))
        self.assertNotIn(vlqx7310.pen_record_error_text(999), texts)

    def test_only_bytes_are_read(self):
        with self.assertRaises(TypeError):
            vlqx7310.read_pen_record("SDI")


def hand_made_record() -> bytes:
    """X, Y, T, F, S with a description of each kind, three points and extended data."""
    header = b"SDI\0" + b" 10\0" + struct.pack(">H", 0x8000 | 0x4000 | 0x0100 | 0x0040 | 0x0020)
    descriptions = (
        b"\x80" + struct.pack(">H", (26 << 11) | 0)        # X: exponent 26 - 16: 1024 per metre
        + b"\x00"                                          # Y: raw values
        + b"\x80" + struct.pack(">H", (25 << 11) | 1952)   # T: exponent 9: 1000 per second
        + b"\x20" + struct.pack(">H", 1000)                # F: maximum 1000
        + b"\x00"                                          # S
    )
    body = b"\x00" + b"\x80" + (3).to_bytes(3, "big")
    # X and Y in offset binary: 0x8000 is 0.
    points = b"".join(struct.pack(">HHHHB", x + 0x8000, y + 0x8000, t, f, s) for x, y, t, f, s in
                      ((512, -3, 0, 500, 1), (-1024, 7, 8, 1000, 1), (0, 0, 16, 0, 0)))
    return header + descriptions + body + points + struct.pack(">H", 2) + b"\xab\xcd"


class HandMadeTest(unittest.TestCase):
    def test_a_record_laid_out_by_hand_reads_by_its_own_descriptions(self):
        record = vlqx7310.read_pen_record(hand_made_record())
        self.assertEqual(record.channels, 0xC160)
        self.assertEqual(record.samples[C.X], (500.0, -1000.0, 0.0))
        self.assertEqual(record.samples[C.Y], (-3.0, 7.0, 0.0))
        self.assertEqual(record.samples[C.T], (0.0, 8.0, 16.0))
        self.assertEqual(record.samples[C.F], (0.5, 1.0, 0.0))
        self.assertEqual(record.samples[C.S], (1.0, 1.0, 0.0))
        self.assertEqual(record.extended_data, b"\xab\xcd")
        self.assertEqual(set(record.samples), {C.X, C.Y, C.T, C.F, C.S})

    def test_its_strokes_are_the_runs_with_the_pen_down(self):
        record = vlqx7310.read_pen_record(hand_made_record())
        P = vlqx7310.PenSample
        # 25.4 dpi: one pixel per mm.
        self.assertEqual(record.strokes(25.4), [[P(500.0, -3.0, 0.5, 0), P(-1000.0, 7.0, 1.0, 8)]])
        self.assertEqual(record.strokes(50.8)[0][0], P(1000.0, -6.0, 0.5, 0))
        with self.assertRaises(ValueError):
            record.strokes(0)


class StrokesTest(unittest.TestCase):
    def test_strokes_by_channel_set(self):
        P = vlqx7310.PenSample
        mm = 25.4 / 96  # one pixel at 96 dpi
        xs, ys = [10 * mm, 20 * mm, 20 * mm, 30 * mm, 30 * mm], [mm, 2 * mm, 2 * mm, 3 * mm, 3 * mm]
        down, force, times = [1, 1, 0, 1, 0], [0.5, 1.0, 1.0, 0.25, 0.25], [0, 8, 8, 20, 20]
        cases = [
            ("lifts split", {C.X: xs, C.Y: ys, C.S: down},
             [[P(10, 1, 1.0, 0), P(20, 2, 1.0, 0)], [P(30, 3, 1.0, 0)]]),
            ("pressure and time", {C.X: xs, C.Y: ys, C.S: down, C.F: force, C.T: times},
             [[P(10, 1, 0.5, 0), P(20, 2, 1.0, 8)], [P(30, 3, 0.25, 20)]]),
            ("no S nor F: one stroke", {C.X: xs[:2], C.Y: ys[:2]},
             [[P(10, 1, 1.0, 0), P(20, 2, 1.0, 0)]]),
            ("no S: lifts where F is 0", {C.X: xs, C.Y: ys, C.F: [0.5, 1.0, 0, 0.25, 0]},
             [[P(10, 1, 0.5, 0), P(20, 2, 1.0, 0)], [P(30, 3, 0.25, 0)]]),
            ("lifts only", {C.X: xs[:2], C.Y: ys[:2], C.S: [0, 0]}, []),
        ]
        for name, samples, want in cases:
            with self.subTest(name):
                got = vlqx7310.read_pen_record(vlqx7310.write_pen_record(samples)).strokes()
                self.assertEqual([len(s) for s in got], [len(s) for s in want])
                for stroke, expected in zip(got, want):
                    for sample, e in zip(stroke, expected):
                        self.assertAlmostEqual(sample.x, e.x, delta=0.05)
                        self.assertAlmostEqual(sample.y, e.y, delta=0.05)
                        self.assertAlmostEqual(sample.pressure, e.pressure, delta=1e-4)
                        self.assertEqual(sample.time_ms, e.time_ms)


class ResultTest(unittest.TestCase):
    def test_a_results_iso_entry_gives_its_strokes_before_the_pen_text(self):
        # 96 px to the inch: 25.4 mm, on the 0.025 mm grid.
        record = vlqx7310.write_pen_record({C.X: [25.4, 50.8, 50.8], C.Y: [0.0, 76.2, 76.2],
                                            C.T: [0, 5, 5], C.S: [1, 1, 0]})
        iso = "iso:" + base64.b64encode(record).decode("ascii")
        pen = "pen:100 100 0.5 0\n"
        for data in ([pen, iso], [iso, pen], [iso]):
            with self.subTest(data=[d[:4] for d in data]):
                result = vlqx7310.SignResult(0, uuid.uuid4(), [], ["png:", *data])
                strokes = result.pen_strokes
                self.assertEqual(len(strokes), 1)
                self.assertEqual([(round(s.x, 6), round(s.y, 6), s.pressure, s.time_ms)
                                  for s in strokes[0]], [(96, 0, 1.0, 0), (192, 288, 1.0, 5)])
                self.assertEqual(result.pen_record.channels, mask_of((C.X, C.Y, C.T, C.S)))

    def test_without_an_iso_entry_the_pen_text_is_read(self):
        result = vlqx7310.SignResult(0, uuid.uuid4(), [], ["pen:1 2 0.5 0\n\n3 4 1 8\n"])
        self.assertIsNone(result.pen_record)
        P = vlqx7310.PenSample
        self.assertEqual(result.pen_strokes, [[P(1, 2, 0.5, 0)], [P(3, 4, 1, 8)]])

    def test_a_broken_iso_entry_raises_rather_than_falling_back(self):
        broken = "iso:" + base64.b64encode(b"SDI").decode()
        result = vlqx7310.SignResult(0, uuid.uuid4(), [], ["pen:1 2 0.5 0\n", broken])
        with self.assertRaises(vlqx7310.PenRecordError) as caught:
            result.pen_strokes
        self.assertEqual(caught.exception.reason, PenRecordReason.TRUNCATED_IDENTIFIER)


class SignFromRecordTest(unittest.TestCase):
    def test_the_simulated_pad_signs_the_strokes_the_binding_reads_from_the_record(self):
        folder = tempfile.mkdtemp(dir=os.getcwd())
        self.addCleanup(shutil.rmtree, folder, True)
        vlqx7310.set_trace(vlqx7310.TraceMode.OFF)
        self.addCleanup(vlqx7310.set_trace, vlqx7310.log_trace)
        record = vlqx7310.write_pen_record({
            C.X: [5.0, 10.0, 15.0, 15.0, 30.0, 35.0, 35.0],
            C.Y: [5.0, 20.0, 10.0, 10.0, 25.0, 5.0, 5.0],
            C.T: [0, 8, 16, 16, 200, 216, 216],
            C.F: [0.5, 0.75, 1.0, 1.0, 0.25, 0.5, 0.5],
            C.S: [1, 1, 1, 0, 1, 1, 0]})
        path = os.path.join(folder, "samples.iso19794-7")
        with open(path, "wb") as out:
            out.write(record)
        companion = os.path.join(os.getcwd(), "Wrapper")
        with vlqx7310.Session(vlqx7310.PadType.SIMULATED, companion_folder=companion) as s:
            result = s.sign(output_folder=folder, width=200, height=160,
                            pen_samples_file=path, timeout=30)
        self.assertTrue(result.ok, result.outcome_text)
        self.assertIsNone(result.pen_record)  # no record asked for: the pen text is read
        signed = result.pen_strokes
        read = vlqx7310.read_pen_record(record).strokes()
        self.assertEqual([len(stroke) for stroke in signed], [3, 2])
        self.assertEqual([len(stroke) for stroke in read], [3, 2])
        for got, want in zip(sum(signed, []), sum(read, [])):
            # The pen text keeps two decimals of a pixel and three of pressure.
            self.assertAlmostEqual(got.x, want.x, delta=0.006)
            self.assertAlmostEqual(got.y, want.y, delta=0.006)
            self.assertAlmostEqual(got.pressure, want.pressure, delta=0.0006)
            self.assertEqual(got.time_ms, want.time_ms)


if __name__ == "__main__":
    unittest.main()
