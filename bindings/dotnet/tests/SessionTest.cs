// SessionTest.cs: the .NET binding under Mono.
//   session-test product   in the folder whose Wrapper/ holds the product's companion: whole
//                          sessions with the simulated pad, refusals, argument checks, Dispose
//   session-test double    in the folder whose Wrapper/ holds the companion double: signings
//                          that last until aborted, for cancellation and Dispose while signing
// Exit code 0 only when every case held.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using Vlqx7310;
using static Check;

static partial class SessionTest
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
        SigningCases();
        RefusalCases();
        EventCases();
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
