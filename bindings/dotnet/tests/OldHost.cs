// OldHost.cs: the 0.x sample host as it was written, against the static Signature interface;
// a listener on the binding's trace source prints each deprecation warning it receives.
using System;
using System.Diagnostics;
using System.IO;
using System.Threading;
using Vlqx7310;

sealed class Printer : TraceListener
{
    public override void Write(string text) { }

    public override void WriteLine(string text) { }

    public override void TraceEvent(TraceEventCache cache, string source, TraceEventType type,
                                    int id, string text)
    {
        if (type == TraceEventType.Warning) Console.WriteLine("deprecation: " + text);
    }
}

static class OldHost
{
    static int Main(string[] args)
    {
        VlqxLibrary.TraceSource.Switch.Level = SourceLevels.Warning;
        VlqxLibrary.TraceSource.Listeners.Add(new Printer());

        string folder = Path.GetFullPath(args.Length > 0 ? args[0] : "signatures");
        Directory.CreateDirectory(folder);
        Signature.SetTrace(TraceMode.Off);
        Signature.WaitReady(TimeSpan.FromSeconds(10));

        SignResult result = null;
        var arrived = new ManualResetEventSlim();
        try
        {
            Signature.Check(Signature.Open(PadType.Simulated, null, r =>
            {
                result = r;
                arrived.Set();
            }));
            Console.WriteLine("pad: {0}, serial {1}", Signature.Version(), Signature.Serial());
            Signature.Check(Signature.StartSign(new SignParams { OutputFolder = folder }));
            if (!arrived.Wait(TimeSpan.FromSeconds(60)))
            {
                Signature.Abort();
                Console.WriteLine("no result");
                return 1;
            }
            Console.WriteLine("result {0}", result.Code);
            byte[] png = result.ImagePng;
            if (png != null) Console.WriteLine("image: PNG");
            return result.Code == 0 ? 0 : 1;
        }
        catch (VlqxException error)
        {
            Console.WriteLine("refused: {0}", error.Message);
            return 1;
        }
        finally
        {
            Console.WriteLine("close {0} {1}", Signature.Close(), Signature.Close());
        }
    }
}
