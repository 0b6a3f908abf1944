// The test programs' one way to run a case and to state what must hold.
using System;

static class Check
{
    /// <summary>What each line starts with, so a run's lines say which program wrote them.</summary>
    public static string Label = "dotnet test";
    public static int Failures;

    public static void Case(string name, Action body)
    {
        try
        {
            body();
            Console.WriteLine(Label + ": ok   " + name);
        }
        catch (Exception error)
        {
            ++Failures;
            Console.WriteLine(Label + ": FAIL " + name + ": " + error);
        }
    }

    public static void Expect(bool ok, string what)
    {
        if (!ok) throw new Exception("not so: " + what);
    }
}
