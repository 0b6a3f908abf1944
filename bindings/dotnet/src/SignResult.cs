// SignResult.cs: one signing's result and the pen samples it holds.
using System;
using System.Collections.Generic;
using System.Globalization;

namespace Vlqx7310
{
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

        /// <summary>The PNG of the "png:" text, else of the result's PNG file (the companion
        /// leaves the text out when the image is too large for its message); null when there is
        /// neither.</summary>
        public byte[] ImagePng
        {
            get
            {
                foreach (string text in Data)
                    if (text.StartsWith("png:", StringComparison.Ordinal))
                        return Convert.FromBase64String(text.Substring(4));
                string name = Session.ToString() + ".png";
                foreach (string file in Files)
                    if (System.IO.Path.GetFileName(file) == name && System.IO.File.Exists(file))
                        return System.IO.File.ReadAllBytes(file);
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
}
