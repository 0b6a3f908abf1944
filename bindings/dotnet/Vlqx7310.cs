// Vlqx7310.cs: signature capture through the VLQX7310 library's C interface, over P/Invoke.
//
// The library starts its companion signing process (Wrapper/Velsig_WPF_Wrapper.exe below the
// current directory at the time of VlqxSession.Open), blocks each call until the companion has
// answered, and hands each signing result to one handler on its own message thread. The library
// holds one session per process; VlqxSession is that session.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Vlqx7310
{
    /// <summary>What a call of the library returned: the library's own codes, and the codes
    /// the product's companion answers requests with. Any other value is passed on as it came
    /// from the companion.</summary>
    public enum ResultCode
    {
        Ok = 0,
        NotInitialized = 13,
        AlreadyInitialized = 20,
        /// <summary>The companion is running (on open) or is not (on any other call).</summary>
        WrapperState = 21,
        Busy = 22,
        NoReply = 23,
        PadNotAvailable = 101,
        LogoNotFound = 102,
        SigningRunning = 103,
        /// <summary>Signing with options (Document, SignWith, SealTo): the companion does not
        /// take them, the options or the document are unusable, or a key file is missing, of
        /// the wrong kind or length, or otherwise unusable (the companion's own: 104).</summary>
        OptionsUnknown = 27,
        BadOptions = 28,
        DocumentUnreadable = 29,
        KeyMissing = 30,
        KeyWrongType = 31,
        KeyWrongLength = 32,
        KeyUnusable = 33,
        /// <summary>The library could not get the memory the call needs.</summary>
        NoMemory = 34,
        OptionsUnusable = 104,
    }

    /// <summary>How a signing ended, as the product's companion reports it; any other value is
    /// passed on as it came.</summary>
    public enum SignOutcome
    {
        Signed = 0,
        CancelledBySigner = 1,
        Aborted = 2,
        NoInk = 3,
        PadFailure = 4,
        OutputFailure = 5,
        InvalidParameters = 6,
        /// <summary>The library's: the result's code did not fit 32 bits, so the outcome is
        /// unknown; a failure.</summary>
        CodeOutOfRange = 35,
    }

    public enum PadType { OnScreen = 1, Simulated = 2 }

    public enum TraceMode { StandardOutput = 0, Off = 1, Handler = 2 }

    public struct PenSample : IEquatable<PenSample>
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

        public bool Equals(PenSample other)
        {
            return X == other.X && Y == other.Y && Pressure == other.Pressure &&
                   TimeMs == other.TimeMs;
        }

        public override bool Equals(object other)
        {
            return other is PenSample && Equals((PenSample)other);
        }

        public override int GetHashCode()
        {
            return X.GetHashCode() ^ Y.GetHashCode() * 31 ^ Pressure.GetHashCode() * 17 ^
                   TimeMs.GetHashCode();
        }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "{0} {1} {2} {3}", X, Y, Pressure,
                                 TimeMs);
        }
    }

    /// <summary>What a signing is asked to do. Each setter refuses a value the library or the
    /// companion cannot take, so a mistake shows where it is made.</summary>
    public sealed class SignOptions
    {
        // Text fields hold one NUL after the text.
        internal const int FolderChars = 260, PromptChars = 128, PenFileChars = 256;
        const int MaxSide = 4096, MaxInkWidth = 100;

        string outputFolder;
        string prompt = "Please sign";
        string penSamplesFile = "";
        int width = 400, height = 200, inkWidth = 3;

        /// <summary>An existing folder that receives the files; required. A relative folder is
        /// taken from the host's current directory, which the companion shares.</summary>
        public string OutputFolder
        {
            get { return outputFolder; }
            set { outputFolder = Text(value, FolderChars, "OutputFolder"); }
        }

        /// <summary>Shown to the signer.</summary>
        public string Prompt
        {
            get { return prompt; }
            set { prompt = Text(value, PromptChars, "Prompt"); }
        }

        /// <summary>Image width in pixels, 1 to 4096.</summary>
        public int Width
        {
            get { return width; }
            set { width = Range(value, 1, MaxSide, "Width"); }
        }

        /// <summary>Image height in pixels, 1 to 4096.</summary>
        public int Height
        {
            get { return height; }
            set { height = Range(value, 1, MaxSide, "Height"); }
        }

        /// <summary>0xAARRGGBB.</summary>
        public uint InkColor { get; set; } = 0xFF1A2B8C;

        /// <summary>Stroke width in pixels at full pressure, 1 to 100.</summary>
        public int InkWidth
        {
            get { return inkWidth; }
            set { inkWidth = Range(value, 1, MaxInkWidth, "InkWidth"); }
        }

        /// <summary>Simulated pad: a file of pen samples to sign with; empty: built-in
        /// samples.</summary>
        public string PenSamplesFile
        {
            get { return penSamplesFile; }
            set { penSamplesFile = Text(value, PenFileChars, "PenSamplesFile"); }
        }

        string document = "", signWith = "", sealTo = "";

        /// <summary>The document the signature is bound to: its SHA-256 goes into the result's
        /// manifest. Empty: none.</summary>
        public string Document
        {
            get { return document; }
            set { document = Text(value, FolderChars, "Document"); }
        }

        /// <summary>A minisign secret key file (minisign -G -W) that signs the manifest; needs
        /// Document. Empty: none.</summary>
        public string SignWith
        {
            get { return signWith; }
            set { signWith = Text(value, FolderChars, "SignWith"); }
        }

        /// <summary>An age recipients file (age1... lines): the pen data are sealed to them and
        /// never written or handed over in the clear. Empty: none.</summary>
        public string SealTo
        {
            get { return sealTo; }
            set { sealTo = Text(value, FolderChars, "SealTo"); }
        }

        int dpi;

        /// <summary>The signature as SVG as well (SessionId.svg, "svg:"; sealed with
        /// SealTo).</summary>
        public bool Svg { get; set; }

        /// <summary>The pen data as an ISO/IEC 19794-7 record as well (SessionId.iso19794-7,
        /// "iso:").</summary>
        public bool IsoRecord { get; set; }

        /// <summary>Every channel of every sample (SessionId.pen2.txt, "pen2:").</summary>
        public bool Pen2 { get; set; }

        /// <summary>The pad's dots per inch for the PNG's pHYs, the SVG and the record, 1 to
        /// 100000; 0: none given.</summary>
        public int Dpi
        {
            get { return dpi; }
            set { dpi = Range(value, 0, 100000, "Dpi"); }
        }

        // VlqxSignOutputs of vlqx7310.h.
        internal uint Outputs
        {
            get { return (Svg ? 1u : 0u) | (IsoRecord ? 2u : 0u) | (Pen2 ? 4u : 0u); }
        }

        /// <summary>A time-stamping authority, http://host[:port]/path, that stamps the
        /// manifest's signature (S.manifest.json.tsr); needs SignWith. Empty: none.</summary>
        public string TimestampUrl
        {
            get { return timestampUrl; }
            set { timestampUrl = Text(value, FolderChars, "TimestampUrl"); }
        }

        /// <summary>Who signs, signed in the manifest; needs Document. Empty: none.</summary>
        public string Signatory
        {
            get { return signatory; }
            set { signatory = Text(value, SignerChars, "Signatory"); }
        }

        /// <summary>Why, signed in the manifest; needs Document. Empty: none.</summary>
        public string Reason
        {
            get { return reason; }
            set { reason = Text(value, SignerChars, "Reason"); }
        }

        /// <summary>Where, signed in the manifest; needs Document. Empty: none.</summary>
        public string Location
        {
            get { return location; }
            set { location = Text(value, SignerChars, "Location"); }
        }

        internal const int SignerChars = 128;
        string timestampUrl = "", signatory = "", reason = "", location = "";

        // Named without a document they would be signed nowhere: refused, not dropped.
        internal bool SignerWithoutDocument
        {
            get
            {
                return !WithOptions &&
                       timestampUrl.Length + signatory.Length + reason.Length + location.Length > 0;
            }
        }

        internal bool WithOptions
        {
            get
            {
                return document.Length + signWith.Length + sealTo.Length > 0 || Outputs != 0 ||
                       dpi != 0;
            }
        }

        static string Text(string value, int chars, string name)
        {
            if (value == null) throw new ArgumentNullException(name);
            if (value.Length >= chars)
                throw new ArgumentException(
                    string.Format("{0} is longer than {1} characters", name, chars - 1), name);
            if (value.IndexOf('\0') >= 0)
                throw new ArgumentException(name + " holds a NUL character", name);
            return value;
        }

        static int Range(int value, int low, int high, string name)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(
                    name, value, string.Format("{0} must be {1} to {2}", name, low, high));
            return value;
        }
    }

    /// <summary>One signing result. ImagePng and PenStrokes are decoded from the "png:" and
    /// "pen:" data texts of the product's companion, PenRecord and PenStrokes before the
    /// "pen:" text from the "iso:" record (see PenRecord.cs); null when no such text
    /// came.</summary>
    public sealed class SignResult
    {
        internal SignResult(int code, Guid session, IReadOnlyList<string> files,
                            IReadOnlyList<string> data)
        {
            Code = code;
            Session = session;
            Files = files;
            Data = data;
        }

        /// <summary>The companion's outcome as it came.</summary>
        public int Code { get; private set; }

        public SignOutcome Outcome { get { return (SignOutcome)Code; } }

        public bool Signed { get { return Code == (int)SignOutcome.Signed; } }

        public Guid Session { get; private set; }
        public IReadOnlyList<string> Files { get; private set; }
        public IReadOnlyList<string> Data { get; private set; }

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

        /// <summary>The "iso:" record read by the library, or null when none came; throws
        /// PenRecordException for one the library refuses.</summary>
        public PenRecord PenRecord { get { return Vlqx7310.PenRecord.FromData(Data); } }

        /// <summary>The strokes of the "iso:" record (pixels at 96 dpi) when one came, else of
        /// the "pen:" text.</summary>
        public IReadOnlyList<IReadOnlyList<PenSample>> PenStrokes
        {
            get
            {
                PenRecord record = PenRecord;
                if (record != null) return record.Strokes();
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

    public sealed class SignResultEventArgs : EventArgs
    {
        public SignResultEventArgs(SignResult result) { Result = result; }

        public SignResult Result { get; private set; }
    }

    /// <summary>A call the library refused, with its code and the library's text for
    /// it.</summary>
    public class VlqxException : Exception
    {
        public VlqxException(ResultCode code)
            : base(string.Format(CultureInfo.InvariantCulture, "{0} ({1})",
                                 VlqxLibrary.ResultText(code), (int)code))
        {
            Code = code;
        }

        public ResultCode Code { get; private set; }
    }

    /// <summary>What belongs to the loaded library rather than to a session.</summary>
    public static class VlqxLibrary
    {
        /// <summary>True when the library's message window exists and is active; it comes up
        /// on its own thread after loading.</summary>
        public static bool IsReady { get { return Native.VLQX7310_Ready(); } }

        /// <summary>The library's short English description of a code.</summary>
        public static string ResultText(ResultCode code)
        {
            return Marshal.PtrToStringUni(Native.VLQX7310_ResultText((int)code));
        }

#pragma warning disable 414
        static Native.TraceHandler traceHandler;  // held while the library may call it
#pragma warning restore 414

        /// <summary>Trace lines to standard output, nowhere, or to handler, which is called on
        /// whichever thread writes the line (a caller's thread inside a call, or the library's
        /// message thread) and must not call a session.</summary>
        public static void SetTrace(TraceMode mode, Action<string> handler = null)
        {
            if (!Enum.IsDefined(typeof(TraceMode), mode))
                throw new ArgumentOutOfRangeException("mode", mode, "unknown trace mode");
            if (mode == TraceMode.Handler && handler == null)
                throw new ArgumentNullException("handler");
            Native.TraceHandler native = null;
            if (mode == TraceMode.Handler)
                native = (context, line) =>
                {
                    Native.KeepFromHoldingTheExit();
                    try
                    {
                        handler(Utf8(line));
                    }
                    catch (Exception error)
                    {
                        Native.RaiseLater(error);
                    }
                };
            lock (typeof(VlqxLibrary))
            {
                if (Native.VLQX7310_SetTrace((int)mode, native, IntPtr.Zero) != 1)
                    throw new ArgumentException("the library refused trace mode " + mode);
                // The library no longer calls the delegate this replaces.
                traceHandler = native;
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

    /// <summary>The process's signing session: opened by Open, closed by Dispose. Results
    /// arrive through SignResult and the tasks of SignAsync, never on the library's own
    /// thread, so their handlers and continuations may call the session.</summary>
    public sealed class VlqxSession : IDisposable
    {
        static readonly object openGuard = new object();
        static VlqxSession current;  // also what keeps an undisposed session alive

        readonly SynchronizationContext context;
        readonly object state = new object();
        readonly Queue<SignResult> inbox = new Queue<SignResult>();
        bool draining;
        bool disposed;
        Pending pending;

        sealed class Pending
        {
            public readonly TaskCompletionSource<SignResult> Task =
                new TaskCompletionSource<SignResult>(
                    TaskCreationOptions.RunContinuationsAsynchronously);
            public CancellationToken Token;
            public CancellationTokenRegistration Registration;
            public bool Aborting;
        }

        VlqxSession()
        {
            context = SynchronizationContext.Current;
        }

        /// <summary>Raised once for every signing result, in the order they came, on the
        /// synchronization context that was current at Open (the thread pool when there was
        /// none). An exception a handler throws is not caught.</summary>
        public event EventHandler<SignResultEventArgs> SignResult;

        /// <summary>Starts the companion with the pad and the logo (null: none) and opens the
        /// session. The companion is the one below the current directory.</summary>
        /// <exception cref="VlqxException">the library refused, e.g. AlreadyInitialized while
        /// a session is open, WrapperState when a companion is already running.</exception>
        public static VlqxSession Open(PadType type, string logoPath = null)
        {
            if (!Enum.IsDefined(typeof(PadType), type))
                throw new ArgumentOutOfRangeException("type", type, "unknown pad type");
            lock (openGuard)
            {
                // Refused here: a refused open in the library would take the live session's
                // results away from it.
                if (current != null) throw new VlqxException(ResultCode.AlreadyInitialized);
                WaitForLibrary(TimeSpan.FromSeconds(5));
                var session = new VlqxSession();
                current = session;
                int code = Native.VLQX7310_Open((int)type, logoPath, Native.Handler, IntPtr.Zero);
                if (code != (int)ResultCode.Ok)
                {
                    current = null;
                    throw new VlqxException((ResultCode)code);
                }
                return session;
            }
        }

        // The library's window comes up on its own thread after loading; before that, open
        // is refused as busy.
        static void WaitForLibrary(TimeSpan timeout)
        {
            DateTime deadline = DateTime.UtcNow + timeout;
            while (!Native.VLQX7310_Ready() && DateTime.UtcNow < deadline) Thread.Sleep(10);
        }

        /// <summary>True while the session is open and the library's window is active.</summary>
        public bool IsReady
        {
            get
            {
                lock (state)
                    if (disposed) return false;
                return Native.VLQX7310_Ready();
            }
        }

        /// <summary>The pad's version text; null when the library gave none (another call
        /// was talking to the companion, or it has gone).</summary>
        public string Version
        {
            get
            {
                ThrowIfDisposed();
                return Native.Take(Native.VLQX7310_GetVersion());
            }
        }

        /// <summary>The pad's serial text; null as for Version.</summary>
        public string Serial
        {
            get
            {
                ThrowIfDisposed();
                return Native.Take(Native.VLQX7310_GetSerial());
            }
        }

        /// <summary>Sends a logo (empty: none) to the companion.</summary>
        public void SetLogo(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            ThrowIfDisposed();
            Check(Native.VLQX7310_SetLogoImage(path));
        }

        /// <summary>Starts a signing; its result comes through SignResult only.</summary>
        public void StartSign(SignOptions options)
        {
            Native.SignParamBlock block = Block(options);
            ThrowIfDisposed();
            Check(Start(options, block));
        }

        /// <summary>Asks the companion to abort the signing; its result still comes.</summary>
        public void Abort()
        {
            ThrowIfDisposed();
            Check(Native.VLQX7310_Abort());
        }

        /// <summary>Signs once. The task ends with the result, whatever its outcome, or
        /// faults with VlqxException when the library refuses to start. Cancelling the token
        /// aborts the signing: the task ends cancelled once the companion has answered, unless
        /// the signing had ended first.</summary>
        /// <exception cref="InvalidOperationException">a signing of SignAsync is still
        /// running.</exception>
        public Task<SignResult> SignAsync(SignOptions options,
                                          CancellationToken cancellationToken = default(CancellationToken))
        {
            Native.SignParamBlock block = Block(options);
            var mine = new Pending { Token = cancellationToken };
            lock (state)
            {
                ThrowIfDisposedLocked();
                if (pending != null)
                    throw new InvalidOperationException("a signing is already running");
                if (cancellationToken.IsCancellationRequested)
                    return Task.FromCanceled<SignResult>(cancellationToken);
                // Before the start: its result may come before the start returns.
                pending = mine;
            }
            int code = Start(options, block);
            if (code != (int)ResultCode.Ok)
            {
                Finish(mine);
                mine.Task.TrySetException(new VlqxException((ResultCode)code));
                return mine.Task.Task;
            }
            CancellationTokenRegistration registration =
                cancellationToken.Register(() => Cancel(mine));
            bool running;
            lock (state)
            {
                running = pending == mine;
                if (running) mine.Registration = registration;
            }
            // Ended before it could be registered.
            if (!running) registration.Dispose();
            return mine.Task.Task;
        }

        void Cancel(Pending mine)
        {
            lock (state)
            {
                if (pending != mine || disposed) return;
                mine.Aborting = true;
            }
            // Not on the cancelling thread: the abort waits for the companion's answer.
            ThreadPool.QueueUserWorkItem(_ =>
            {
                // Ended meanwhile: an abort now could reach a later signing.
                lock (state)
                    if (pending != mine || disposed) return;
                int code = Native.VLQX7310_Abort();
                // Refused: no aborted result is coming for this signing.
                if (code != (int)ResultCode.Ok && Finish(mine))
                    mine.Task.TrySetCanceled(mine.Token);
            });
        }

        // Detaches mine from the session; false when it was no longer the pending signing.
        bool Finish(Pending mine)
        {
            CancellationTokenRegistration registration;
            lock (state)
            {
                if (pending != mine) return false;
                pending = null;
                registration = mine.Registration;
            }
            registration.Dispose();
            return true;
        }

        /// <summary>Closes the session: no result arrives afterwards, and a signing of
        /// SignAsync still running faults with ObjectDisposedException. Calling it again does
        /// nothing.</summary>
        public void Dispose()
        {
            Pending left;
            CancellationTokenRegistration leftRegistration = default(CancellationTokenRegistration);
            lock (state)
            {
                if (disposed) return;
                disposed = true;
                left = pending;
                pending = null;
                inbox.Clear();
                if (left != null) leftRegistration = left.Registration;
            }
            lock (openGuard)
            {
                Native.VLQX7310_UnInitial();
                if (current == this) current = null;
            }
            if (left != null)
            {
                leftRegistration.Dispose();
                left.Task.TrySetException(new ObjectDisposedException(typeof(VlqxSession).Name));
            }
        }

        void ThrowIfDisposed()
        {
            lock (state) ThrowIfDisposedLocked();
        }

        void ThrowIfDisposedLocked()
        {
            if (disposed) throw new ObjectDisposedException(typeof(VlqxSession).Name);
        }

        static void Check(int code)
        {
            if (code != (int)ResultCode.Ok) throw new VlqxException((ResultCode)code);
        }

        static int Start(SignOptions options, Native.SignParamBlock block)
        {
            if (options.SignerWithoutDocument)
                throw new ArgumentException("TimestampUrl, Signatory, Reason and Location need a Document");
            if (!options.WithOptions) return Native.VLQX7310_StartSign(block);
            var record = new Native.SignOptionsRecord
            {
                size = (uint)Marshal.SizeOf(typeof(Native.SignOptionsRecord)),
                digestAlgorithm = "",
                digest = new byte[64],
                documentFile = Full(options.Document),
                signingKeyFile = Full(options.SignWith),
                recipientsFile = Full(options.SealTo),
                outputs = options.Outputs,
                resolutionDpi = (uint)options.Dpi,
                timestampUrl = options.TimestampUrl,
                signatory = options.Signatory,
                reason = options.Reason,
                location = options.Location,
            };
            return Native.VLQX7310_StartSignWith(ref block, ref record);
        }

        // The companion runs in its own current directory.
        static string Full(string path)
        {
            return path.Length == 0 ? "" : System.IO.Path.GetFullPath(path);
        }

        static Native.SignParamBlock Block(SignOptions options)
        {
            if (options == null) throw new ArgumentNullException("options");
            if (string.IsNullOrEmpty(options.OutputFolder))
                throw new ArgumentException("OutputFolder is not set", "options");
            return new Native.SignParamBlock
            {
                outputFolder = options.OutputFolder,
                prompt = options.Prompt,
                width = options.Width,
                height = options.Height,
                inkColor = options.InkColor,
                inkWidth = options.InkWidth,
                penSamplesFile = options.PenSamplesFile,
            };
        }

        // On the library's message thread: copied, then handed on, so that nothing the host
        // runs for it blocks the thread that records the companion's answers.
        internal static void Arrived(SignResult result)
        {
            VlqxSession session = Volatile.Read(ref current);
            if (session == null) return;
            lock (session.state)
            {
                if (session.disposed) return;
                session.inbox.Enqueue(result);
                if (session.draining) return;
                session.draining = true;
            }
            if (session.context != null)
                session.context.Post(_ => session.Drain(), null);
            else
                ThreadPool.QueueUserWorkItem(_ => session.Drain());
        }

        // One result at a time, in their order.
        void Drain()
        {
            while (true)
            {
                SignResult result;
                Pending mine;
                lock (state)
                {
                    if (inbox.Count == 0 || disposed)
                    {
                        draining = false;
                        return;
                    }
                    result = inbox.Dequeue();
                    mine = pending;
                }
                // Detached first: a handler that disposes the session does not take the result
                // from the signing it ends.
                bool mineEnds = mine != null && Finish(mine);
                try
                {
                    EventHandler<SignResultEventArgs> handlers = SignResult;
                    if (handlers != null) handlers(this, new SignResultEventArgs(result));
                }
                finally
                {
                    if (mineEnds)
                    {
                        if (mine.Aborting && result.Outcome == SignOutcome.Aborted)
                            mine.Task.TrySetCanceled(mine.Token);
                        else
                            mine.Task.TrySetResult(result);
                    }
                }
            }
        }
    }

    static class Native
    {
        // "vlqx7310": VLQX7310.dll on Windows (names are not case-sensitive there); elsewhere
        // Mono maps it to libvlqx7310.so.1 through Vlqx7310.Net.dll.config.
        const string Library = "vlqx7310";

        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
        internal struct SignParamBlock
        {
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.FolderChars)]
            public string outputFolder;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.PromptChars)]
            public string prompt;
            public int width;
            public int height;
            public uint inkColor;
            public int inkWidth;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.PenFileChars)]
            public string penSamplesFile;
        }

        // VlqxSignOptions: its size first, fields only ever appended.
        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
        internal struct SignOptionsRecord
        {
            public uint size;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 16)]
            public string digestAlgorithm;
            public uint digestSize;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)]
            public byte[] digest;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.FolderChars)]
            public string documentFile;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.FolderChars)]
            public string signingKeyFile;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.FolderChars)]
            public string recipientsFile;
            public uint outputs;
            public uint resolutionDpi;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.FolderChars)]
            public string timestampUrl;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.SignerChars)]
            public string signatory;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.SignerChars)]
            public string reason;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.SignerChars)]
            public string location;
        }

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        internal delegate void ResultHandler(IntPtr context, int code, IntPtr session,
                                             IntPtr files, uint fileCount, IntPtr data,
                                             uint dataCount);

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        internal delegate void TraceHandler(IntPtr context, IntPtr line);

        // One delegate for the process's life: the library keeps the last handler it was
        // given, also after a refused open.
        internal static readonly ResultHandler Handler = OnResult;

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        internal static extern bool VLQX7310_Ready();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr VLQX7310_GetSerial();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr VLQX7310_GetVersion();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int VLQX7310_StartSign(SignParamBlock block);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int VLQX7310_SetLogoImage(
            [MarshalAs(UnmanagedType.LPWStr)] string path);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int VLQX7310_Abort();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int VLQX7310_UnInitial();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void VLQX7310_FreeText(IntPtr text);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        internal static extern int VLQX7310_Open(int type,
                                                 [MarshalAs(UnmanagedType.LPWStr)] string logo,
                                                 ResultHandler handler, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        internal static extern IntPtr VLQX7310_ResultText(int code);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        internal static extern int VLQX7310_StartSignWith(ref SignParamBlock block,
                                                          ref SignOptionsRecord options);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        internal static extern int VLQX7310_SetTrace(int mode, TraceHandler handler,
                                                     IntPtr context);

        static void OnResult(IntPtr context, int code, IntPtr session, IntPtr files,
                             uint fileCount, IntPtr data, uint dataCount)
        {
            KeepFromHoldingTheExit();
            try
            {
                VlqxSession.Arrived(new SignResult(
                    code, (Guid)Marshal.PtrToStructure(session, typeof(Guid)),
                    Texts(files, fileCount), Texts(data, dataCount)));
            }
            catch (Exception error)
            {
                // Never into the library's thread.
                RaiseLater(error);
            }
        }

        // As an unhandled exception of the thread pool, where .NET reports it.
        internal static void RaiseLater(Exception error)
        {
            ExceptionDispatchInfo info = ExceptionDispatchInfo.Capture(error);
            ThreadPool.QueueUserWorkItem(_ => info.Throw());
        }

        [ThreadStatic] static bool released;

        // The library's message thread, once it has called into managed code, is one of Mono's
        // threads, and Mono's exit aborts it and waits for it to end: it never returns to
        // managed code, so the exit would wait for good. Mono's "do not manage" flag leaves it
        // out; other runtimes do not wait for such threads.
        internal static void KeepFromHoldingTheExit()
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

        static List<string> Texts(IntPtr array, uint count)
        {
            var texts = new List<string>((int)count);
            for (int i = 0; i < count; ++i)
                texts.Add(Marshal.PtrToStringUni(Marshal.ReadIntPtr(array, i * IntPtr.Size)));
            return texts;
        }

        internal static string Take(IntPtr text)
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
    }
}
