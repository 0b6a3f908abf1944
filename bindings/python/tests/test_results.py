"""What needs no session: result codes as their exceptions, and pen samples and results
read from their texts."""

import unittest
import uuid

import vlqx7310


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
