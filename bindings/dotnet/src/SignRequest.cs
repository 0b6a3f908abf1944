// SignRequest.cs: a signing's options as the C interface's parameter block and options record.
using System;
using System.Runtime.InteropServices;

namespace Vlqx7310
{
    static class SignRequest
    {
        internal static int Start(SignOptions options, Native.SignParamBlock block)
        {
            if (options.SignerWithoutDocument)
                throw new ArgumentException("TimestampUrl, Signatory, Reason and Location need a Document");
            if (!options.WithOptions) return Native.VLQX7310_StartSign(block);
            var record = new Native.SignOptionsRecord
            {
                size = (uint)Marshal.SizeOf(typeof(Native.SignOptionsRecord)),
                digestAlgorithm = "",
                digest = new byte[64],
                documentFile = Full(options.Document),
                signingKeyFile = Full(options.SignWith),
                recipientsFile = Full(options.SealTo),
                outputs = options.Outputs,
                resolutionDpi = (uint)options.Dpi,
                timestampUrl = options.TimestampUrl,
                signatory = options.Signatory,
                reason = options.Reason,
                location = options.Location,
                timeoutSeconds = (uint)options.TimeoutSeconds,
                language = options.Language,
                documentText = options.Terms,
            };
            int[] rule = options.Rule;
            if (rule != null)
            {
                record.ruleFlags = SignOptions.RuleGiven;
                record.minStrokes = (uint)rule[0];
                record.minPathMm = (uint)rule[1];
                record.minExtentMm = (uint)rule[2];
                record.minDurationMs = (uint)rule[3];
            }
            return Native.VLQX7310_StartSignWith(ref block, ref record);
        }

        // The companion runs in its own current directory.
        static string Full(string path)
        {
            return path.Length == 0 ? "" : System.IO.Path.GetFullPath(path);
        }

        internal static Native.SignParamBlock Block(SignOptions options)
        {
            if (options == null) throw new ArgumentNullException("options");
            if (string.IsNullOrEmpty(options.OutputFolder))
                throw new ArgumentException("OutputFolder is not set", "options");
            return new Native.SignParamBlock
            {
                outputFolder = options.OutputFolder,
                prompt = options.Prompt,
                width = options.Width,
                height = options.Height,
                inkColor = options.InkColor,
                inkWidth = options.InkWidth,
                penSamplesFile = options.PenSamplesFile,
            };
        }
    }
}
