// SessionRefusalTest.cs: the library's refusals and the arguments checked before it sees them.
using System;
using System.Linq;
using System.Threading.Tasks;
using Vlqx7310;
using static Check;

static partial class SessionTest
{
    // What is refused, and why.
    static void RefusalCases()
    {
        Case("the library refuses and says why", () =>
        {
            using (VlqxSession session = OpenWhenFree())
            {
                var second = Throws<VlqxException>(() => VlqxSession.Open(PadType.Simulated),
                                                   "a second open");
                Expect(second.Code == ResultCode.AlreadyInitialized, "code " + second.Code);
                Expect(second.Message.Contains(VlqxLibrary.ResultText(ResultCode.AlreadyInitialized)) &&
                           second.Message.Contains("20"),
                       "the library's text and the code: " + second.Message);

                var logo = Throws<VlqxException>(() => session.SetLogo("/nonexistent/logo.png"),
                                                 "a missing logo");
                Expect(logo.Code == ResultCode.LogoNotFound, "code " + logo.Code);
                Expect(logo.Message.Contains(VlqxLibrary.ResultText(ResultCode.LogoNotFound)),
                       "the library's text: " + logo.Message);

                // The refused open took nothing from the open session.
                string folder = NewFolder();
                var options = new SignOptions { OutputFolder = folder };
                Task<SignResult> first = session.SignAsync(options);
                Throws<InvalidOperationException>(() => session.SignAsync(options),
                                                  "a second signing while one runs");
                Expect(Await(first, "the first signing").Signed, "the first signing signed");
                Expect(Await(session.SignAsync(options), "a signing after it").Signed,
                       "the session signs again");
            }
            Expect(VlqxLibrary.ResultText(ResultCode.NotInitialized) == "no session is open",
                   "the text of 13");
        });

        Case("arguments are checked before the library sees them", () =>
        {
            var options = new SignOptions();
            var rows = new[]
            {
                Tuple.Create<string, Action, Type>("width 0", () => options.Width = 0,
                                                   typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>("width 4097", () => options.Width = 4097,
                                                   typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>("height -1", () => options.Height = -1,
                                                   typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>("ink width 101", () => options.InkWidth = 101,
                                                   typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>("null folder", () => options.OutputFolder = null,
                                                   typeof(ArgumentNullException)),
                Tuple.Create<string, Action, Type>(
                    "folder of 260 characters", () => options.OutputFolder = new string('x', 260),
                    typeof(ArgumentException)),
                Tuple.Create<string, Action, Type>(
                    "prompt of 128 characters", () => options.Prompt = new string('x', 128),
                    typeof(ArgumentException)),
                Tuple.Create<string, Action, Type>(
                    "pen file with a NUL", () => options.PenSamplesFile = "a\0b",
                    typeof(ArgumentException)),
                Tuple.Create<string, Action, Type>(
                    "unknown pad type", () => VlqxSession.Open((PadType)7),
                    typeof(ArgumentOutOfRangeException)),
                Tuple.Create<string, Action, Type>(
                    "trace handler missing", () => VlqxLibrary.SetTrace(TraceMode.Handler),
                    typeof(ArgumentNullException)),
            };
            foreach (var row in rows)
            {
                try
                {
                    row.Item2();
                    throw new Exception(row.Item1 + ": nothing thrown");
                }
                catch (Exception error)
                {
                    Expect(error.GetType() == row.Item3,
                           row.Item1 + ": " + row.Item3.Name + " expected, got " + error);
                }
            }
            Expect(options.Width == 400 && options.Height == 200 && options.InkWidth == 3 &&
                       options.OutputFolder == null && options.Prompt == "Please sign",
                   "a refused value leaves the option as it was");
            Expect(new SignOptions { OutputFolder = new string('x', 259) }.OutputFolder.Length == 259,
                   "259 characters fit");

            using (VlqxSession session = OpenWhenFree())
            {
                Throws<ArgumentNullException>(() => session.SignAsync(null), "SignAsync(null)");
                Throws<ArgumentNullException>(() => session.StartSign(null), "StartSign(null)");
                Throws<ArgumentNullException>(() => session.SetLogo(null), "SetLogo(null)");
                Throws<ArgumentException>(() => session.SignAsync(new SignOptions()),
                                          "no output folder");
                // None of them started a signing.
                Expect(Await(session.SignAsync(new SignOptions { OutputFolder = NewFolder() }),
                             "a signing after them").Signed, "signed");
            }
        });

    }
}
