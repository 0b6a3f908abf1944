// SampleHost.cs: one signing with the simulated pad, awaited: SampleHost.exe [OUTPUT-FOLDER].
// The companion is the one in Wrapper/ beside the native library; the signature stays in the
// folder.
using System;
using System.IO;
using System.Threading;
using System.Threading.Tasks;
using Vlqx7310;

static class SampleHost
{
    static async Task<int> SignOnce(string folder)
    {
        using (VlqxSession session = VlqxSession.Open(PadType.Simulated))
        using (var timeout = new CancellationTokenSource(TimeSpan.FromSeconds(60)))
        {
            Console.WriteLine("pad: {0}, serial {1}", session.Version, session.Serial);
            // Cancelling aborts the signing; here, when the signer takes too long.
            SignResult result =
                await session.SignAsync(new SignOptions { OutputFolder = folder }, timeout.Token);
            Console.WriteLine("outcome {0}, session {1}", result.Outcome, result.Session);
            foreach (string file in result.Files) Console.WriteLine("file {0}", file);
            byte[] png = result.ImagePng;
            if (png != null) Console.WriteLine("image: {0} bytes of PNG", png.Length);
            return result.Signed ? 0 : 1;
        }
    }

    static int Main(string[] args)
    {
        string folder = Path.GetFullPath(args.Length > 0 ? args[0] : "signatures");
        Directory.CreateDirectory(folder);
        VlqxLibrary.SetTrace(TraceMode.Off);
        try
        {
            return SignOnce(folder).GetAwaiter().GetResult();
        }
        catch (VlqxException error)
        {
            Console.WriteLine("refused: {0}", error.Message);
        }
        catch (OperationCanceledException)
        {
            Console.WriteLine("no signature within 60 s");
        }
        return 1;
    }
}
