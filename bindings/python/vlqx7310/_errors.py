"""The codes the library and its companion answer with, and the exceptions they become."""

import enum
from typing import Dict, Optional, Type, TypeVar, Union


class ResultCode(enum.IntEnum):
    """What a call answers: the library's own codes and the product companion's refusals."""

    OK = 0
    NOT_INITIALIZED = 13
    ALREADY_INITIALIZED = 20
    WRAPPER_STATE = 21
    BUSY = 22
    NO_REPLY = 23
    IN_CALLBACK = 24  # newer libraries
    BAD_ARGUMENT = 25
    TRUNCATED = 26
    OPTIONS_UNKNOWN = 27  # signing with options (document, sign_with, seal_to)
    BAD_OPTIONS = 28
    DOCUMENT_UNREADABLE = 29
    KEY_MISSING = 30
    KEY_WRONG_TYPE = 31
    KEY_WRONG_LENGTH = 32
    KEY_UNUSABLE = 33
    NO_MEMORY = 34  # the library could not get the memory a call needs
    OUTCOME_OUT_OF_RANGE = 35  # a result's code did not fit 32 bits
    NO_RESULT = 36  # no result was queued (within the wait)
    PAD_NOT_AVAILABLE = 101
    LOGO_NOT_FOUND = 102
    SIGNING_RUNNING = 103
    OPTIONS_UNUSABLE = 104


class PadType(enum.IntEnum):
    ON_SCREEN = 1
    SIMULATED = 2


class SignOutcome(enum.IntEnum):
    """How a signing ended: the result's own code, never a call's."""

    OK = 0
    CANCELLED = 1
    ABORTED = 2
    NO_INK = 3
    PAD_FAILURE = 4
    OUTPUT_FAILURE = 5
    INVALID_PARAMS = 6
    CODE_OUT_OF_RANGE = 35  # the library's: the result's code did not fit 32 bits; a failure


class TraceMode(enum.IntEnum):
    STDOUT = 0
    OFF = 1
    HANDLER = 2


# For libraries that have no text call for outcomes.
OUTCOME_TEXTS: Dict[int, str] = {
    SignOutcome.OK: "the signature was captured",
    SignOutcome.CANCELLED: "the signer cancelled",
    SignOutcome.ABORTED: "the host aborted the signing",
    SignOutcome.NO_INK: "the signer left no ink",
    SignOutcome.PAD_FAILURE: "the pad or its pen samples could not be read",
    SignOutcome.OUTPUT_FAILURE: "the output folder is not usable or a file could not be written",
    SignOutcome.INVALID_PARAMS: "the image size or ink width is out of range",
    SignOutcome.CODE_OUT_OF_RANGE: "the companion's outcome code did not fit 32 bits",
}


_Enum = TypeVar("_Enum", bound=enum.IntEnum)


def known(enum_type: Type[_Enum], value: int) -> Union[_Enum, int]:
    """The enum member for value, else the plain number: companions may add codes."""
    try:
        return enum_type(value)
    except ValueError:
        return value


class VlqxError(Exception):
    """A call that did not succeed: its code (a ResultCode where the library knows it), the
    library's text for that code, and the call that gave it."""

    def __init__(self, code: int, text: str, call: str = "", detail: str = "") -> None:
        self.code: int = known(ResultCode, code)
        self.text = text
        self.call = call
        self.detail = detail
        super().__init__(str(self))

    def __str__(self) -> str:
        name = f" ({self.code.name})" if isinstance(self.code, enum.Enum) else ""
        where = f"{self.call}: " if self.call else ""
        more = f"; {self.detail}" if self.detail else ""
        return f"{where}{int(self.code)}{name}: {self.text}{more}"


class NotOpen(VlqxError):
    """No session is open (13)."""


class AlreadyOpen(VlqxError):
    """A session is already open in this process (20)."""


class CompanionError(VlqxError):
    """21: what it means depends on the call, hence the two kinds below."""


class CompanionNotStarted(CompanionError):
    """Opening found a process of the companion's name already running, or could not start the
    companion (21)."""


class CompanionNotRunning(CompanionError):
    """No companion process is running for the open session (21)."""


class Busy(VlqxError):
    """Another call is talking to the companion, or a signing is still pending (22)."""


class NoReply(VlqxError):
    """The companion closed, went away or did not answer in time (23)."""


class PadNotAvailable(VlqxError):
    """The companion has no such pad (101), e.g. the on-screen pad without a display."""


class LogoNotFound(VlqxError):
    """The companion could not read the logo (102)."""


class SigningFailed(VlqxError):
    """A signing that ended without a signature. code is the signing's outcome (a SignOutcome),
    not a call's code."""

    def __init__(self, outcome: int, text: str, result: object = None) -> None:
        self.outcome: Union[SignOutcome, int] = known(SignOutcome, outcome)
        self.result = result
        super().__init__(outcome, text, "signing")
        self.code = self.outcome

    def __str__(self) -> str:
        name = f" ({self.outcome.name})" if isinstance(self.outcome, enum.Enum) else ""
        return f"signing outcome {int(self.outcome)}{name}: {self.text}"


_BY_CODE: Dict[int, Type[VlqxError]] = {
    ResultCode.NOT_INITIALIZED: NotOpen,
    ResultCode.ALREADY_INITIALIZED: AlreadyOpen,
    ResultCode.BUSY: Busy,
    ResultCode.NO_REPLY: NoReply,
    ResultCode.PAD_NOT_AVAILABLE: PadNotAvailable,
    ResultCode.LOGO_NOT_FOUND: LogoNotFound,
}


def error_for(code: int, text: str, call: str, detail: str = "") -> VlqxError:
    """The exception for a refused call; call is the C function's name."""
    kind: Optional[Type[VlqxError]]
    if code == ResultCode.WRAPPER_STATE:
        kind = CompanionNotStarted if call == "VLQX7310_Open" else CompanionNotRunning
    else:
        kind = _BY_CODE.get(code, VlqxError)
    return kind(code, text, call, detail)
