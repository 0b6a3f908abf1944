// SessionTest.cs: the .NET binding under Mono.
//   session-test product   in the folder whose Wrapper/ holds the product's companion: whole
//                          sessions with the simulated pad, refusals, argument checks, Dispose
//   session-test double    in the folder whose Wrapper/ holds the companion double: signings
//                          that last until aborted, for cancellation and Dispose while signing
// Exit code 0 only when every case held.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Vlqx7310;
using static Check;

static class SessionTest
{
    const string Pen = "20.00 30.00 0.500 0\n60.00 80.00 0.900 8\n120.00 40.00 0.700 16\n\n" +
                       "200.00 100.00 1.000 200\n260.00 120.00 0.400 208\n";
    const string AbortedResult = "result {\"ErrorCode\":2,\"SessionId\":" +
                                 "\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\",\"ImageFile\":[]}";
    static string scratch;

    static int Tool(string name, string arguments)
    {
        var info = new ProcessStartInfo(name, arguments)
        {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
        };
        using (Process p = Process.Start(info))
        {
            p.StandardOutput.ReadToEnd();
            p.WaitForExit();
            return p.ExitCode;
        }
    }

    static string ToolOutput(string name, string arguments)
    {
        var info = new ProcessStartInfo(name, arguments)
        {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
        };
        using (Process p = Process.Start(info))
        {
            string text = p.StandardOutput.ReadToEnd();
            p.WaitForExit();
            if (p.ExitCode != 0) throw new Exception(name + " " + arguments + ": exit " + p.ExitCode);
            return text;
        }
    }

    // Exactly T, not a subclass: ArgumentNullException must not pass for ArgumentException.
    static T Throws<T>(Action call, string what) where T : Exception
    {
        try
        {
            call();
        }
        catch (Exception error)
        {
            if (error.GetType() == typeof(T)) return (T)error;
            throw new Exception(what + ": " + typeof(T).Name + " expected", error);
        }
        throw new Exception(what + ": " + typeof(T).Name + " expected, nothing thrown");
    }

    static bool Ends(Task task, int ms)
    {
        return Task.WhenAny(task, Task.Delay(ms)).Result == task;
    }

    static SignResult Await(Task<SignResult> task, string what)
    {
        Expect(Ends(task, 30000), what + " ends");
        Expect(task.Status == TaskStatus.RanToCompletion, what + " completed, not " + task.Status +
               (task.Exception != null ? ": " + task.Exception.InnerException : ""));
        return task.Result;
    }

    static Exception Fault(Task task, string what)
    {
        Expect(Ends(task, 30000), what + " ends");
        Expect(task.IsFaulted, what + " faulted, not " + task.Status);
        return task.Exception.InnerException;
    }

    static void Cancelled(Task task, string what)
    {
        Expect(Ends(task, 30000), what + " ends");
        Expect(task.IsCanceled, what + " cancelled, not " + task.Status);
        Throws<TaskCanceledException>(() => task.GetAwaiter().GetResult(), what + ": awaiting it");
    }

    // The companion of the session before may still be ending.
    static VlqxSession OpenWhenFree(PadType type = PadType.Simulated)
    {
        Stopwatch clock = Stopwatch.StartNew();
        while (true)
        {
            try
            {
                return VlqxSession.Open(type);
            }
            catch (VlqxException error)
            {
                if (error.Code != ResultCode.WrapperState || clock.Elapsed.TotalSeconds > 10) throw;
                Thread.Sleep(50);
            }
        }
    }

