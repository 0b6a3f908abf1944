// HostProcessTest.cs: what a host process sees of the binding from outside, each host a child
// process run where Wrapper/ holds the product's companion:
//   host-process-test MCS OLDHOST.cs   the cases below; exit code 0 only when each held
//   host-process-test quiet|traced F   a child: signs once into F with default settings
//                                      (quiet) or with the trace source on to stderr (traced)
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;
using Vlqx7310;
using static Check;

static class HostProcessTest
{
    sealed class Run
    {
        public int Code;
        public string Out, Err;
    }

    static string Quoted(string path)
    {
        return "\"" + path + "\"";
    }

    static Run Start(string program, string arguments)
    {
        var info = new ProcessStartInfo(program, arguments)
        {
            UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
        };
        using (Process p = Process.Start(info))
        {
            var err = p.StandardError.ReadToEndAsync();
            string output = p.StandardOutput.ReadToEnd();
            p.WaitForExit();
            return new Run { Code = p.ExitCode, Out = output, Err = err.Result };
        }
    }

    static int Child(string mode, string folder)
    {
        if (mode == "traced")
        {
            VlqxLibrary.TraceSource.Switch.Level = SourceLevels.Verbose;
            VlqxLibrary.TraceSource.Listeners.Add(new ConsoleTraceListener(true));
        }
        Directory.CreateDirectory(folder);
        using (VlqxSession session = VlqxSession.Open(PadType.Simulated))
        {
            var options = new SignOptions { OutputFolder = folder };
            return session.SignAsync(options).Result.Signed ? 0 : 1;
        }
    }

    static int Main(string[] args)
    {
        if (args.Length == 2 && (args[0] == "quiet" || args[0] == "traced"))
            return Child(args[0], args[1]);
        string mcs = args[0], oldHost = args[1];
        string self = typeof(HostProcessTest).Assembly.Location;
        string here = Path.GetDirectoryName(self);
        string scratch =
            Path.Combine(Path.GetTempPath(), "dotnet-host-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(scratch);

        Case("with default settings nothing reaches stdout, the unload's lines included", () =>
        {
            Run run = Start("mono", Quoted(self) + " quiet " + Quoted(Path.Combine(scratch, "q")));
            Expect(run.Code == 0, "a signature: " + run.Err);
            Expect(run.Out == "", "no stdout, not: " + run.Out);
        });

        Case("the trace source has the lines once the host switches it on", () =>
        {
            Run run = Start("mono", Quoted(self) + " traced " + Quoted(Path.Combine(scratch, "t")));
            Expect(run.Code == 0, "a signature: " + run.Err);
            Expect(run.Out == "", "no stdout, not: " + run.Out);
            Expect(run.Err.Contains("TRELM_Inital result=0"), "the open's line: " + run.Err);
        });

        Case("a 0.x host builds with warnings naming the replacement, signs, warns once each", () =>
        {
            string exe = Path.Combine(here, "OldHost-" + Guid.NewGuid().ToString("N") + ".exe");
            try
            {
                Run build = Start(mcs, "-nologo -r:" + Quoted(Path.Combine(here, "Vlqx7310.Net.dll")) +
                                           " -out:" + Quoted(exe) + " " + Quoted(oldHost));
                Expect(build.Code == 0, "it builds: " + build.Out + build.Err);
                string[] obsolete = (build.Out + build.Err).Split('\n')
                                        .Where(l => l.Contains("warning CS0618")).ToArray();
                Expect(obsolete.Length > 0 &&
                           obsolete.All(l => Regex.IsMatch(l, "use (VlqxSession|SignOptions)")),
                       "obsolete warnings naming the replacement: " + build.Out);

                Run run = Start("mono", Quoted(exe) + " " + Quoted(Path.Combine(scratch, "o")));
                string[] lines =
                    run.Out.Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries);
                Expect(run.Code == 0, "a signature: " + run.Out + run.Err);
                Expect(lines.Contains("result 0") && lines.Contains("image: PNG") &&
                           lines.Contains("close 0 13"),
                       "the 0.x results: " + run.Out);
                string[] warned = lines.Where(l => l.StartsWith("deprecation: ")).ToArray();
                foreach (string member in new[] { "SetTrace", "WaitReady", "Open", "Check",
                                                  "Version", "Serial", "StartSign", "Close" })
                {
                    string prefix = "deprecation: Vlqx7310.Signature." + member + " ";
                    string[] mine = warned.Where(l => l.StartsWith(prefix)).ToArray();
                    Expect(mine.Length == 1 && mine[0].Contains(": use "),
                           "one warning with its replacement for " + member + ": " + run.Out);
                }
            }
            finally
            {
                File.Delete(exe);
            }
        });

        try
        {
            Directory.Delete(scratch, true);
        }
        catch (IOException)
        {
        }
        Console.WriteLine(Failures == 0 ? "dotnet test: success" : "dotnet test: failure");
        return Failures == 0 ? 0 : 1;
    }
}
