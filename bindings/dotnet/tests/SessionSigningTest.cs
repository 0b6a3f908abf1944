// SessionSigningTest.cs: whole signings with the simulated pad, where the companion is found, and
// what a signing bound to a document gives.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using Vlqx7310;
using static Check;

static partial class SessionTest
{
    // Signings and what they give back.
    static void SigningCases()
    {
        Case("the largest image comes from its file when no text carries it", () =>
        {
            string folder = NewFolder();
            using (VlqxSession session = OpenWhenFree())
            {
                var options =
                    new SignOptions { OutputFolder = folder, Width = 4096, Height = 4096 };
                SignResult result = session.SignAsync(options).Result;
                Expect(result.Signed, "a signature");
                Expect(IsPng(result.ImagePng, 4096, 4096), "the 4096x4096 PNG");
                Expect(result.ImagePng.SequenceEqual(
                           File.ReadAllBytes(Path.Combine(folder, result.Session + ".png"))),
                       "the file's bytes");
            }
        });

        Case("CompanionFolder names the folder that holds the companion, or the path tried", () =>
        {
            Expect(VlqxLibrary.LibraryPath != null &&
                       VlqxLibrary.LibraryPath.EndsWith("libvlqx7310.so.1"),
                   "the library loaded by its path beside the assembly: " +
                       VlqxLibrary.LibraryPath);
            string empty = NewFolder();
            string product = Path.Combine(Environment.CurrentDirectory, "Wrapper");
            try
            {
                VlqxLibrary.CompanionFolder = empty;
                var refused = Throws<VlqxException>(() => OpenWhenFree(), "no companion there");
                Expect(refused.Code == ResultCode.WrapperState, "WrapperState");
                string tried = Path.Combine(empty, "Velsig_WPF_Wrapper.exe");
                Expect(refused.Message.Contains("no companion at " + tried),
                       "the path tried: " + refused.Message);
                // A relative folder is kept as the full one it names now.
                VlqxLibrary.CompanionFolder = "Wrapper";
                Expect(VlqxLibrary.CompanionFolder == product, VlqxLibrary.CompanionFolder);
                using (VlqxSession session = OpenWhenFree())
                    Expect(session.Version != null, "the product's companion answers");
            }
            finally
            {
                VlqxLibrary.CompanionFolder = null;
            }
            using (OpenWhenFree())
            {
            }
        });

        Case("a whole session through SignAsync and the event", () =>
        {
            string folder = NewFolder();
            string penFile = Path.Combine(folder, "samples.pen");
            File.WriteAllText(penFile, Pen);
            var seen = new List<SignResult>();
            string serialInHandler = null;
            long handlerMs = -1;
            using (VlqxSession session = OpenWhenFree())
            {
                Expect(session.IsReady, "ready once open");
                Expect(session.Version == "Velsig simulated pad 1.0", "version " + session.Version);
                Expect(session.Serial == "SIM-0001", "serial " + session.Serial);
                session.SignResult += (sender, e) =>
                {
                    Expect(sender == session, "the sender is the session");
                    // Off the library's own thread, a call from here is answered at once.
                    Stopwatch clock = Stopwatch.StartNew();
                    serialInHandler = session.Serial;
                    handlerMs = clock.ElapsedMilliseconds;
                    lock (seen) seen.Add(e.Result);
                };
                // Nothing of the session may be collected while the library can call it.
                for (int i = 0; i < 3; ++i)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
                SignResult result = Await(session.SignAsync(new SignOptions
                {
                    OutputFolder = folder, Width = 333, Height = 111, PenSamplesFile = penFile,
                    Prompt = "Bitte unterschreiben, Müller",
                }), "the signing");
                Expect(result.Signed && result.Outcome == SignOutcome.Signed, "signed");
                Expect(result.Session != Guid.Empty, "a session GUID");
                string stem = Path.Combine(folder, result.Session.ToString("D"));
                Expect(result.Files.SequenceEqual(new[] { stem + ".png", stem + ".pen.txt" }),
                       "the files are named by the session: " + string.Join(", ", result.Files));
                byte[] png = result.ImagePng;
                Expect(IsPng(png, 333, 111), "the image data are a 333x111 PNG");
                Expect(File.ReadAllBytes(result.Files[0]).SequenceEqual(png),
                       "the PNG file holds the same bytes");
                var strokes = result.PenStrokes;
                Expect(strokes.Count == 2 && strokes[0].Count == 3 && strokes[1].Count == 2,
                       "two strokes of three and two samples");
                Expect(strokes[0][1].Equals(new PenSample(60.0, 80.0, 0.9, 8)) &&
                           strokes[1][0].Equals(new PenSample(200.0, 100.0, 1.0, 200)),
                       "the samples signed with");
                lock (seen)
                    Expect(seen.Count == 1 && ReferenceEquals(seen[0], result),
                           "the event had the same result before the task ended");
                Expect(serialInHandler == "SIM-0001" && handlerMs < 5000,
                       "a call from the handler answered in " + handlerMs + " ms");
            }
            Directory.Delete(folder, true);
        });

        Case("every pen-fidelity output asked for comes back", () =>
        {
            string folder = NewFolder();
            string penFile = Path.Combine(folder, "samples.pen");
            File.WriteAllText(penFile, Pen);
            using (VlqxSession session = OpenWhenFree())
            {
                SignResult result = Await(session.SignAsync(new SignOptions
                {
                    OutputFolder = folder, PenSamplesFile = penFile, Svg = true, IsoRecord = true,
                    Pen2 = true, Dpi = 300,
                }), "the signing");
                Expect(result.Signed, "signed");
                string stem = Path.Combine(folder, result.Session.ToString("D"));
                Expect(result.Files.SequenceEqual(new[] { stem + ".png", stem + ".pen.txt",
                                                          stem + ".svg", stem + ".pen2.txt",
                                                          stem + ".iso19794-7" }),
                       "the files: " + string.Join(", ", result.Files));
                Expect(result.Data.Select(d => d.Substring(0, d.IndexOf(':')))
                           .SequenceEqual(new[] { "png", "pen", "svg", "pen2", "iso" }),
                       "the entries: " + string.Join(", ", result.Data.Select(
                                             d => d.Substring(0, Math.Min(8, d.Length)))));
                // 300 dpi: 11811 pixels per metre on both axes.
                string png = System.Text.Encoding.GetEncoding(28591).GetString(result.ImagePng);
                Expect(png.Contains("pHYs\0\0\x2e\x23\0\0\x2e\x23\x01"), "pHYs of 300 dpi");
            }
            Throws<ArgumentOutOfRangeException>(() => new SignOptions { Dpi = -1 }, "Dpi -1");
            Directory.Delete(folder, true);
        });

        Case("a signing bound to a document, signed and sealed", () =>
        {
            string folder = NewFolder();
            string penFile = Path.Combine(folder, "samples.pen");
            File.WriteAllText(penFile, Pen);
            string key = Path.Combine(folder, "s.key"), pub = Path.Combine(folder, "s.pub");
            string id = Path.Combine(folder, "id.txt"), to = Path.Combine(folder, "to.txt");
            string document = Path.Combine(folder, "contract.pdf");
            File.WriteAllText(document, "%PDF-1.7 the contract");
            Expect(Tool("minisign", "-G -W -p " + pub + " -s " + key) == 0, "minisign -G");
            Expect(Tool("age-keygen", "-o " + id) == 0, "age-keygen");
            File.WriteAllText(to, ToolOutput("age-keygen", "-y " + id));
            using (VlqxSession session = OpenWhenFree())
            {
                SignResult result = Await(session.SignAsync(new SignOptions
                {
                    OutputFolder = folder, PenSamplesFile = penFile, Document = document,
                    SignWith = key, SealTo = to,
                }), "the signing");
                Expect(result.Signed, "signed");
                string stem = Path.Combine(folder, result.Session.ToString("D"));
                Expect(result.Files.SequenceEqual(new[] { stem + ".png", stem + ".pen.txt.age",
                                                          stem + ".manifest.json",
                                                          stem + ".manifest.json.minisig",
                                                          stem + ".manifest.json.age" }),
                       "the files: " + string.Join(", ", result.Files));
                Expect(!result.Data.Any(d => d.StartsWith("pen:")), "no pen data in the clear");
                Expect(Tool("minisign", "-V -p " + pub + " -m " + stem + ".manifest.json") == 0,
                       "minisign -V accepts the manifest's signature");
                Expect(ToolOutput("age", "-d -i " + id + " " + stem + ".pen.txt.age") == Pen,
                       "age opens the envelope to the pen samples");
                // The same checks and the same opening through the library.
                var checks = Evidence.Verify(document, stem + ".manifest.json",
                                             stem + ".manifest.json.minisig", pub);
                Expect(checks.Count > 0 && checks.All(c => c.Held),
                       "every check holds: " + string.Join("; ", checks));
                Expect(System.Text.Encoding.ASCII.GetString(
                           Evidence.Open(id, stem + ".pen.txt.age")) == Pen,
                       "the library opens the envelope to the pen samples");
                File.AppendAllText(document, " and a later change");
                var failed = Evidence.Verify(document, stem + ".manifest.json",
                                             stem + ".manifest.json.minisig", pub)
                                 .Where(c => !c.Held).Select(c => c.Name).ToArray();
                Expect(failed.SequenceEqual(new[] { "document" }),
                       "only the document fails: " + string.Join(", ", failed));
                Throws<EvidenceException>(() => Evidence.Open(to, stem + ".pen.txt.age"),
                                          "a recipients file is no identity");
                Throws<ArgumentNullException>(() => Evidence.Verify(null, "m", "s", "p"),
                                              "a null document");
                var refused = Throws<VlqxException>(
                    () => session.StartSign(new SignOptions
                    {
                        OutputFolder = folder, Document = document, SignWith = pub,
                    }), "a public key to sign with");
                Expect(refused.Code == ResultCode.KeyWrongType, "code " + refused.Code);
                File.WriteAllText(document, "%PDF-1.7 the contract");
                SignResult signed = Await(session.SignAsync(new SignOptions
                {
                    OutputFolder = folder, Document = document,
                    Signatory = "Ana N\u00fa\u00f1ez", Reason = "approves", Location = "Lisboa",
                }), "the signing with signer fields");
                Expect(signed.Signed, "signed with signer fields: " + signed.Code);
                Expect(signed.Data.Any(d => d.StartsWith("manifest:") && d.Contains(
                           "\"signer\":{\"location\":\"Lisboa\",\"reason\":\"approves\"," +
                           "\"signatory\":\"Ana N\u00fa\u00f1ez\"}")),
                       "the signer in the manifest: " + string.Join("; ", signed.Data));
                Throws<ArgumentException>(
                    () => session.StartSign(new SignOptions { OutputFolder = folder, Signatory = "Ana" }),
                    "a signatory without a document");
                Throws<ArgumentException>(() => new SignOptions { Reason = new string('r', 128) },
                                          "a reason of 128 characters");
                // The pad's fields travel in the record the companion checks, on their own.
                SignResult padded = Await(session.SignAsync(new SignOptions
                {
                    OutputFolder = folder, Rule = new[] { 2, 30, 12, 500 }, TimeoutSeconds = 45,
                    Language = "pt-BR", Terms = "Concordo.\nAssinado.",
                }), "the signing with the pad's fields");
                Expect(padded.Signed, "signed with the pad's fields: " + padded.Code);
                var badTag = Throws<VlqxException>(
                    () => session.StartSign(new SignOptions { OutputFolder = folder, Language = "pt_BR" }),
                    "a language that is no tag");
                Expect(badTag.Code == ResultCode.BadOptions, "code " + badTag.Code);
                Throws<ArgumentException>(() => new SignOptions { Rule = new[] { 1, 2, 3 } },
                                          "a rule of three numbers");
                Throws<ArgumentException>(() => new SignOptions { Terms = new string('t', 4096) },
                                          "terms of 4096 characters");
            }
            Directory.Delete(folder, true);
        });

    }
}