    static string NewFolder()
    {
        string folder = Path.Combine(scratch, Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        return folder;
    }

    static uint BigEndian(byte[] b, int at)
    {
        return (uint)(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
    }

    static bool IsPng(byte[] png, uint width, uint height)
    {
        byte[] signature = { 0x89, (byte)'P', (byte)'N', (byte)'G', 13, 10, 26, 10 };
        return png != null && png.Length > 24 && png.Take(8).SequenceEqual(signature) &&
               Encoding.ASCII.GetString(png, 12, 4) == "IHDR" && BigEndian(png, 16) == width &&
               BigEndian(png, 20) == height;
    }

    // Runs what it is given on the thread pool, as the default context does, and counts it.
    sealed class CountingContext : SynchronizationContext
    {
        public int Posts;

        public override void Post(SendOrPostCallback work, object state)
        {
            Interlocked.Increment(ref Posts);
            base.Post(work, state);
        }
    }

    static void ProductCases()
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

        Case("the library refuses and says why", () =>
        {
            using (VlqxSession session = OpenWhenFree())
            {
                var second = Throws<VlqxException>(() => VlqxSession.Open(PadType.Simulated),
                                                   "a second open");
                Expect(second.Code == ResultCode.AlreadyInitialized, "code " + second.Code);
                Expect(second.Message.Contains(VlqxLibrary.ResultText(ResultCode.AlreadyInitialized)) &&
                           second.Message.Contains("20"),
                       "the library's text and the code: " + second.Message);

                var logo = Throws<VlqxException>(() => session.SetLogo("/nonexistent/logo.png"),
                                                 "a missing logo");
                Expect(logo.Code == ResultCode.LogoNotFound, "code " + logo.Code);
                Expect(logo.Message.Contains(VlqxLibrary.ResultText(ResultCode.LogoNotFound)),
                       "the library's text: " + logo.Message);

                // The refused open took nothing from the open session.
                string folder = NewFolder();
                var options = new SignOptions { OutputFolder = folder };
                Task<SignResult> first = session.SignAsync(options);
                Throws<InvalidOperationException>(() => session.SignAsync(options),
                                                  "a second signing while one runs");
                Expect(Await(first, "the first signing").Signed, "the first signing signed");
                Expect(Await(session.SignAsync(options), "a signing after it").Signed,
                       "the session signs again");
            }
            Expect(VlqxLibrary.ResultText(ResultCode.NotInitialized) == "no session is open",
                   "the text of 13");
        });

        Case("arguments are checked before the library sees them", () =>
        {
            var options = new SignOptions();
            var rows = new[]
            {
                Tuple.Create<string, Action, Type>("width 0", () => options.Width = 0,
                                                   typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>("width 4097", () => options.Width = 4097,
                                                   typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>("height -1", () => options.Height = -1,
                                                   typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>("ink width 101", () => options.InkWidth = 101,
                                                   typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>("null folder", () => options.OutputFolder = null,
                                                   typeof(ArgumentNullException)),
                Tuple.Create<string, Action, Type>(
                    "folder of 260 characters", () => options.OutputFolder = new string('x', 260),
                    typeof(ArgumentException)),
                Tuple.Create<string, Action, Type>(
                    "prompt of 128 characters", () => options.Prompt = new string('x', 128),
                    typeof(ArgumentException)),
                Tuple.Create<string, Action, Type>(
                    "pen file with a NUL", () => options.PenSamplesFile = "a\0b",
                    typeof(ArgumentException)),
                Tuple.Create<string, Action, Type>(
                    "unknown pad type", () => VlqxSession.Open((PadType)7),
                    typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>(
                    "trace handler missing", () => VlqxLibrary.SetTrace(TraceMode.Handler),
                    typeof(ArgumentNullException)),
            };
            foreach (var row in rows)
            {
                try
                {
                    row.Item2();
                    throw new Exception(row.Item1 + ": nothing thrown");
                }
                catch (Exception error)
                {
                    Expect(error.GetType() == row.Item3,
                           row.Item1 + ": " + row.Item3.Name + " expected, got " + error);
                }
            }
            Expect(options.Width == 400 && options.Height == 200 && options.InkWidth == 3 &&
                       options.OutputFolder == null && options.Prompt == "Please sign",
                   "a refused value leaves the option as it was");
            Expect(new SignOptions { OutputFolder = new string('x', 259) }.OutputFolder.Length == 259,
                   "259 characters fit");

            using (VlqxSession session = OpenWhenFree())
            {
                Throws<ArgumentNullException>(() => session.SignAsync(null), "SignAsync(null)");
                Throws<ArgumentNullException>(() => session.StartSign(null), "StartSign(null)");
                Throws<ArgumentNullException>(() => session.SetLogo(null), "SetLogo(null)");
                Throws<ArgumentException>(() => session.SignAsync(new SignOptions()),
                                          "no output folder");
                // None of them started a signing.
                Expect(Await(session.SignAsync(new SignOptions { OutputFolder = NewFolder() }),
                             "a signing after them").Signed, "signed");
            }
        });

        Case("Dispose closes once, and only its own session", () =>
        {
            VlqxSession first = OpenWhenFree();
            first.Dispose();
            first.Dispose();
            Expect(!first.IsReady, "a closed session is not ready");
            Throws<ObjectDisposedException>(() => { string v = first.Version; }, "Version");
            Throws<ObjectDisposedException>(() => first.Abort(), "Abort");
            Throws<ObjectDisposedException>(
                () => first.SignAsync(new SignOptions { OutputFolder = NewFolder() }), "SignAsync");
            using (VlqxSession second = OpenWhenFree())
            {
                first.Dispose();
                Expect(second.IsReady && second.Serial == "SIM-0001",
                       "the next session stays open");
                Expect(Await(second.SignAsync(new SignOptions { OutputFolder = NewFolder() }),
                             "its signing").Signed, "it signs");
            }
            using (VlqxSession third = OpenWhenFree())
            {
                third.SignResult += (sender, e) => third.Dispose();
                Expect(Await(third.SignAsync(new SignOptions { OutputFolder = NewFolder() }),
                             "a signing whose handler disposes").Signed,
                       "the signing keeps its result");
                Expect(!third.IsReady, "the handler closed the session");
            }
        });

        Case("results of StartSign come through the event, in order, on Open's context", () =>
        {
            var posting = new CountingContext();
            SynchronizationContext.SetSynchronizationContext(posting);
            VlqxSession opened;
            try
            {
                opened = OpenWhenFree();
            }
            finally
            {
                SynchronizationContext.SetSynchronizationContext(null);
            }
            using (VlqxSession session = opened)
            {
                var seen = new List<SignResult>();
                var two = new SemaphoreSlim(0);
                session.SignResult += (sender, e) =>
                {
                    lock (seen) seen.Add(e.Result);
                    two.Release();
                };
                string folder = NewFolder();
                session.StartSign(new SignOptions { OutputFolder = folder, Width = 10 });
                Expect(two.Wait(30000), "the first result");
                session.StartSign(new SignOptions { OutputFolder = folder, Width = 20 });
                Expect(two.Wait(30000), "the second result");
                lock (seen)
                    Expect(seen.Count == 2 && IsPng(seen[0].ImagePng, 10, 200) &&
                               IsPng(seen[1].ImagePng, 20, 200), "both, in their order");
                Expect(Volatile.Read(ref posting.Posts) >= 1, "handed to the context");
            }
        });

        Case("trace lines reach a handler until it is switched off", () =>
        {
            var lines = new List<string>();
            VlqxLibrary.SetTrace(TraceMode.Handler, line => { lock (lines) lines.Add(line); });
            try
            {
                using (OpenWhenFree())
                {
                }
                lock (lines)
                    Expect(lines.Contains("TRELM_Inital result=0"), "the open's trace line");
                VlqxLibrary.SetTrace(TraceMode.Off);
                int before;
                lock (lines) before = lines.Count;
                using (OpenWhenFree())
                {
                }
                lock (lines) Expect(lines.Count == before, "no line once off");
            }
            finally
            {
                VlqxLibrary.SetTraceToSource();
            }
        });
    }

    // The double reads its script and writes its log through these files, named afresh for
    // each session it is started for.
    sealed class Double
    {
        public readonly string Log;

        public Double(params string[] script)
        {
            string stem = Path.Combine(scratch, "double-" + Guid.NewGuid().ToString("N"));
            File.WriteAllLines(stem + "-script.txt", script);
            Log = stem + "-log.txt";
            Environment.SetEnvironmentVariable("VLQX_DOUBLE_SCRIPT", stem + "-script.txt");
            Environment.SetEnvironmentVariable("VLQX_DOUBLE_LOG", Log);
        }

        public int Count(string start)
        {
            if (!File.Exists(Log)) return 0;
            return File.ReadAllLines(Log).Count(line => line.StartsWith(start, StringComparison.Ordinal));
        }
    }

    const string SignSent = "copydata kind=2 size=1304", AbortSent = "cmd 4 ", CloseSent = "cmd 5 ";

    static void DoubleCases()
    {
        var options = new SignOptions { OutputFolder = scratch };

        Case("cancelling aborts the signing and the task ends cancelled", () =>
        {
            var fake = new Double("sign return 0", "abort return 0; " + AbortedResult);
            using (VlqxSession session = OpenWhenFree())
            {
                var seen = new List<SignResult>();
                session.SignResult += (sender, e) => { lock (seen) seen.Add(e.Result); };
                for (int round = 1; round <= 2; ++round)
                {
                    var cancel = new CancellationTokenSource();
                    Task<SignResult> signing = session.SignAsync(options, cancel.Token);
                    Expect(!Ends(signing, 300), "round " + round + ": the signing goes on");
                    Expect(fake.Count(AbortSent) == round - 1, "no abort before the cancel");
                    cancel.Cancel();
                    Cancelled(signing, "round " + round);
                    Expect(fake.Count(AbortSent) == round, "the abort reached the companion");
                    lock (seen)
                        Expect(seen.Count == round && seen[round - 1].Outcome == SignOutcome.Aborted,
                               "the aborted result came to the event");
                }
            }
        });

        Case("a token cancelled before starts nothing", () =>
        {
            var fake = new Double("sign return 0; " + AbortedResult);
            using (VlqxSession session = OpenWhenFree())
            {
                var cancel = new CancellationTokenSource();
                cancel.Cancel();
                Cancelled(session.SignAsync(options, cancel.Token), "the signing");
                Expect(fake.Count(SignSent) == 0, "no signing sent");
                // Nothing was left pending: the next signing is taken.
                Expect(Await(session.SignAsync(options), "the next signing").Outcome ==
                           SignOutcome.Aborted, "the scripted result");
                Expect(fake.Count(SignSent) == 1, "one signing sent");
            }
        });

        Case("a refused abort still ends the task cancelled", () =>
        {
            var fake = new Double("sign return 0", "abort return 22");
            using (VlqxSession session = OpenWhenFree())
            {
                var cancel = new CancellationTokenSource();
                Task<SignResult> signing = session.SignAsync(options, cancel.Token);
                cancel.CancelAfter(100);
                Cancelled(signing, "the signing");
                Expect(fake.Count(AbortSent) == 1, "the abort was sent");
            }
        });

        Case("a refused start faults the task with the code", () =>
        {
            new Double("sign return 103", "sign return 0; " + AbortedResult);
            using (VlqxSession session = OpenWhenFree())
            {
                var error = Fault(session.SignAsync(options), "the refused signing") as VlqxException;
                Expect(error != null && error.Code == ResultCode.SigningRunning,
                       "VlqxException 103: " + error);
                Expect(Await(session.SignAsync(options), "the next signing") != null,
                       "the session takes the next signing");
            }
        });

        Case("Dispose during a signing faults its task and closes", () =>
        {
            var fake = new Double("sign return 0");
            VlqxSession session = OpenWhenFree();
            var cancel = new CancellationTokenSource();
            Task<SignResult> signing = session.SignAsync(options, cancel.Token);
            Expect(!Ends(signing, 200), "the signing goes on");
            session.Dispose();
            Expect(Fault(signing, "the signing") is ObjectDisposedException, "ObjectDisposedException");
            Expect(fake.Count(CloseSent) == 1, "the companion was told to close");
            cancel.Cancel();
            Expect(fake.Count(AbortSent) == 0, "a later cancel sends nothing");
        });
    }

    // A double told to close may still be writing its log when the last case ends: a file made
    // during the removal leaves the folder not empty, so the removal is tried again for a while.
    static void RemoveScratch()
    {
        Stopwatch clock = Stopwatch.StartNew();
        while (true)
        {
            try
            {
                Directory.Delete(scratch, true);
                return;
            }
            catch (IOException) when (clock.Elapsed.TotalSeconds < 10)
            {
                Thread.Sleep(100);
            }
        }
    }

    static int Main(string[] args)
    {
        string mode = args.Length > 0 ? args[0] : "";
        scratch = Path.Combine(Path.GetTempPath(), "dotnet-test-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(scratch);
        VlqxLibrary.SetTrace(TraceMode.Off);
        if (mode == "product")
            ProductCases();
        else if (mode == "double")
            DoubleCases();
        else
        {
            Console.WriteLine("usage: session-test product|double");
            return 2;
        }
        RemoveScratch();
        Console.WriteLine(Failures == 0 ? "dotnet test: success" : "dotnet test: failure");
        return Failures == 0 ? 0 : 1;
    }
}
