// PenRecordTest.cs: signature time-series records through the library under Mono: written and
// read back, refused with the library's reason, laid out by hand, and a result's "iso:" entry
// as its strokes. No session. Exit code 0 only when every case held.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Vlqx7310;
using static Check;

static class PenRecordTest
{
    static void Near(double got, double want, double delta, string what)
    {
        if (!(Math.Abs(got - want) <= delta))
            throw new Exception(string.Format("not so: {0}: {1} for {2}", what, got, want));
    }

    static PenRecordException Refused(Action call, string what)
    {
        try
        {
            call();
        }
        catch (PenRecordException error)
        {
            return error;
        }
        throw new Exception(what + ": PenRecordException expected");
    }

    // Values on each channel's grid as the library writes it, so that they come back exactly
    // (within float rounding): 0.025 mm, 0.1 mm/s, 1 mm/s^2, 1 ms, 1/65535 pressure, 0.01 degree.
    static readonly Dictionary<PenChannel, double[]> Grid = new Dictionary<PenChannel, double[]>
    {
        { PenChannel.X, new[] { 0.0, 12.5, -3.025, 819.175 } },
        { PenChannel.Y, new[] { 1.0, -7.75, 40.0, 0.025 } },
        { PenChannel.Z, new[] { 0.0, 2.5, 1638.375, 0.05 } },
        { PenChannel.VX, new[] { 0.0, -12.3, 3276.7, 0.1 } },
        { PenChannel.VY, new[] { 5.5, 0.0, -3276.8, 1.0 } },
        { PenChannel.AX, new[] { 0.0, -32768.0, 32767.0, 3.0 } },
        { PenChannel.AY, new[] { 1.0, 2.0, -3.0, 4.0 } },
        { PenChannel.T, new[] { 0.0, 8.0, 16.0, 65535.0 } },
        { PenChannel.DT, new[] { 0.0, 8.0, 8.0, 9.0 } },
        { PenChannel.F, new[] { 0.0, 1.0, 32768 / 65535.0, 1 / 65535.0 } },
        { PenChannel.S, new[] { 1.0, 1.0, 0.0, 1.0 } },
        { PenChannel.TX, new[] { 0.0, -45.5, 327.67, 0.01 } },
        { PenChannel.TY, new[] { -327.68, 10.0, 0.0, 1.25 } },
        { PenChannel.Azimuth, new[] { 0.0, 359.99, 655.35, 90.0 } },
        { PenChannel.Elevation, new[] { 90.0, 45.25, 0.0, 0.01 } },
        { PenChannel.Rotation, new[] { 0.0, 180.0, 12.34, 359.0 } },
    };

    static PenChannel[] Set(params PenChannel[] channels) { return channels; }

    static void RoundTrip()
    {
        var all = Enumerable.Range(0, PenRecord.ChannelCount).Select(i => (PenChannel)i).ToArray();
        var cases = new[]
        {
            Tuple.Create("X and Y only", Set(PenChannel.X, PenChannel.Y), 4),
            Tuple.Create("the companion's",
                         Set(PenChannel.X, PenChannel.Y, PenChannel.T, PenChannel.S), 4),
            Tuple.Create("with pressure and tilt",
                         Set(PenChannel.X, PenChannel.Y, PenChannel.T, PenChannel.F,
                             PenChannel.S, PenChannel.TX, PenChannel.TY, PenChannel.Rotation), 4),
            Tuple.Create("every channel", all, 4),
            Tuple.Create("no points", Set(PenChannel.X, PenChannel.Y, PenChannel.F), 0),
        };
        foreach (var c in cases)
        {
            Case("written and read back: " + c.Item1, () =>
            {
                var samples = new Dictionary<PenChannel, double[]>();
                // Given out of order: the record's own order is the inclusion field's.
                foreach (var channel in c.Item2.Reverse())
                    samples[channel] = Grid[channel].Take(c.Item3).ToArray();
                PenRecord record = PenRecord.Read(PenRecord.Write(samples));
                int mask = 0;
                foreach (var channel in c.Item2) mask |= PenRecord.ChannelBit(channel);
                Expect(record.Channels == mask, "channels " + record.Channels.ToString("X4"));
                Expect(record.PointCount == c.Item3, "point count " + record.PointCount);
                Expect(record.ExtendedData == null, "no extended data");
                foreach (var channel in all)
                {
                    bool included = c.Item2.Contains(channel);
                    Expect(record.Measured(channel) == included, "measured " + channel);
                    Expect((record.Samples(channel) != null) == included, "samples " + channel);
                    if (!included) continue;
                    Expect(record.Samples(channel).Count == c.Item3, "count of " + channel);
                    for (int n = 0; n < c.Item3; ++n)
                        Near(record.Samples(channel)[n], Grid[channel][n], 1e-6,
                             channel + "[" + n + "]");
                }
            });
        }
    }

