// SignOptions.cs: what a signing is asked to do, checked as it is set.
using System;

namespace Vlqx7310
{
    /// <summary>What a signing is asked to do. Each setter refuses a value the library or the
    /// companion cannot take, so a mistake shows where it is made.</summary>
    public sealed class SignOptions
    {
        // Text fields hold one NUL after the text.
        internal const int FolderChars = 260, PromptChars = 128, PenFileChars = 256;
        const int MaxSide = 4096, MaxInkWidth = 100;

        string outputFolder;
        string prompt = "Please sign";
        string penSamplesFile = "";
        int width = 400, height = 200, inkWidth = 3;

        /// <summary>An existing folder that receives the files; required. A relative folder is
        /// taken from the host's current directory, which the companion shares.</summary>
        public string OutputFolder
        {
            get { return outputFolder; }
            set { outputFolder = Text(value, FolderChars, "OutputFolder"); }
        }

        /// <summary>Shown to the signer.</summary>
        public string Prompt
        {
            get { return prompt; }
            set { prompt = Text(value, PromptChars, "Prompt"); }
        }

        /// <summary>Image width in pixels, 1 to 4096.</summary>
        public int Width
        {
            get { return width; }
            set { width = Range(value, 1, MaxSide, "Width"); }
        }

        /// <summary>Image height in pixels, 1 to 4096.</summary>
        public int Height
        {
            get { return height; }
            set { height = Range(value, 1, MaxSide, "Height"); }
        }

        /// <summary>0xAARRGGBB.</summary>
        public uint InkColor { get; set; } = 0xFF1A2B8C;

        /// <summary>Stroke width in pixels at full pressure, 1 to 100.</summary>
        public int InkWidth
        {
            get { return inkWidth; }
            set { inkWidth = Range(value, 1, MaxInkWidth, "InkWidth"); }
        }

        /// <summary>Simulated pad: a file of pen samples to sign with; empty: built-in
        /// samples.</summary>
        public string PenSamplesFile
        {
            get { return penSamplesFile; }
            set { penSamplesFile = Text(value, PenFileChars, "PenSamplesFile"); }
        }

        string document = "", signWith = "", sealTo = "";

        /// <summary>The document the signature is bound to: its SHA-256 goes into the result's
        /// manifest. Empty: none.</summary>
        public string Document
        {
            get { return document; }
            set { document = Text(value, FolderChars, "Document"); }
        }

        /// <summary>A minisign secret key file (minisign -G -W) that signs the manifest; needs
        /// Document. Empty: none.</summary>
        public string SignWith
        {
            get { return signWith; }
            set { signWith = Text(value, FolderChars, "SignWith"); }
        }

        /// <summary>An age recipients file (age1... lines): the pen data are sealed to them and
        /// never written or handed over in the clear. Empty: none.</summary>
        public string SealTo
        {
            get { return sealTo; }
            set { sealTo = Text(value, FolderChars, "SealTo"); }
        }

        int dpi;

        /// <summary>The signature as SVG as well (SessionId.svg, "svg:"; sealed with
        /// SealTo).</summary>
        public bool Svg { get; set; }

        /// <summary>The pen data as an ISO/IEC 19794-7 record as well (SessionId.iso19794-7,
        /// "iso:").</summary>
        public bool IsoRecord { get; set; }

        /// <summary>Every channel of every sample (SessionId.pen2.txt, "pen2:").</summary>
        public bool Pen2 { get; set; }

        /// <summary>The pad's dots per inch for the PNG's pHYs, the SVG and the record, 1 to
        /// 100000; 0: none given.</summary>
        public int Dpi
        {
            get { return dpi; }
            set { dpi = Range(value, 0, 100000, "Dpi"); }
        }

        // VlqxSignOutputs of vlqx7310.h.
        internal uint Outputs
        {
            get { return (Svg ? 1u : 0u) | (IsoRecord ? 2u : 0u) | (Pen2 ? 4u : 0u); }
        }

        /// <summary>A time-stamping authority, http://host[:port]/path, that stamps the
        /// manifest's signature (S.manifest.json.tsr); needs SignWith. Empty: none.</summary>
        public string TimestampUrl
        {
            get { return timestampUrl; }
            set { timestampUrl = Text(value, FolderChars, "TimestampUrl"); }
        }

        /// <summary>Who signs, signed in the manifest; needs Document. Empty: none.</summary>
        public string Signatory
        {
            get { return signatory; }
            set { signatory = Text(value, SignerChars, "Signatory"); }
        }

        /// <summary>Why, signed in the manifest; needs Document. Empty: none.</summary>
        public string Reason
        {
            get { return reason; }
            set { reason = Text(value, SignerChars, "Reason"); }
        }

        /// <summary>Where, signed in the manifest; needs Document. Empty: none.</summary>
        public string Location
        {
            get { return location; }
            set { location = Text(value, SignerChars, "Location"); }
        }

        internal const int SignerChars = 128;
        string timestampUrl = "", signatory = "", reason = "", location = "";

        int[] rule;
        int timeoutSeconds;
        string language = "", terms = "";

        /// <summary>The on-screen pad's signature rule: the least strokes, millimetres of inked
        /// path, millimetres of the ink's larger side and pen-down milliseconds before OK is
        /// enabled (0: unbounded). null: the pad's own.</summary>
        public int[] Rule
        {
            get { return rule == null ? null : (int[])rule.Clone(); }
            set
            {
                if (value != null && (value.Length != 4 || Array.Exists(value, v => v < 0)))
                    throw new ArgumentException("Rule is four numbers of 0 or more", "Rule");
                rule = value == null ? null : (int[])value.Clone();
            }
        }

        /// <summary>Seconds the signer has on the on-screen pad, which counts down the last ten
        /// and then ends as aborted; 0: no limit of the pad's own.</summary>
        public int TimeoutSeconds
        {
            get { return timeoutSeconds; }
            set { timeoutSeconds = Range(value, 0, int.MaxValue, "TimeoutSeconds"); }
        }

        /// <summary>The signer's language, a BCP 47 tag ("de", "pt-BR"); empty: the system's.
        /// </summary>
        public string Language
        {
            get { return language; }
            set { language = Text(value, LanguageChars, "Language"); }
        }

        /// <summary>What the signer agrees to, shown above the signing area; empty: none.
        /// </summary>
        public string Terms
        {
            get { return terms; }
            set { terms = Text(value, TermsChars, "Terms"); }
        }

        internal const int LanguageChars = 36, TermsChars = 4096;
        // VlqxRuleFlags of vlqx7310.h.
        internal const uint RuleGiven = 1;

        // Named without a document they would be signed nowhere: refused, not dropped.
        internal bool SignerWithoutDocument
        {
            get
            {
                return !WithOptions &&
                       timestampUrl.Length + signatory.Length + reason.Length + location.Length > 0;
            }
        }

        internal bool WithOptions
        {
            get
            {
                return document.Length + signWith.Length + sealTo.Length > 0 || Outputs != 0 ||
                       dpi != 0 || rule != null || timeoutSeconds != 0 ||
                       language.Length + terms.Length > 0;
            }
        }

        static string Text(string value, int chars, string name)
        {
            if (value == null) throw new ArgumentNullException(name);
            if (value.Length >= chars)
                throw new ArgumentException(
                    string.Format("{0} is longer than {1} characters", name, chars - 1), name);
            if (value.IndexOf('\0') >= 0)
                throw new ArgumentException(name + " holds a NUL character", name);
            return value;
        }

        static int Range(int value, int low, int high, string name)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(
                    name, value, string.Format("{0} must be {1} to {2}", name, low, high));
            return value;
        }
    }
}
