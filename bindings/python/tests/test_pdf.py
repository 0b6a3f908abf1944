"""A PDF signed through the library with the binding's sign_pdf: the input's bytes kept and a
revision after them; refusals raise PdfSignError with the library's code and text and write
nothing."""

import hashlib
import os
import shutil
import tempfile
import unittest

import vlqx7310
from vlqx7310 import PdfReason, PdfSignError

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests",
                        "fixtures")


def one_page_pdf(trailer_extra: str = "") -> bytes:
    """A one-page PDF whose cross-reference table has the objects' real offsets."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 595 842] >>",
               "<< /Type /Page /Parent 2 0 R >>"]
    out = b"%PDF-1.7\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n{body}\nendobj\n".encode()
    xref = len(out)
    out += b"xref\n0 4\n0000000000 65535 f \n"
    out += b"".join(f"{at:010d} 00000 n \n".encode() for at in offsets)
    out += f"trailer\n<< /Size 4 /Root 1 0 R {trailer_extra}>>\nstartxref\n{xref}\n%%EOF\n".encode()
    return out


class SignPdfTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vlqx-py-pdf-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.input = os.path.join(self.dir, "in.pdf")
        with open(self.input, "wb") as f:
            f.write(one_page_pdf())
        self.pen = os.path.join(self.dir, "pen.txt")
        with open(self.pen, "w") as f:
            f.write("10 10 0.2 0\n50 40 0.9 10\n\n20 60 1 30\n80 62 0.7 40\n")
        self.key = dict(certificate=os.path.join(FIXTURES, "pdf-signer.crt"),
                        key=os.path.join(FIXTURES, "pdf-signer.key"))

    def test_signs_into_a_new_field_after_the_inputs_bytes(self):
        out = os.path.join(self.dir, "out.pdf")
        vlqx7310.sign_pdf(self.input, out, pen=self.pen, page=1, rect=(50, 50, 200, 80),
                          reason="Agreed", name="Jane Doe", text_lines=True, **self.key)
        with open(self.input, "rb") as f:
            before = f.read()
        with open(out, "rb") as f:
            signed = f.read()
        self.assertTrue(signed.startswith(before))
        revision = signed[len(before):]
        self.assertIn(b"/SubFilter/ETSI.CAdES.detached", revision)
        self.assertIn(b"/Reason (Agreed)", revision)
        self.assertIn(b"/Name (Jane Doe)", revision)

    def test_refusals_raise_with_the_librarys_code_and_write_nothing(self):
        encrypted = os.path.join(self.dir, "encrypted.pdf")
        with open(encrypted, "wb") as f:
            f.write(one_page_pdf("/Encrypt << /Filter /Standard /V 2 >> "))
        cases = [
            ("encrypted", dict(input=encrypted, rect=(50, 50, 200, 80)), PdfReason.ENCRYPTED),
            ("off the page", dict(input=self.input, rect=(500, 800, 200, 80)),
             PdfReason.RECT_OFF_PAGE),
            ("another's certificate",
             dict(input=self.input, rect=(50, 50, 200, 80),
                  certificate=os.path.join(FIXTURES, "pdf-other.crt")), PdfReason.KEY),
            ("no such field", dict(input=self.input, field="Approval"), PdfReason.NO_SUCH_FIELD),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                given = dict(self.key, pen=self.pen)
                given.update(args)
                source = given.pop("input")
                with open(source, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                listed = sorted(os.listdir(self.dir))
                with self.assertRaises(PdfSignError) as caught:
                    vlqx7310.sign_pdf(source, os.path.join(self.dir, "out.pdf"), **given)
                self.assertEqual(caught.exception.code, reason)
                self.assertEqual(caught.exception.text, vlqx7310.pdf_error_text(reason))
                self.assertEqual(sorted(os.listdir(self.dir)), listed)
                with open(source, "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest)


if __name__ == "__main__":
    unittest.main()