    static void WriteRefusals()
    {
        var cases = new[]
        {
            Tuple.Create("no Y",
                         new Dictionary<PenChannel, double[]> { { PenChannel.X, new[] { 1.0 } } },
                         PenRecordError.MissingXOrY),
            Tuple.Create("X past its range", new Dictionary<PenChannel, double[]>
                { { PenChannel.X, new[] { 820.0 } }, { PenChannel.Y, new[] { 0.0 } } },
                PenRecordError.ValueOutOfRange),
            Tuple.Create("pressure not finite", new Dictionary<PenChannel, double[]>
                { { PenChannel.X, new[] { 0.0 } }, { PenChannel.Y, new[] { 0.0 } },
                  { PenChannel.F, new[] { double.NaN } } },
                PenRecordError.ValueOutOfRange),
        };
        foreach (var c in cases)
        {
            Case("not written: " + c.Item1, () =>
            {
                var error = Refused(() => PenRecord.Write(c.Item2), c.Item1);
                Expect(error.Reason == c.Item3, "reason " + error.Reason);
                Expect(error.Text == PenRecord.ErrorText((int)c.Item3), "text " + error.Text);
            });
        }
        Case("columns of different lengths are refused before the library", () =>
        {
            try
            {
                PenRecord.Write(new Dictionary<PenChannel, double[]>
                    { { PenChannel.X, new[] { 1.0, 2.0 } }, { PenChannel.Y, new[] { 1.0 } } });
            }
            catch (ArgumentException)
            {
                return;
            }
            throw new Exception("ArgumentException expected");
        });
    }

    static byte[] Cat(params byte[][] parts)
    {
        return parts.SelectMany(p => p).ToArray();
    }

    static void Malformed()
    {
        byte[] good = PenRecord.Write(new Dictionary<PenChannel, double[]>
        {
            { PenChannel.X, new[] { 1.0, 2.0 } }, { PenChannel.Y, new[] { 3.0, 4.0 } },
            { PenChannel.S, new[] { 1.0, 0.0 } },
        });
        var cases = new[]
        {
            Tuple.Create("empty", new byte[0], PenRecordError.TruncatedIdentifier),
            Tuple.Create("cut in the identifier", good.Take(3).ToArray(),
                         PenRecordError.TruncatedIdentifier),
            Tuple.Create("cut in the version", good.Take(6).ToArray(),
                         PenRecordError.TruncatedVersion),
            Tuple.Create("cut in the points", good.Take(good.Length - 1).ToArray(),
                         PenRecordError.PointsPastEnd),
            Tuple.Create("wrong identifier",
                         Cat(new byte[] { 0x53, 0x44, 0x4A, 0 }, good.Skip(4).ToArray()),
                         PenRecordError.BadIdentifier),
            Tuple.Create("wrong version",
                         Cat(good.Take(4).ToArray(), new byte[] { 0x20, 0x32, 0x30, 0 },
                             good.Skip(8).ToArray()),
                         PenRecordError.BadVersion),
            Tuple.Create("a byte after its end", Cat(good, new byte[1]),
                         PenRecordError.TrailingBytes),
        };
        foreach (var c in cases)
        {
            Case("refused: " + c.Item1, () =>
            {
                var error = Refused(() => PenRecord.Read(c.Item2), c.Item1);
                string text = PenRecord.ErrorText((int)c.Item3);
                Expect(error.Reason == c.Item3, "reason " + error.Reason);
                Expect(text.Length > 0 && error.Text == text, "text " + error.Text);
                Expect(error.Message.Contains(text), "message " + error.Message);
            });
        }
    }

