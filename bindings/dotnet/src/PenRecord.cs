// PenRecord.cs: signature time-series records (ISO/IEC 19794-7) read and written by the
// library, and the strokes they hold.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

// Results with made-up data texts are built only by the library's result handler otherwise.
[assembly: InternalsVisibleTo("PenRecordTest")]

namespace Vlqx7310
{
    /// <summary>The channels in the order of the record's channel inclusion field.</summary>
    public enum PenChannel
    {
        /// <summary>mm</summary>
        X = 0,
        /// <summary>mm</summary>
        Y = 1,
        /// <summary>mm</summary>
        Z = 2,
        /// <summary>mm/s</summary>
        VX = 3,
        /// <summary>mm/s</summary>
        VY = 4,
        /// <summary>mm/s^2</summary>
        AX = 5,
        /// <summary>mm/s^2</summary>
        AY = 6,
        /// <summary>ms</summary>
        T = 7,
        /// <summary>ms</summary>
        DT = 8,
        /// <summary>pressure, 0..1</summary>
        F = 9,
        /// <summary>pen down: 1, up: 0</summary>
        S = 10,
        /// <summary>degrees</summary>
        TX = 11,
        /// <summary>degrees</summary>
        TY = 12,
        /// <summary>degrees</summary>
        Azimuth = 13,
        /// <summary>degrees</summary>
        Elevation = 14,
        /// <summary>degrees</summary>
        Rotation = 15,
    }

    /// <summary>Why the library refused a record; any other value is passed on as it
    /// came.</summary>
    public enum PenRecordError {
        NoBuffer = 1,
        TruncatedIdentifier = 2,
        BadIdentifier = 3,
        TruncatedVersion = 4,
        BadVersion = 5,
        TruncatedChannelInclusion = 6,
        MissingXOrY = 7,
        TruncatedChannelDescription = 8,
        TruncatedReserved = 9,
        TruncatedBodyFlags = 10,
        TruncatedPointCount = 11,
        PointsPastEnd = 12,
        TruncatedExtendedDataLength = 13,
        ExtendedDataPastEnd = 14,
        TrailingBytes = 15,
        ValueOutOfRange = 16,
        TooManyPoints = 17,
        ExtendedDataTooLong = 18,
        BadScalingValue = 19,
        BadConstantChannel = 20,
        /// <summary>ResultCode.NoMemory: not enough memory for the record or its
        /// values.</summary>
        NoMemory = 34,
    }

    /// <summary>A record the library could not read or write: its reason and the library's
    /// text for it.</summary>
    public sealed class PenRecordException : Exception
    {
        internal PenRecordException(int code, string call)
            : base(string.Format(CultureInfo.InvariantCulture, "{0}: {1} ({2})", call,
                                 PenRecord.ErrorText(code), code))
        {
            Reason = (PenRecordError)code;
            Text = PenRecord.ErrorText(code);
        }

        public PenRecordError Reason { get; private set; }

        /// <summary>The library's text for the reason.</summary>
        public string Text { get; private set; }
    }

    /// <summary>A record as read: its channels (the record holds only what the pen measured),
    /// per included channel one value per sample point in the channel's unit, and the extended
    /// data as they are.</summary>
    public sealed class PenRecord
    {
        // Before any of this class's calls is compiled: see Native.Load.
        static PenRecord()
        {
            global::Vlqx7310.Native.Load();
        }

        public const int ChannelCount = 16;
        /// <summary>The record's X and Y are in mm; the companion takes image pixels at this
        /// resolution unless the host gives one.</summary>
        public const double DefaultDotsPerInch = 96;

        readonly double[][] samples;

        PenRecord(int channels, int pointCount, double[][] samples, byte[] extendedData)
        {
            Channels = channels;
            PointCount = pointCount;
            this.samples = samples;
            ExtendedData = extendedData;
        }

        /// <summary>The channel's bit in a channel mask (X is 0x8000, Rotation 0x0001).</summary>
        public static int ChannelBit(PenChannel channel)
        {
            return 0x8000 >> (int)channel;
        }

        /// <summary>The record's channels as a mask of ChannelBit.</summary>
        public int Channels { get; private set; }

        public int PointCount { get; private set; }

        /// <summary>null when the record has none.</summary>
        public byte[] ExtendedData { get; private set; }

        public bool Measured(PenChannel channel)
        {
            return (Channels & ChannelBit(channel)) != 0;
        }

        /// <summary>The channel's values, or null when the record does not include it.</summary>
        public IReadOnlyList<double> Samples(PenChannel channel)
        {
            int i = (int)channel;
            if (i < 0 || i >= ChannelCount || samples[i] == null) return null;
            return Array.AsReadOnly(samples[i]);
        }

        /// <summary>The strokes as image pixels: each a run of samples with S = 1, or when the
        /// record has no S with F &gt; 0 (all samples are one stroke when it has neither);
        /// pressure 1 where it has no F, time 0 where it has no T.</summary>
        public IReadOnlyList<IReadOnlyList<PenSample>> Strokes(
            double dotsPerInch = DefaultDotsPerInch)
        {
            if (!(dotsPerInch > 0) || double.IsInfinity(dotsPerInch))
                throw new ArgumentOutOfRangeException("dotsPerInch", dotsPerInch,
                                                      "dotsPerInch must be positive");
            double scale = dotsPerInch / 25.4;
            double[] xs = samples[(int)PenChannel.X], ys = samples[(int)PenChannel.Y];
            double[] down = samples[(int)PenChannel.S], force = samples[(int)PenChannel.F];
            double[] times = samples[(int)PenChannel.T];
            var strokes = new List<IReadOnlyList<PenSample>>();
            var current = new List<PenSample>();
            for (int n = 0; n < PointCount; ++n)
            {
                bool up = down != null ? down[n] < 0.5 : force != null && !(force[n] > 0);
                if (up)
                {
                    if (current.Count > 0) strokes.Add(current);
                    current = new List<PenSample>();
                    continue;
                }
                current.Add(new PenSample(xs[n] * scale, ys[n] * scale,
                                          force != null ? force[n] : 1.0,
                                          times != null ? (long)Math.Round(times[n]) : 0));
            }
            if (current.Count > 0) strokes.Add(current);
            return strokes;
        }

