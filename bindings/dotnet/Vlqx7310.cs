// Vlqx7310.cs: signature capture through the VLQX7310 library's C interface, over P/Invoke.
//
// The library starts its companion signing process (Wrapper/Velsig_WPF_Wrapper.exe below the
// current directory), blocks each call until the companion has answered, and hands each signing
// result to the handler given to Open, on the library's own message thread. One session per
// process, hence a static class.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Vlqx7310
{
    /// <summary>The library's own result codes; any other value is the companion's.</summary>
    public static class ResultCodes
    {
        public const int Ok = 0;
        public const int NotInitialized = 13;
        public const int AlreadyInitialized = 20;
        public const int WrapperState = 21;
        public const int Busy = 22;
        public const int NoReply = 23;
    }

    public enum PadType { OnScreen = 1, Simulated = 2 }

    public enum TraceMode { StandardOutput = 0, Off = 1, Handler = 2 }

    public struct PenSample
    {
        public readonly double X, Y, Pressure;
        public readonly long TimeMs;

        public PenSample(double x, double y, double pressure, long timeMs)
        {
            X = x;
            Y = y;
            Pressure = pressure;
            TimeMs = timeMs;
        }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "{0} {1} {2} {3}", X, Y, Pressure,
                                 TimeMs);
        }
    }

    /// <summary>What a signing session is asked to do (SignParamBlock in vlqx7310.h).</summary>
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

    /// <summary>One signing result. ImagePng and PenStrokes are decoded from the "png:" and
    /// "pen:" data texts of the product's companion; null when no such text came.</summary>
    public sealed class SignResult
    {
        public int Code { get; internal set; }
        public Guid Session { get; internal set; }
        public IReadOnlyList<string> Files { get; internal set; }
        public IReadOnlyList<string> Data { get; internal set; }

        public byte[] ImagePng
        {
            get
            {
                foreach (string text in Data)
                    if (text.StartsWith("png:", StringComparison.Ordinal))
                        return Convert.FromBase64String(text.Substring(4));
                return null;
            }
        }

        public IReadOnlyList<IReadOnlyList<PenSample>> PenStrokes
        {
            get
            {
                foreach (string text in Data)
                    if (text.StartsWith("pen:", StringComparison.Ordinal))
                        return ParsePen(text.Substring(4));
                return null;
            }
        }

        static IReadOnlyList<IReadOnlyList<PenSample>> ParsePen(string text)
        {
            var strokes = new List<IReadOnlyList<PenSample>>();
            var current = new List<PenSample>();
            foreach (string raw in text.Split('\n'))
            {
                string line = raw.TrimEnd('\r');
                if (line.Trim().Length == 0)
                {
                    if (current.Count > 0) strokes.Add(current);
                    current = new List<PenSample>();
                    continue;
                }
                string[] f = line.Split(new[] { ' ', '\t' }, StringSplitOptions.RemoveEmptyEntries);
                current.Add(new PenSample(double.Parse(f[0], CultureInfo.InvariantCulture),
                                          double.Parse(f[1], CultureInfo.InvariantCulture),
                                          double.Parse(f[2], CultureInfo.InvariantCulture),
                                          long.Parse(f[3], CultureInfo.InvariantCulture)));
            }
            if (current.Count > 0) strokes.Add(current);
            return strokes;
        }
    }

    public sealed class VlqxException : Exception
    {
        public int Code { get; private set; }

        public VlqxException(int code, string text) : base(code + ": " + text) { Code = code; }
    }

    public static class Signature
    {
        // "vlqx7310": VLQX7310.dll on Windows (names are not case-sensitive there), and
        // libvlqx7310.so elsewhere.
        const string Library = "vlqx7310";

        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
        struct SignParamBlock
        {
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 260)] public string outputFolder;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string prompt;
            public int width;
            public int height;
            public uint inkColor;
            public int inkWidth;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string penSamplesFile;
        }

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        delegate void ResultHandler(IntPtr context, int code, IntPtr session, IntPtr files,
                                    uint fileCount, IntPtr data, uint dataCount);

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        delegate void TraceHandler(IntPtr context, IntPtr line);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        static extern bool VLQX7310_Ready();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr VLQX7310_GetSerial();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        static extern IntPtr VLQX7310_GetVersion();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        static extern int VLQX7310_StartSign(SignParamBlock block);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        static extern int VLQX7310_SetLogoImage([MarshalAs(UnmanagedType.LPWStr)] string path);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        static extern int VLQX7310_Abort();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        static extern int VLQX7310_UnInitial();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        static extern void VLQX7310_FreeText(IntPtr text);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        static extern int VLQX7310_Open(int type, [MarshalAs(UnmanagedType.LPWStr)] string logo,
                                        ResultHandler handler, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        static extern IntPtr VLQX7310_ResultText(int code);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        static extern int VLQX7310_SetTrace(int mode, TraceHandler handler, IntPtr context);

        // The delegates the library may call: only held, so that the collector keeps them
        // alive until the library no longer calls them.
        static readonly object guard = new object();
#pragma warning disable 414
        static ResultHandler resultHandler;
        static TraceHandler traceHandler;
#pragma warning restore 414

        /// <summary>Exceptions thrown by a result or trace handler, kept rather than let
        /// unwind into the library.</summary>
        public static readonly List<Exception> HandlerErrors = new List<Exception>();

        /// <summary>True when the library's message window exists and is active.</summary>
        public static bool Ready { get { return VLQX7310_Ready(); } }

        /// <summary>Waits for the library's window, which comes up on its own thread after
        /// loading.</summary>
        public static void WaitReady(TimeSpan timeout)
        {
            DateTime deadline = DateTime.UtcNow + timeout;
            while (!Ready)
            {
                if (DateTime.UtcNow > deadline)
                    throw new TimeoutException("the library's window did not come up");
                Thread.Sleep(10);
            }
        }

        /// <summary>The library's short English description of a result code.</summary>
        public static string ResultText(int code)
        {
            return Marshal.PtrToStringUni(VLQX7310_ResultText(code));
        }

        /// <summary>Throws VlqxException for a code other than Ok.</summary>
        public static int Check(int code)
        {
            if (code != ResultCodes.Ok) throw new VlqxException(code, ResultText(code));
            return code;
        }

        /// <summary>Opens the session: starts the companion and returns its start code. Each
        /// result goes to onResult on the library's message thread, which must call no session
        /// function.</summary>
        public static int Open(PadType type, string logo, Action<SignResult> onResult)
        {
            if (onResult == null) throw new ArgumentNullException("onResult");
            ResultHandler handler = (context, code, session, files, fileCount, data, dataCount) =>
            {
                KeepFromHoldingTheExit();
                try
                {
                    onResult(new SignResult
                    {
                        Code = code,
                        Session = (Guid)Marshal.PtrToStructure(session, typeof(Guid)),
                        Files = Texts(files, fileCount),
                        Data = Texts(data, dataCount),
                    });
                }
                catch (Exception error)
                {
                    lock (HandlerErrors) HandlerErrors.Add(error);
                }
            };
            lock (guard) resultHandler = handler;
            return VLQX7310_Open((int)type, logo, handler, IntPtr.Zero);
        }

        /// <summary>The pad's version text; null when the call was refused.</summary>
        public static string Version() { return Take(VLQX7310_GetVersion()); }

        /// <summary>The pad's serial text; null when the call was refused.</summary>
        public static string Serial() { return Take(VLQX7310_GetSerial()); }

        /// <summary>Starts a signing session; its result arrives later (see Open).</summary>
        public static int StartSign(SignParams p)
        {
            var block = new SignParamBlock
            {
                outputFolder = Field(p.OutputFolder, 260, "OutputFolder"),
                prompt = Field(p.Prompt, 128, "Prompt"),
                width = p.Width,
                height = p.Height,
                inkColor = p.InkColor,
                inkWidth = p.InkWidth,
                penSamplesFile = Field(p.PenSamplesFile, 256, "PenSamplesFile"),
            };
            return VLQX7310_StartSign(block);
        }

        public static int SetLogo(string path) { return VLQX7310_SetLogoImage(path); }

        public static int Abort() { return VLQX7310_Abort(); }

        /// <summary>Closes the session; no result is delivered afterwards.</summary>
        public static int Close() { return VLQX7310_UnInitial(); }

        /// <summary>Trace lines to standard output, nowhere, or to handler (called on
        /// whichever thread writes the line).</summary>
        public static void SetTrace(TraceMode mode, Action<string> handler = null)
        {
            TraceHandler native = null;
            if (mode == TraceMode.Handler)
            {
                if (handler == null) throw new ArgumentNullException("handler");
                native = (context, line) =>
                {
                    KeepFromHoldingTheExit();
                    try
                    {
                        handler(Utf8(line));
                    }
                    catch (Exception error)
                    {
                        lock (HandlerErrors) HandlerErrors.Add(error);
                    }
                };
            }
            if (VLQX7310_SetTrace((int)mode, native, IntPtr.Zero) != 1)
                throw new ArgumentException("unknown trace mode " + mode);
            // The library no longer calls the delegate it replaced.
            lock (guard) traceHandler = native;
        }

        [ThreadStatic] static bool released;

        // The library's message thread, once it has called into managed code, is one of Mono's
        // threads, and Mono's exit aborts it and waits for it to end: it never returns to
        // managed code, so the exit would wait for good. Mono's "do not manage" flag leaves it
        // out; other runtimes do not wait for such threads.
        static void KeepFromHoldingTheExit()
        {
            if (released) return;
            released = true;
            Thread.CurrentThread.IsBackground = true;
            if (Type.GetType("Mono.Runtime") == null) return;
            const BindingFlags hidden = BindingFlags.NonPublic | BindingFlags.Instance;
            try
            {
                FieldInfo field = typeof(Thread).GetField("internal_thread", hidden);
                object inner = field == null ? null : field.GetValue(Thread.CurrentThread);
                FieldInfo flags = inner == null ? null : inner.GetType().GetField("flags", hidden);
                if (flags != null && flags.FieldType == typeof(IntPtr))
                {
                    const long dontManage = 1;
                    long value = ((IntPtr)flags.GetValue(inner)).ToInt64() | dontManage;
                    flags.SetValue(inner, new IntPtr(value));
                }
            }
            catch (Exception)
            {
                // Another Mono: the exit may then wait, but the session is unharmed.
            }
        }

        static string Field(string text, int size, string name)
        {
            text = text ?? "";
            if (text.Length >= size)
                throw new ArgumentException(name + " is longer than " + (size - 1) + " characters");
            return text;
        }

        static List<string> Texts(IntPtr array, uint count)
        {
            var texts = new List<string>((int)count);
            for (int i = 0; i < count; ++i)
                texts.Add(Marshal.PtrToStringUni(Marshal.ReadIntPtr(array, i * IntPtr.Size)));
            return texts;
        }

        static string Take(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            try
            {
                return Marshal.PtrToStringUni(text);
            }
            finally
            {
                VLQX7310_FreeText(text);
            }
        }

        static string Utf8(IntPtr line)
        {
            int n = 0;
            while (Marshal.ReadByte(line, n) != 0) ++n;
            var bytes = new byte[n];
            Marshal.Copy(line, bytes, 0, n);
            return Encoding.UTF8.GetString(bytes);
        }
    }
}
