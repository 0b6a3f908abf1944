// PdfSignTest.cs: a PDF signed through the library under Mono: the input's bytes kept and a
// revision after them; refusals throw PdfSignException with the library's code and text and
// write nothing. No session. Exit code 0 only when every case held.
//   PdfSignTest.exe FIXTURES_DIR
using System;
using System.IO;
using System.Linq;
using System.Text;
using Vlqx7310;
using static Check;

static class PdfSignTest
{
    // A one-page PDF whose cross-reference table has the objects' real offsets.
    static byte[] OnePage(string trailerExtra)
    {
        string[] objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 595 842] >>",
            "<< /Type /Page /Parent 2 0 R >>" };
        var pdf = new StringBuilder("%PDF-1.7\n");
        var offsets = new int[objects.Length];
        for (int i = 0; i < objects.Length; ++i)
        {
            offsets[i] = pdf.Length;
            pdf.Append((i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n");
        }
        int xref = pdf.Length;
        pdf.Append("xref\n0 4\n0000000000 65535 f \n");
        foreach (int at in offsets) pdf.Append(at.ToString("D10") + " 00000 n \n");
        pdf.Append("trailer\n<< /Size 4 /Root 1 0 R " + trailerExtra + ">>\nstartxref\n" + xref +
                   "\n%%EOF\n");
        return Encoding.ASCII.GetBytes(pdf.ToString());
    }

    static int Main(string[] args)
    {
        Label = "dotnet pdf test";
        string fixtures = args[0];
        string dir = Path.Combine(Path.GetTempPath(), "vlqx-dotnet-pdf-" + Guid.NewGuid());
        Directory.CreateDirectory(dir);
        try
        {
            string input = Path.Combine(dir, "in.pdf");
            File.WriteAllBytes(input, OnePage(""));
            string encrypted = Path.Combine(dir, "encrypted.pdf");
            File.WriteAllBytes(encrypted, OnePage("/Encrypt << /Filter /Standard /V 2 >> "));
            string pen = Path.Combine(dir, "pen.txt");
            File.WriteAllText(pen, "10 10 0.2 0\n50 40 0.9 10\n\n20 60 1 30\n80 62 0.7 40\n");
            Func<PdfSignRequest> request = () => new PdfSignRequest
            {
                Input = input, Output = Path.Combine(dir, "out.pdf"),
                Certificate = Path.Combine(fixtures, "pdf-signer.crt"),
                Key = Path.Combine(fixtures, "pdf-signer.key"), Pen = pen,
                Page = 1, X = 50, Y = 50, Width = 200, Height = 80
            };

            Case("signs into a new field after the input's bytes", () =>
            {
                var r = request();
                r.Reason = "Agreed";
                r.TextLines = true;
                Pdf.Sign(r);
                byte[] before = File.ReadAllBytes(input), signedPdf = File.ReadAllBytes(r.Output);
                Expect(signedPdf.Length > before.Length &&
                           signedPdf.Take(before.Length).SequenceEqual(before),
                       "the signed PDF begins with the input");
                string revision = Encoding.ASCII.GetString(signedPdf, before.Length,
                                                           signedPdf.Length - before.Length);
                Expect(revision.Contains("/SubFilter/ETSI.CAdES.detached"), "a PAdES signature");
                Expect(revision.Contains("/Reason (Agreed)"), "the reason");
                File.Delete(r.Output);
            });

            var refusals = new[] {
                Tuple.Create("encrypted", (Action<PdfSignRequest>)(r => r.Input = encrypted),
                             PdfError.Encrypted),
                Tuple.Create("off the page", (Action<PdfSignRequest>)(r => r.X = 500),
                             PdfError.RectOffPage),
                Tuple.Create("another's certificate",
                             (Action<PdfSignRequest>)(r => r.Certificate =
                                                          Path.Combine(fixtures, "pdf-other.crt")),
                             PdfError.Key),
            };
            foreach (var refusal in refusals)
                Case("refuses " + refusal.Item1, () =>
                {
                    var r = request();
                    refusal.Item2(r);
                    byte[] before = File.ReadAllBytes(r.Input);
                    string[] listed = Directory.GetFiles(dir);
                    try
                    {
                        Pdf.Sign(r);
                        throw new Exception("signed");
                    }
                    catch (PdfSignException error)
                    {
                        Expect(error.Code == refusal.Item3, "code " + error.Code);
                        Expect(error.Text == Pdf.ErrorText((int)refusal.Item3), error.Text);
                    }
                    Expect(Directory.GetFiles(dir).SequenceEqual(listed), "nothing written");
                    Expect(File.ReadAllBytes(r.Input).SequenceEqual(before), "input unchanged");
                });
        }
        finally
        {
            Directory.Delete(dir, true);
        }
        return Failures == 0 ? 0 : 1;
    }
}
