// Signature.cs: the 0.x static interface, kept working over VlqxSession until 1.2. The compiler
// warns where a host uses it; each member also warns once at run time, on
// VlqxLibrary.TraceSource, naming its replacement.
// TraceSource's calls are compiled only where TRACE is defined, whatever the build says.
#define TRACE
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;

namespace Vlqx7310
{
    [Obsolete("use the ResultCode enum; goes in 1.2")]
    public static class ResultCodes
    {
        public const int Ok = 0;
        public const int NotInitialized = 13;
        public const int AlreadyInitialized = 20;
        public const int WrapperState = 21;
        public const int Busy = 22;
        public const int NoReply = 23;
    }

    [Obsolete("use SignOptions, whose setters check each value; goes in 1.2")]
    public sealed class SignParams
    {
        public string OutputFolder = "";
        public string Prompt = "Please sign";
        public int Width = 400;
        public int Height = 200;
        public uint InkColor = 0xFF1A2B8C;
        public int InkWidth = 3;
        public string PenSamplesFile = "";
    }

    [Obsolete("use VlqxSession (Open, SignAsync, the SignResult event) and VlqxLibrary, which " +
              "throw VlqxException; goes in 1.2")]
    public static class Signature
    {
        static readonly object guard = new object();
        static readonly HashSet<string> warned = new HashSet<string>();
        static VlqxSession session;

        /// <summary>Exceptions thrown by a result handler, kept as 0.x kept them.</summary>
        public static readonly List<Exception> HandlerErrors = new List<Exception>();

        public static bool Ready
        {
            get
            {
                Warn("Signature.Ready", "VlqxLibrary.IsReady");
                return VlqxLibrary.IsReady;
            }
        }

        public static void WaitReady(TimeSpan timeout)
        {
            Warn("Signature.WaitReady", "VlqxSession.Open, which waits");
            DateTime deadline = DateTime.UtcNow + timeout;
            while (!VlqxLibrary.IsReady)
            {
                if (DateTime.UtcNow > deadline)
                    throw new TimeoutException("the library's window did not come up");
                Thread.Sleep(10);
            }
        }

        public static string ResultText(int code)
        {
            Warn("Signature.ResultText", "VlqxLibrary.ResultText");
            return VlqxLibrary.ResultText((ResultCode)code);
        }

        public static int Check(int code)
        {
            Warn("Signature.Check", "the VlqxException that VlqxSession throws");
            if (code != 0) throw new VlqxException((ResultCode)code);
            return code;
        }

        public static int Open(PadType type, string logo, Action<SignResult> onResult)
        {
            Warn("Signature.Open", "VlqxSession.Open");
            if (onResult == null) throw new ArgumentNullException("onResult");
            lock (guard)
            {
                VlqxSession opened;
                try
                {
                    opened = VlqxSession.Open(type, logo);
                }
                catch (VlqxException error)
                {
                    return (int)error.Code;
                }
                opened.SignResult += (sender, e) =>
                {
                    try
                    {
                        onResult(e.Result);
                    }
                    catch (Exception error)
                    {
                        lock (HandlerErrors) HandlerErrors.Add(error);
                    }
                };
                session = opened;
                return 0;
            }
        }

        public static string Version()
        {
            Warn("Signature.Version", "VlqxSession.Version");
            VlqxSession open = Current();
            return open == null ? null : open.Version;
        }

        public static string Serial()
        {
            Warn("Signature.Serial", "VlqxSession.Serial");
            VlqxSession open = Current();
            return open == null ? null : open.Serial;
        }

        public static int StartSign(SignParams p)
        {
            Warn("Signature.StartSign", "VlqxSession.StartSign or SignAsync");
            if (p == null) throw new ArgumentNullException("p");
            return Code(s => s.StartSign(new SignOptions
            {
                OutputFolder = p.OutputFolder ?? "",
                Prompt = p.Prompt ?? "",
                Width = p.Width,
                Height = p.Height,
                InkColor = p.InkColor,
                InkWidth = p.InkWidth,
                PenSamplesFile = p.PenSamplesFile ?? "",
            }));
        }

        public static int SetLogo(string path)
        {
            Warn("Signature.SetLogo", "VlqxSession.SetLogo");
            return Code(s => s.SetLogo(path ?? ""));
        }

        public static int Abort()
        {
            Warn("Signature.Abort", "VlqxSession.Abort");
            return Code(s => s.Abort());
        }

        public static int Close()
        {
            Warn("Signature.Close", "VlqxSession.Dispose");
            VlqxSession open;
            lock (guard)
            {
                open = session;
                session = null;
            }
            if (open == null) return (int)ResultCode.NotInitialized;
            open.Dispose();
            return 0;
        }

        public static void SetTrace(TraceMode mode, Action<string> handler = null)
        {
            Warn("Signature.SetTrace", "VlqxLibrary.SetTrace");
            VlqxLibrary.SetTrace(mode, handler);
        }

        static VlqxSession Current()
        {
            lock (guard) return session;
        }

        static int Code(Action<VlqxSession> call)
        {
            VlqxSession open = Current();
            if (open == null) return (int)ResultCode.NotInitialized;
            try
            {
                call(open);
            }
            catch (VlqxException error)
            {
                return (int)error.Code;
            }
            return 0;
        }

        static void Warn(string old, string replacement)
        {
            lock (warned)
                if (!warned.Add(old)) return;
            VlqxLibrary.TraceSource.TraceEvent(
                TraceEventType.Warning, 0,
                "Vlqx7310." + old + " is deprecated and goes in 1.2: use " + replacement);
        }
    }
}
