// CodesTest.cs: ResultCode against the header: codes-test vlqx7310.h. Every RC_ code the
// header declares is a ResultCode of the same value and name; exit code 0 when all are.
using System;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;
using Vlqx7310;

static class CodesTest
{
    static int Main(string[] args)
    {
        string header = File.ReadAllText(args[0]);
        var declared = Regex.Matches(header, @"\bRC_([A-Z_]+) = (\d+)")
                           .Cast<Match>()
                           .Select(m => new { C = m.Groups[1].Value,
                                              Value = int.Parse(m.Groups[2].Value) })
                           .Distinct()
                           .ToList();
        int failures = 0;
        if (declared.Count == 0)
        {
            Console.WriteLine("dotnet test: FAIL no RC_ codes found in " + args[0]);
            return 1;
        }
        foreach (var code in declared)
        {
            // RC_NOT_INITIALIZED: NotInitialized.
            string name = string.Concat(code.C.Split('_').Select(
                w => w.Substring(0, 1) + w.Substring(1).ToLower(CultureInfo.InvariantCulture)));
            ResultCode member;
            bool held = Enum.TryParse(name, out member) && (int)member == code.Value;
            if (!held) ++failures;
            Console.WriteLine("dotnet test: {0} RC_{1} = {2} as ResultCode.{3}",
                              held ? "ok  " : "FAIL", code.C, code.Value, name);
        }
        Console.WriteLine(failures == 0 ? "dotnet test: success" : "dotnet test: failure");
        return failures == 0 ? 0 : 1;
    }
}
