// SessionTest.cs: the C# binding against the product's companion with its simulated pad: a
// whole session with the image and pen data in .NET's own types, refusals, and the trace
// switch. Run in the folder that holds Wrapper/; exit code 0 only when every check held.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using Vlqx7310;

static class SessionTest
{
    const string Pen = "20.00 30.00 0.500 0\n60.00 80.00 0.900 8\n120.00 40.00 0.700 16\n\n" +
                       "200.00 100.00 1.000 200\n260.00 120.00 0.400 208\n";
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) ++failures;
        Console.WriteLine((ok ? "dotnet test: ok   " : "dotnet test: FAIL ") + what);
    }

    // Opens a session once the previous session's companion, closing, has ended.
    static int OpenWhenFree(Action<SignResult> onResult)
    {
        DateTime deadline = DateTime.UtcNow + TimeSpan.FromSeconds(10);
        int code = Signature.Open(PadType.Simulated, null, onResult);
        while (code == ResultCodes.WrapperState && DateTime.UtcNow < deadline)
        {
            Thread.Sleep(50);
            code = Signature.Open(PadType.Simulated, null, onResult);
        }
        return code;
    }

    static uint BigEndian(byte[] b, int at)
    {
        return (uint)(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]);
    }

    static bool IsPng(byte[] png, uint width, uint height)
    {
        byte[] signature = { 0x89, (byte)'P', (byte)'N', (byte)'G', 13, 10, 26, 10 };
        return png != null && png.Length > 24 && png.Take(8).SequenceEqual(signature) &&
               BigEndian(png, 8) == 13 &&
               System.Text.Encoding.ASCII.GetString(png, 12, 4) == "IHDR" &&
               BigEndian(png, 16) == width && BigEndian(png, 20) == height;
    }

    static void WholeSession()
    {
        string folder = Path.Combine(Directory.GetCurrentDirectory(),
                                     "dotnet-test-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(folder);
        string penFile = Path.Combine(folder, "samples.pen");
        File.WriteAllText(penFile, Pen);
        var lines = new List<string>();
        Signature.SetTrace(TraceMode.Handler, line => { lock (lines) lines.Add(line); });

        SignResult result = null;
        var arrived = new ManualResetEventSlim();
        Check(Signature.Open(PadType.Simulated, null, r => { result = r; arrived.Set(); }) ==
                  ResultCodes.Ok, "Open");
        lock (lines) Check(lines.Contains("TRELM_Inital result=0"), "trace line to the handler");
        Check(Signature.Version() == "Velsig simulated pad 1.0", "version");
        Check(Signature.Serial() == "SIM-0001", "serial");
        Check(Signature.StartSign(new SignParams { OutputFolder = folder, Width = 333,
                                                   Height = 111, PenSamplesFile = penFile,
                                                   Prompt = "Bitte unterschreiben, Müller" }) ==
                  ResultCodes.Ok, "StartSign");
        Check(arrived.Wait(TimeSpan.FromSeconds(30)), "the result arrived");
        if (result != null)
        {
            Check(result.Code == 0, "outcome 0");
            Check(result.Session != Guid.Empty, "a session GUID");
            string stem = Path.Combine(folder, result.Session.ToString("D"));
            Check(result.Files.SequenceEqual(new[] { stem + ".png", stem + ".pen.txt" }),
                  "the files are named by the session: " + string.Join(", ", result.Files));
            byte[] png = result.ImagePng;
            Check(IsPng(png, 333, 111), "the image data decode to a 333x111 PNG");
            Check(png != null && File.ReadAllBytes(result.Files[0]).SequenceEqual(png),
                  "the PNG file holds the same bytes");
            var strokes = result.PenStrokes;
            Check(strokes != null && strokes.Count == 2 && strokes[0].Count == 3 &&
                      strokes[1].Count == 2, "two strokes of three and two samples");
            Check(strokes != null &&
                      strokes[0][1].Equals(new PenSample(60.0, 80.0, 0.9, 8)) &&
                      strokes[1][0].Equals(new PenSample(200.0, 100.0, 1.0, 200)),
                  "the samples signed with");
            Check(File.ReadAllText(result.Files[1]) == Pen, "the pen file holds the samples");
        }
        Check(Signature.Close() == ResultCodes.Ok, "Close");
        Signature.SetTrace(TraceMode.StandardOutput);
        Directory.Delete(folder, true);
    }

    static void Refusals()
    {
        Check(Signature.Version() == null, "no version without a session");
        Check(Signature.Abort() == ResultCodes.NotInitialized, "Abort without a session: 13");
        Check(Signature.ResultText(ResultCodes.NotInitialized) == "no session is open",
              "the text of 13");
        try
        {
            Signature.Check(Signature.Close());
            Check(false, "Check throws for 13");
        }
        catch (VlqxException error)
        {
            Check(error.Code == ResultCodes.NotInitialized, "Check throws for 13");
        }
        try
        {
            Signature.StartSign(new SignParams { OutputFolder = new string('x', 260) });
            Check(false, "a folder of 260 characters is refused");
        }
        catch (ArgumentException)
        {
            Check(true, "a folder of 260 characters is refused");
        }
        var lines = new List<string>();
        Signature.SetTrace(TraceMode.Handler, line => { lock (lines) lines.Add(line); });
        Signature.SetTrace(TraceMode.Off);
        Check(OpenWhenFree(r => { }) == ResultCodes.Ok, "Open again");
        Check(Signature.Open(PadType.Simulated, null, r => { }) ==
                  ResultCodes.AlreadyInitialized, "Open while open: 20");
        lock (lines) Check(lines.Count == 0, "no trace line once off");
        Check(Signature.Close() == ResultCodes.Ok, "Close again");
        Signature.SetTrace(TraceMode.StandardOutput);
    }

    static int Main()
    {
        Signature.WaitReady(TimeSpan.FromSeconds(10));
        WholeSession();
        Refusals();
        lock (Signature.HandlerErrors)
            Check(Signature.HandlerErrors.Count == 0, "no handler threw");
        Console.WriteLine(failures == 0 ? "dotnet test: success" : "dotnet test: failure");
        return failures == 0 ? 0 : 1;
    }
}
