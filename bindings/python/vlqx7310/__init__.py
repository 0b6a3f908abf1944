"""Signature capture with the VLQX7310 library.

    with vlqx7310.Session(vlqx7310.PadType.SIMULATED) as session:
        result = session.sign(output_folder="signatures")

The library starts its companion signing process, which owns the pad, and hands each signing's
result back on its own message thread; Session turns that into return values, awaitables and
exceptions (VlqxError and its kinds, each with the code and the library's text for it).
"""

from typing import Any, Callable, Union

from ._errors import (AlreadyOpen, Busy, CompanionError, CompanionNotRunning,
                      CompanionNotStarted, LogoNotFound, NoReply, NotOpen, PadNotAvailable,
                      PadType, ResultCode, SigningFailed, SignOutcome, TraceMode, VlqxError)
from . import _library
from ._library import LIBRARY_ENV, LIBRARY_NAME, NativeLibrary, load, log_trace
from ._compat import Library
from ._params import PenSample, SignParams, parse_pen_samples
from ._result import SignResult
from ._session import Session
from ._evidence import EvidenceCheck, EvidenceError, open_envelope, verify_evidence
from ._pdf import PdfReason, PdfSignError, pdf_error_text, sign_pdf
from ._pen import (Channel, PenRecord, PenRecordError, PenRecordReason, channel_bit,
                   pen_record_error_text, read_pen_record, write_pen_record)

__all__ = [
    "Channel", "PenRecord", "PenRecordError", "PenRecordReason", "channel_bit",
    "pen_record_error_text", "read_pen_record", "write_pen_record",
    "EvidenceCheck", "EvidenceError", "open_envelope", "verify_evidence",
    "PdfReason", "PdfSignError", "pdf_error_text", "sign_pdf",
    "AlreadyOpen", "Busy", "CompanionError", "CompanionNotRunning", "CompanionNotStarted",
    "LIBRARY_ENV", "LIBRARY_NAME", "Library", "LogoNotFound", "NativeLibrary", "NoReply",
    "NotOpen", "PadNotAvailable", "PadType", "PenSample", "ResultCode", "Session",
    "SignOutcome", "SignParams", "SignResult", "SigningFailed", "TraceMode", "VlqxError",
    "load", "log_trace", "outcome_text", "parse_pen_samples", "result_text", "set_trace",
]

__version__ = "1.0.0"


def result_text(code: int) -> str:
    """The library's short English text for a call's result code."""
    return load().result_text(code)


def outcome_text(outcome: int) -> str:
    """A short English text for a signing's outcome code."""
    return load().outcome_text(outcome)


def set_trace(target: Union[TraceMode, int, Callable[[str], None]]) -> None:
    """The library's trace lines to a function of one text (log_trace, the default: the
    "vlqx7310" logger at DEBUG), called on whichever thread writes the line; or to standard
    output (TraceMode.STDOUT) or nowhere (TraceMode.OFF)."""
    _library.set_trace(target)


def __getattr__(name: str) -> Any:
    from . import _compat
    if name in _compat.CONSTANTS:
        value, replacement = _compat.CONSTANTS[name]
        _compat.deprecated(name, replacement)
        return value
    raise AttributeError(f"module 'vlqx7310' has no attribute {name!r}")

