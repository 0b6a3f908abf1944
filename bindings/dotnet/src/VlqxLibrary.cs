// VlqxLibrary.cs: what belongs to the loaded library rather than to a session.
// TraceSource's calls are compiled only where TRACE is defined, whatever the build says.
#define TRACE
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Vlqx7310
{
    /// <summary>What belongs to the loaded library rather than to a session.</summary>
    public static class VlqxLibrary
    {
        // Before any of this class's calls is compiled: see Native.Load.
        static VlqxLibrary()
        {
            global::Vlqx7310.Native.Load();
        }

        /// <summary>True when the library's message window exists and is active; it comes up
        /// on its own thread after loading.</summary>
        public static bool IsReady { get { return Native.VLQX7310_Ready(); } }

        /// <summary>The library's short English description of a code.</summary>
        public static string ResultText(ResultCode code)
        {
            return Marshal.PtrToStringUni(Native.VLQX7310_ResultText((int)code));
        }

        static string companionFolder;

        /// <summary>The folder that holds the companion (Velsig_WPF_Wrapper.exe) for the next
        /// VlqxSession.Open, kept as a full path; null or empty: Wrapper/ beside the native
        /// library's file.</summary>
        public static string CompanionFolder
        {
            get { return Volatile.Read(ref companionFolder); }
            set
            {
                Volatile.Write(ref companionFolder,
                               string.IsNullOrEmpty(value) ? null : System.IO.Path.GetFullPath(value));
            }
        }

        /// <summary>The native library's file when the binding loaded it by its path (beside
        /// the assembly or in a NuGet package's runtimes/ folder), else null.</summary>
        public static string LibraryPath
        {
            get { return Native.LoadedFrom; }
        }

        // Where the next open looks for the companion, for the error that says it is missing;
        // null when only the runtime knows which library file it loaded.
        internal static string CompanionPath()
        {
            string folder = CompanionFolder;
            if (folder == null && Native.LoadedFrom != null)
                folder = System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Native.LoadedFrom),
                                                "Wrapper");
            return folder == null ? null : System.IO.Path.Combine(folder, "Velsig_WPF_Wrapper.exe");
        }

        static readonly object traceGuard = new object();
        static Action<string> traceTarget;  // null: TraceSource
        static TraceMode traceMode = TraceMode.Handler;

        /// <summary>Where the library's trace lines go by default, as Verbose events: the
        /// source "Vlqx7310", off until the host raises its switch (in code or in the
        /// application's configuration file) and gives it a listener.</summary>
        public static TraceSource TraceSource { get; } =
            new TraceSource("Vlqx7310", SourceLevels.Off);

        /// <summary>Trace lines to standard output, nowhere, or to handler, which is called on
        /// whichever thread writes the line (a caller's thread inside a call, or the library's
        /// message thread) and must not call a session. Until this is called they go to
        /// TraceSource.</summary>
        public static void SetTrace(TraceMode mode, Action<string> handler = null)
        {
            if (!Enum.IsDefined(typeof(TraceMode), mode))
                throw new ArgumentOutOfRangeException("mode", mode, "unknown trace mode");
            if (mode == TraceMode.Handler && handler == null)
                throw new ArgumentNullException("handler");
            Route(mode, handler);
        }

        /// <summary>Trace lines to TraceSource again, as at load.</summary>
        public static void SetTraceToSource()
        {
            Route(TraceMode.Handler, null);
        }

        static void Route(TraceMode mode, Action<string> handler)
        {
            lock (traceGuard)
            {
                if (mode == TraceMode.Handler) Volatile.Write(ref traceTarget, handler);
                if (Native.VLQX7310_SetTrace((int)mode, Native.Tracer, IntPtr.Zero) != 1)
                    throw new ArgumentException("the library refused trace mode " + mode);
                traceMode = mode;
            }
        }

        // The library traces while it unloads, after the runtime has gone: a managed handler
        // called then would crash the process, and standard output is the host's.
        internal static void QuietAtExit()
        {
            lock (traceGuard)
                if (traceMode == TraceMode.Handler)
                {
                    Native.VLQX7310_SetTrace((int)TraceMode.Off, null, IntPtr.Zero);
                    traceMode = TraceMode.Off;
                }
        }

        internal static void OnTrace(IntPtr line)
        {
            Native.KeepFromHoldingTheExit();
            try
            {
                string text = Utf8(line);
                Action<string> target = Volatile.Read(ref traceTarget);
                if (target != null)
                    target(text);
                else
                    TraceSource.TraceEvent(TraceEventType.Verbose, 0, text);
            }
            catch (Exception error)
            {
                Native.RaiseLater(error);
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