        /// <summary>The library's short English text for a reason code.</summary>
        public static string ErrorText(int code)
        {
            return Marshal.PtrToStringAnsi(PenNative.VLQX7310_PenRecordErrorText(code));
        }

        /// <summary>Reads one record of exactly these bytes; throws PenRecordException with
        /// the library's reason for one it refuses.</summary>
        public static PenRecord Read(byte[] data)
        {
            if (data == null) throw new ArgumentNullException("data");
            // Never an empty array: it may go across as null, which is a different refusal.
            byte[] buffer = data.Length > 0 ? data : new byte[1];
            IntPtr record;
            int code = PenNative.VLQX7310_PenRecordRead(buffer, (uint)data.Length, out record);
            if (code != 0) throw new PenRecordException(code, "VLQX7310_PenRecordRead");
            try
            {
                var view = (PenNative.Record)Marshal.PtrToStructure(record,
                                                                   typeof(PenNative.Record));
                int count = checked((int)view.pointCount);
                var columns = new double[ChannelCount][];
                for (int i = 0; i < ChannelCount; ++i)
                {
                    if ((view.channels & (uint)ChannelBit((PenChannel)i)) == 0) continue;
                    columns[i] = new double[count];
                    if (count > 0) Marshal.Copy(view.values[i], columns[i], 0, count);
                }
                byte[] extended = null;
                if (view.extendedData != IntPtr.Zero)
                {
                    extended = new byte[view.extendedDataSize];
                    if (extended.Length > 0)
                        Marshal.Copy(view.extendedData, extended, 0, extended.Length);
                }
                return new PenRecord((int)view.channels, count, columns, extended);
            }
            finally
            {
                PenNative.VLQX7310_PenRecordFree(record);
            }
        }

        /// <summary>A record of the given channels (X and Y among them), the same number of
        /// values in each, in the channel's unit. Throws PenRecordException with the library's
        /// reason for values it cannot hold.</summary>
        public static byte[] Write(IDictionary<PenChannel, double[]> samples)
        {
            if (samples == null) throw new ArgumentNullException("samples");
            int count = -1;
            uint mask = 0;
            var columns = new double[ChannelCount][];
            foreach (var entry in samples)
            {
                int i = (int)entry.Key;
                if (i < 0 || i >= ChannelCount)
                    throw new ArgumentException("not a pen channel: " + i, "samples");
                if (entry.Value == null)
                    throw new ArgumentNullException("samples", "no values for " + entry.Key);
                if (count >= 0 && entry.Value.Length != count)
                    throw new ArgumentException("every channel needs as many values", "samples");
                count = entry.Value.Length;
                mask |= (uint)ChannelBit(entry.Key);
                columns[i] = entry.Value;
            }
            if (count < 0) count = 0;
            var pins = new List<GCHandle>();
            var pointers = new IntPtr[ChannelCount];
            try
            {
                for (int i = 0; i < ChannelCount; ++i)
                {
                    if (columns[i] == null) continue;
                    // An empty column's address may be null, which the library takes for none.
                    var pin = GCHandle.Alloc(columns[i].Length > 0 ? columns[i] : new double[1],
                                             GCHandleType.Pinned);
                    pins.Add(pin);
                    pointers[i] = pin.AddrOfPinnedObject();
                }
                IntPtr bytes;
                uint size;
                int code = PenNative.VLQX7310_PenRecordWrite(mask, (uint)count, pointers,
                                                             out bytes, out size);
                if (code != 0) throw new PenRecordException(code, "VLQX7310_PenRecordWrite");
                try
                {
                    var written = new byte[size];
                    Marshal.Copy(bytes, written, 0, written.Length);
                    return written;
                }
                finally
                {
                    PenNative.VLQX7310_PenRecordFreeBytes(bytes);
                }
            }
            finally
            {
                foreach (var pin in pins) pin.Free();
            }
        }

        /// <summary>The "iso:" record among a result's data texts, or null when none
        /// came.</summary>
        internal static PenRecord FromData(IReadOnlyList<string> data)
        {
            foreach (string text in data)
                if (text.StartsWith("iso:", StringComparison.Ordinal))
                    return Read(Convert.FromBase64String(text.Substring(4)));
            return null;
        }
    }

    static class PenNative
    {
        // Mapped as the binding's other calls are (Vlqx7310.Net.dll.config).
        const string Library = "vlqx7310";

        [StructLayout(LayoutKind.Sequential)]
        internal struct Record
        {
            public uint channels;
            public uint pointCount;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = PenRecord.ChannelCount)]
            public IntPtr[] values;
            public IntPtr extendedData;
            public uint extendedDataSize;
        }

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        internal static extern int VLQX7310_PenRecordRead(byte[] bytes, uint size,
                                                          out IntPtr record);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        internal static extern void VLQX7310_PenRecordFree(IntPtr record);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        internal static extern int VLQX7310_PenRecordWrite(uint channels, uint pointCount,
                                                           IntPtr[] values, out IntPtr bytes,
                                                           out uint size);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        internal static extern void VLQX7310_PenRecordFreeBytes(IntPtr bytes);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall)]
        internal static extern IntPtr VLQX7310_PenRecordErrorText(int code);
    }
}
