// SessionEventsTest.cs: Dispose, the order and context of results through the event, and trace lines.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using Vlqx7310;
using static Check;

static partial class SessionTest
{
    // A session's end, its results' delivery and its trace.
    static void EventCases()
    {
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
}
