// Native.cs: the C interface as P/Invoke declares it, and its result handler.
using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Vlqx7310
{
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
            public uint ruleFlags, minStrokes, minPathMm, minExtentMm, minDurationMs;
            public uint timeoutSeconds;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.LanguageChars)]
            public string language;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = SignOptions.TermsChars)]
            public string documentText;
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
        internal static readonly TraceHandler Tracer =
            (context, line) => VlqxLibrary.OnTrace(line);

        internal static readonly string LoadedFrom;

        static Native()
        {
            LoadedFrom = Preload();
            try
            {
                TraceToSource();
            }
            catch (DllNotFoundException)
            {
                // Raised again, unwrapped, by the caller's own first call.
            }
            catch (EntryPointNotFoundException)
            {
            }
        }

        // Mono looks the library up when it compiles a method that calls it, so the preload
        // must come first: each public class that calls the library calls this from its static
        // constructor, which runs before its methods are compiled.
        internal static void Load()
        {
        }

        // Apart from the constructor, for the same reason.
        static void TraceToSource()
        {
            // The library's own default is standard output, which is the host's.
            VLQX7310_SetTrace((int)TraceMode.Handler, Tracer, IntPtr.Zero);
            AppDomain.CurrentDomain.ProcessExit += (sender, e) => VlqxLibrary.QuietAtExit();
        }

        static bool Windows
        {
            get { return Path.DirectorySeparatorChar == '\\'; }
        }

        internal static string FileName
        {
            get { return Windows ? "VLQX7310.dll" : "libvlqx7310.so.1"; }
        }

        // The NuGet package's folder for this process's platform, below runtimes/.
        static string RuntimeId
        {
            get
            {
                if (Windows) return IntPtr.Size == 8 ? "win-x64" : "win-x86";
                return IntPtr.Size == 8 ? "linux-x64" : null;
            }
        }

        // Loads the library by its full path when it is beside the assembly or where a NuGet
        // package puts it (runtimes/RID/native/ below the assembly's folder, as an application's
        // output has it, or two folders up, as the package's own lib/FRAMEWORK/ has it); the
        // runtime's own load by name then finds the loaded one. Its companion sits in Wrapper/
        // beside it. Null when none is there: the runtime's own search applies.
        static string Preload()
        {
            string assembly = typeof(Native).Assembly.Location;
            if (string.IsNullOrEmpty(assembly)) return null;
            string here = Path.GetDirectoryName(assembly);
            var candidates = new List<string> { Path.Combine(here, FileName) };
            if (RuntimeId != null)
            {
                string native = Path.Combine("runtimes", RuntimeId, "native", FileName);
                candidates.Add(Path.Combine(here, native));
                candidates.Add(Path.Combine(here, "..", "..", native));
            }
            foreach (string candidate in candidates)
            {
                string full = Path.GetFullPath(candidate);
                if (!File.Exists(full)) continue;
                bool loaded = Windows ? LoadLibraryW(full) != IntPtr.Zero
                                      : dlopen(full, RtldNow | RtldGlobal) != IntPtr.Zero;
                // A file that does not load is left to the runtime, whose error says why.
                return loaded ? full : null;
            }
            return null;
        }

        // NuGet unpacks without Unix modes: the package's own companion gets its execute bits
        // back before it is started.
        internal static void MakePackagedCompanionRunnable()
        {
            if (Windows || LoadedFrom == null) return;
            string native = Path.GetDirectoryName(LoadedFrom);
            if (Path.GetFileName(Path.GetDirectoryName(Path.GetDirectoryName(native))) != "runtimes")
                return;
            string companion = Path.Combine(native, "Wrapper", "Velsig_WPF_Wrapper.exe");
            if (File.Exists(companion)) chmod(companion, 0x1ED);  // 0755
        }

        [DllImport("libc", SetLastError = true)]
        static extern int chmod(string path, int mode);

        const int RtldNow = 2, RtldGlobal = 0x100;

        [DllImport("libdl.so.2")]
        static extern IntPtr dlopen(string file, int mode);

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibraryW(string file);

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
        internal static extern int VLQX7310_SetCompanionFolder(
            [MarshalAs(UnmanagedType.LPWStr)] string folder);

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
