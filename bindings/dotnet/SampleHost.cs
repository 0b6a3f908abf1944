// SampleHost.cs: a small host that runs one signing session with the simulated pad and keeps
// the signature: sample-host [OUTPUT-FOLDER]. Run it where Wrapper/ holds the companion.
using System;
using System.IO;
using System.Threading;
using Vlqx7310;

static class SampleHost
{
    static int Main(string[] args)
    {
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
            Console.WriteLine("result {0}, session {1}", result.Code, result.Session);
            foreach (string file in result.Files) Console.WriteLine("file {0}", file);
            byte[] png = result.ImagePng;
            if (png != null) Console.WriteLine("image: {0} bytes of PNG", png.Length);
            if (result.PenStrokes != null)
                Console.WriteLine("pen: {0} strokes", result.PenStrokes.Count);
            return result.Code == 0 ? 0 : 1;
        }
        catch (VlqxException error)
        {
            Console.WriteLine("refused: {0}", error.Message);
            return 1;
        }
        finally
        {
            Signature.Close();
        }
    }
}
