// SessionCancelTest.cs: cancellation and Dispose while signing, against the companion double.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Vlqx7310;
using static Check;

static partial class SessionTest
{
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
}
