// PdfSign.cs: a PDF signed through the library with a signing's pen data drawn into a field and
// its evidence embedded, as vlqx-pdf sign does.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Vlqx7310
{
    /// <summary>Why the library did not sign (VlqxPdfError).</summary>
    public enum PdfError
    {
        Truncated = 1, BrokenXref = 2, Encrypted = 3, Malformed = 4, LimitExceeded = 5,
        Unsupported = 6, NoSuchPage = 7, NoSuchField = 8, FieldSigned = 9, RectOffPage = 10,
        BadRequest = 11, FileError = 12, Key = 13, SignatureFailed = 14, PenData = 15,
        ManifestMismatch = 16, NoMemory = 34
    }

    /// <summary>A PDF the library did not sign: its code and the library's text for it.
    /// Nothing was written.</summary>
    public sealed class PdfSignException : Exception
    {
        internal PdfSignException(int code, string text) : base(text + " (" + code + ")")
        {
            Code = (PdfError)code;
            Text = text;
        }

        public PdfError Code { get; private set; }
        public string Text { get; private set; }
    }

    /// <summary>What <see cref="Pdf.Sign"/> signs: Input into Output (never the same file),
    /// the pen data (a result's pen text or ISO record) drawn into the empty signature field
    /// Field or into a new one on Page at X, Y, Width, Height (points from the page's lower
    /// left corner); Manifest (of Input) and Evidence embedded.</summary>
    public sealed class PdfSignRequest
    {
        public string Input, Output, Certificate, Key, Pen, Field, Reason, Location, Name,
            Manifest;
        /// <summary>A time-stamping authority (http://) whose token over the signature value is
        /// carried with it; null: none.</summary>
        public string TimestampUrl;
        public uint Page = 1;
        public double X, Y, Width, Height;
        public double InkWidth;  // points at full pressure; 0: 2
        public long SigningTime; // seconds since 1970; 0: now
        public uint InkColor;    // AARRGGBB; 0: dark blue
        public bool TextLines;   // the name, date and reason below the ink
        public IList<string> Evidence = new List<string>();
    }

    public static class Pdf
    {
        // Before any of this class's calls is compiled: see Native.Load.
        static Pdf()
        {
            global::Vlqx7310.Native.Load();
        }

        /// <summary>Signs as the request says; throws PdfSignException naming why it did
        /// not.</summary>
        public static void Sign(PdfSignRequest request)
        {
            if (request == null) throw new ArgumentNullException("request");
            var owned = new List<IntPtr>();
            Func<string, IntPtr> text = s =>
            {
                if (s == null) return IntPtr.Zero;
                IntPtr p = Marshal.StringToHGlobalUni(s);
                owned.Add(p);
                return p;
            };
            var r = new Native.Request();
            r.size = (uint)Marshal.SizeOf(typeof(Native.Request));
            r.page = request.Page;
            r.x = request.X;
            r.y = request.Y;
            r.width = request.Width;
            r.height = request.Height;
            r.inkWidth = request.InkWidth;
            r.signingTime = request.SigningTime;
            r.inkColor = request.InkColor;
            r.flags = request.TextLines ? 1u : 0u;
            IntPtr files = IntPtr.Zero;
            try
            {
                r.input = text(request.Input);
                r.output = text(request.Output);
                r.certificateFile = text(request.Certificate);
                r.keyFile = text(request.Key);
                r.penFile = text(request.Pen);
                r.field = text(request.Field);
                r.reason = text(request.Reason);
                r.location = text(request.Location);
                r.name = text(request.Name);
                r.manifestFile = text(request.Manifest);
                int count = request.Evidence == null ? 0 : request.Evidence.Count;
                files = Marshal.AllocHGlobal(IntPtr.Size * Math.Max(1, count));
                for (int i = 0; i < count; ++i)
                    Marshal.WriteIntPtr(files, i * IntPtr.Size, text(request.Evidence[i]));
                r.evidenceFiles = files;
                r.evidenceCount = (uint)count;
                r.timestampUrl = text(request.TimestampUrl);
                int code = Native.VLQX7310_PdfSign(ref r);
                if (code != 0) throw new PdfSignException(code, ErrorText(code));
            }
            finally
            {
                foreach (IntPtr p in owned) Marshal.FreeHGlobal(p);
                if (files != IntPtr.Zero) Marshal.FreeHGlobal(files);
            }
        }

        /// <summary>The library's short English text for a PDF signing error code.</summary>
        public static string ErrorText(int code)
        {
            return Marshal.PtrToStringAnsi(Native.VLQX7310_PdfErrorText(code));
        }

        static class Native
        {
            const string Library = "vlqx7310";

            // VlqxPdfSignRequest: its size first, fields only ever appended.
            [StructLayout(LayoutKind.Sequential)]
            internal struct Request
            {
                public uint size, page;
                public double x, y, width, height, inkWidth;
                public long signingTime;
                public uint inkColor, flags;
                public IntPtr input, output, certificateFile, keyFile, penFile, field, reason,
                    location, name, manifestFile, evidenceFiles;
                public uint evidenceCount;
                public IntPtr timestampUrl;
            }

            [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
            internal static extern int VLQX7310_PdfSign(ref Request request);

            [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
            internal static extern IntPtr VLQX7310_PdfErrorText(int code);
        }
    }
}