    static byte[] BigEndian(int value, int width)
    {
        var bytes = new byte[width];
        for (int i = 0; i < width; ++i) bytes[i] = (byte)(value >> (8 * (width - 1 - i)));
        return bytes;
    }

    // X, Y, T, F, S with a description of each kind, three points and extended data.
    static byte[] HandMade()
    {
        var record = new List<byte>();
        record.AddRange(new byte[] { 0x53, 0x44, 0x49, 0, 0x20, 0x31, 0x30, 0 });
        record.AddRange(BigEndian(0x8000 | 0x4000 | 0x0100 | 0x0040 | 0x0020, 2));
        record.Add(0x80); record.AddRange(BigEndian(26 << 11, 2));  // X: 2^(26-16) per metre
        record.Add(0x00);                                           // Y: raw values
        record.Add(0x80); record.AddRange(BigEndian((25 << 11) | 1952, 2)); // T: 1000 per s
        record.Add(0x20); record.AddRange(BigEndian(1000, 2));            // F: maximum 1000
        record.Add(0x00);                                                 // S
        record.Add(0x00);
        record.Add(0x80);
        record.AddRange(BigEndian(3, 3));
        foreach (var p in new[] { new[] { 512, -3, 0, 500, 1 }, new[] { -1024, 7, 8, 1000, 1 },
                                  new[] { 0, 0, 16, 0, 0 } })
        {
            // X and Y in offset binary: 0x8000 is 0.
            for (int i = 0; i < 4; ++i) record.AddRange(BigEndian(i < 2 ? p[i] + 0x8000 : p[i], 2));
            record.Add((byte)p[4]);
        }
        record.AddRange(BigEndian(2, 2));
        record.AddRange(new byte[] { 0xAB, 0xCD });
        return record.ToArray();
    }

    static void HandMadeRecord()
    {
        Case("a record laid out by hand reads by its own descriptions", () =>
        {
            PenRecord record = PenRecord.Read(HandMade());
            Expect(record.Channels == 0xC160, "channels " + record.Channels.ToString("X4"));
            var want = new Dictionary<PenChannel, double[]>
            {
                { PenChannel.X, new[] { 500.0, -1000.0, 0.0 } },
                { PenChannel.Y, new[] { -3.0, 7.0, 0.0 } },
                { PenChannel.T, new[] { 0.0, 8.0, 16.0 } },
                { PenChannel.F, new[] { 0.5, 1.0, 0.0 } },
                { PenChannel.S, new[] { 1.0, 1.0, 0.0 } },
            };
            foreach (var entry in want)
                Expect(record.Samples(entry.Key).SequenceEqual(entry.Value), entry.Key + " " +
                       string.Join(" ", record.Samples(entry.Key)));
            Expect(record.Samples(PenChannel.Z) == null, "no Z");
            Expect(record.ExtendedData.SequenceEqual(new byte[] { 0xAB, 0xCD }), "extended data");
        });
        Case("its strokes are the runs with the pen down", () =>
        {
            PenRecord record = PenRecord.Read(HandMade());
            // 25.4 dpi: one pixel per mm.
            var strokes = record.Strokes(25.4);
            Expect(strokes.Count == 1 && strokes[0].SequenceEqual(new[]
                   { new PenSample(500, -3, 0.5, 0), new PenSample(-1000, 7, 1.0, 8) }),
                   "strokes " + string.Join(" | ", strokes.Select(s => string.Join(", ", s))));
            Expect(record.Strokes(50.8)[0][0].Equals(new PenSample(1000, -6, 0.5, 0)), "at 50.8");
            try
            {
                record.Strokes(0);
            }
            catch (ArgumentOutOfRangeException)
            {
                return;
            }
            throw new Exception("no resolution accepted");
        });
        Case("without S the pen is down where F > 0", () =>
        {
            var written = PenRecord.Write(new Dictionary<PenChannel, double[]>
            {
                { PenChannel.X, new[] { 1.0, 2.0, 3.0, 4.0 } },
                { PenChannel.Y, new[] { 1.0, 1.0, 1.0, 1.0 } },
                { PenChannel.F, new[] { 0.5, 0.0, 0.25, 1.0 } },
            });
            var strokes = PenRecord.Read(written).Strokes(25.4);
            Expect(strokes.Count == 2 && strokes[0].Count == 1 && strokes[1].Count == 2,
                   "strokes " + string.Join(" | ", strokes.Select(s => string.Join(", ", s))));
        });
    }

