// Codes.cs: what the library's calls return, and the exception a refusal becomes.
using System;
using System.Globalization;
using System.Reflection;

// Raised with the library's version (docs/api-policy.md).
[assembly: AssemblyVersion("1.0.0.0")]

namespace Vlqx7310
{
    /// <summary>What a call of the library returned: the library's own codes, and the codes
    /// the product's companion answers requests with. Any other value is passed on as it came
    /// from the companion.</summary>
    public enum ResultCode
    {
        Ok = 0,
        NotInitialized = 13,
        AlreadyInitialized = 20,
        /// <summary>The companion is running (on open) or is not (on any other call).</summary>
        WrapperState = 21,
        Busy = 22,
        NoReply = 23,
        /// <summary>Called from the library's message thread, inside a result or trace
        /// handler.</summary>
        InCallback = 24,
        /// <summary>A null pointer or a size the call cannot use.</summary>
        BadArgument = 25,
        /// <summary>The text did not fit: its start is in the buffer.</summary>
        Truncated = 26,
        PadNotAvailable = 101,
        LogoNotFound = 102,
        SigningRunning = 103,
        /// <summary>Signing with options (Document, SignWith, SealTo): the companion does not
        /// take them, the options or the document are unusable, or a key file is missing, of
        /// the wrong kind or length, or otherwise unusable (the companion's own: 104).</summary>
        OptionsUnknown = 27,
        BadOptions = 28,
        DocumentUnreadable = 29,
        KeyMissing = 30,
        KeyWrongType = 31,
        KeyWrongLength = 32,
        KeyUnusable = 33,
        /// <summary>The library could not get the memory the call needs.</summary>
        NoMemory = 34,
        /// <summary>A result's code did not fit 32 bits (as SignOutcome.CodeOutOfRange).</summary>
        OutcomeOutOfRange = 35,
        /// <summary>No result was queued (within the wait).</summary>
        NoResult = 36,
        OptionsUnusable = 104,
    }

    /// <summary>How a signing ended, as the product's companion reports it; any other value is
    /// passed on as it came.</summary>
    public enum SignOutcome
    {
        Signed = 0,
        CancelledBySigner = 1,
        Aborted = 2,
        NoInk = 3,
        PadFailure = 4,
        OutputFailure = 5,
        InvalidParameters = 6,
        /// <summary>The library's: the result's code did not fit 32 bits, so the outcome is
        /// unknown; a failure.</summary>
        CodeOutOfRange = 35,
    }

    public enum PadType { OnScreen = 1, Simulated = 2 }

    public enum TraceMode { StandardOutput = 0, Off = 1, Handler = 2 }

    /// <summary>A call the library refused, with its code and the library's text for
    /// it.</summary>
    public class VlqxException : Exception
    {
        public VlqxException(ResultCode code) : this(code, null)
        {
        }

        /// <summary>With what the binding knows of the cause, e.g. the companion's path that was
        /// tried; null: nothing.</summary>
        public VlqxException(ResultCode code, string detail)
            : base(string.Format(CultureInfo.InvariantCulture, "{0} ({1}){2}",
                                 VlqxLibrary.ResultText(code), (int)code,
                                 string.IsNullOrEmpty(detail) ? "" : ": " + detail))
        {
            Code = code;
        }

        public ResultCode Code { get; private set; }
    }
}
