// Evidence.cs: a signed result checked and its sealed pen data opened through the library, as
// the vlqx-evidence tool does.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Vlqx7310
{
    /// <summary>One check of <see cref="Evidence.Verify"/>: "public key", "signature",
    /// "manifest", "document" or "entry NAME", whether it held, and what was found.</summary>
    public sealed class EvidenceCheck
    {
        internal EvidenceCheck(string name, bool held, string detail)
        {
            Name = name;
            Held = held;
            Detail = detail;
        }

        public string Name { get; private set; }
        public bool Held { get; private set; }
        public string Detail { get; private set; }
        public override string ToString() { return (Held ? "ok " : "FAILED ") + Name + ": " + Detail; }
    }

    /// <summary>An envelope that could not be opened; Code is the evidence module's (1 to
    /// 16).</summary>
    public sealed class EvidenceException : Exception
    {
        internal EvidenceException(int code, string message) : base(message) { Code = code; }
        public int Code { get; private set; }
    }

    public static class Evidence
    {
        // Before any of this class's calls is compiled: see Native.Load.
        static Evidence()
        {
            global::Vlqx7310.Native.Load();
        }

        /// <summary>Every check of a signed result, in the order they ran: the manifest's
        /// minisign signature, the document's digest, each entry's file in filesFolder (null:
        /// beside the manifest). The result holds when every check held.</summary>
        public static IReadOnlyList<EvidenceCheck> Verify(string document, string manifest,
                                                          string signature, string publicKey,
                                                          string filesFolder = null)
        {
            if (document == null) throw new ArgumentNullException("document");
            if (manifest == null) throw new ArgumentNullException("manifest");
            if (signature == null) throw new ArgumentNullException("signature");
            if (publicKey == null) throw new ArgumentNullException("publicKey");
            var checks = new List<EvidenceCheck>();
            Native.Check collect = (context, name, held, detail) =>
                checks.Add(new EvidenceCheck(Utf8(name), held != 0, Utf8(detail)));
            int code = Native.VLQX7310_EvidenceVerify(document, manifest, signature, publicKey,
                                                      filesFolder, collect, IntPtr.Zero);
            GC.KeepAlive(collect);
            if (code != 0 && code != 1)
                throw new ArgumentException("a path could not be handed to the library");
            return checks;
        }

        /// <summary>The content of a sealed envelope (age), opened with an identity
        /// file.</summary>
        public static byte[] Open(string identityFile, string envelope)
        {
            if (identityFile == null) throw new ArgumentNullException("identityFile");
            if (envelope == null) throw new ArgumentNullException("envelope");
            IntPtr bytes;
            uint size;
            int code = Native.VLQX7310_EvidenceOpen(identityFile, envelope, out bytes, out size);
            if (code != 0)
                throw new EvidenceException(code, "the envelope " + envelope +
                                                      " could not be opened with " + identityFile +
                                                      " (" + code + ")");
            try
            {
                var content = new byte[size];
                Marshal.Copy(bytes, content, 0, (int)size);
                return content;
            }
            finally
            {
                Native.VLQX7310_EvidenceFree(bytes, size);
            }
        }

        static string Utf8(IntPtr text)
        {
            if (text == IntPtr.Zero) return "";
            int n = 0;
            while (Marshal.ReadByte(text, n) != 0) ++n;
            var bytes = new byte[n];
            Marshal.Copy(text, bytes, 0, n);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }

        static class Native
        {
            const string Library = "vlqx7310";

            [UnmanagedFunctionPointer(CallingConvention.StdCall)]
            internal delegate void Check(IntPtr context, IntPtr name, int held, IntPtr detail);

            [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
            internal static extern int VLQX7310_EvidenceVerify(
                [MarshalAs(UnmanagedType.LPWStr)] string document,
                [MarshalAs(UnmanagedType.LPWStr)] string manifest,
                [MarshalAs(UnmanagedType.LPWStr)] string signature,
                [MarshalAs(UnmanagedType.LPWStr)] string publicKey,
                [MarshalAs(UnmanagedType.LPWStr)] string filesFolder, Check check, IntPtr context);

            [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
            internal static extern int VLQX7310_EvidenceOpen(
                [MarshalAs(UnmanagedType.LPWStr)] string identityFile,
                [MarshalAs(UnmanagedType.LPWStr)] string envelope, out IntPtr bytes, out uint size);

            [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
            internal static extern void VLQX7310_EvidenceFree(IntPtr bytes, uint size);
        }
    }
}