    static SignResult ResultOf(params string[] data)
    {
        return new SignResult(0, Guid.NewGuid(), new string[0], data);
    }

    static void Results()
    {
        // 96 px to the inch: 25.4 mm, on the 0.025 mm grid.
        byte[] written = PenRecord.Write(new Dictionary<PenChannel, double[]>
        {
            { PenChannel.X, new[] { 25.4, 50.8, 50.8, 76.2 } },
            { PenChannel.Y, new[] { 0.0, 76.2, 76.2, 25.4 } },
            { PenChannel.T, new[] { 0.0, 5.0, 5.0, 9.0 } },
            { PenChannel.S, new[] { 1.0, 1.0, 0.0, 1.0 } },
        });
        string iso = "iso:" + Convert.ToBase64String(written);
        string pen = "pen:100 100 0.5 0\n";
        foreach (var data in
                 new[] { new[] { pen, iso }, new[] { iso, pen }, new[] { "png:", iso } })
        {
            string kinds = string.Join(",", data.Select(d => d.Substring(0, 4)));
            Case("a result's iso: entry gives its strokes: " + kinds, () =>
            {
                var strokes = ResultOf(data).PenStrokes;
                Expect(strokes.Count == 2 && strokes[0].Count == 2 && strokes[1].Count == 1,
                       "stroke lengths");
                var want = new[]
                    { new[] { 96.0, 0, 0 }, new[] { 192.0, 288, 5 }, new[] { 288.0, 96, 9 } };
                var got = strokes.SelectMany(s => s).ToArray();
                for (int n = 0; n < want.Length; ++n)
                {
                    Near(got[n].X, want[n][0], 1e-6, "x" + n);
                    Near(got[n].Y, want[n][1], 1e-6, "y" + n);
                    Expect(got[n].Pressure == 1.0 && got[n].TimeMs == (long)want[n][2],
                           "sample " + got[n]);
                }
                Expect(ResultOf(data).PenRecord.Measured(PenChannel.T), "the record is there");
            });
        }
        Case("without an iso: entry the pen text is read", () =>
        {
            var result = ResultOf("pen:1 2 0.5 0\n\n3 4 1 8\n");
            Expect(result.PenRecord == null, "no record");
            var strokes = result.PenStrokes;
            Expect(strokes.Count == 2 && strokes[0][0].Equals(new PenSample(1, 2, 0.5, 0)) &&
                   strokes[1][0].Equals(new PenSample(3, 4, 1, 8)), "pen text strokes");
            Expect(ResultOf("png:").PenStrokes == null, "nothing without either");
        });
        Case("a broken iso: entry throws rather than falling back", () =>
        {
            var result = ResultOf("pen:1 2 0.5 0\n",
                                  "iso:" + Convert.ToBase64String(new byte[] { 0x53 }));
            var error = Refused(() => { var unused = result.PenStrokes; }, "broken entry");
            Expect(error.Reason == PenRecordError.TruncatedIdentifier, "reason " + error.Reason);
        });
    }

    static int Main()
    {
        Label = "dotnet pen test";
        RoundTrip();
        WriteRefusals();
        Malformed();
        HandMadeRecord();
        Results();
        Console.WriteLine(Failures == 0 ? "dotnet pen test: all passed"
                                        : "dotnet pen test: " + Failures + " failed");
        return Failures == 0 ? 0 : 1;
    }
}
