"""The 0.x names (a Library object whose calls return codes, the RC_, PAD_ and TRACE_
constants), kept working over Session until 1.2; each warns once, naming its replacement."""

import os
import queue
import threading
import warnings
from typing import Any, Callable, Dict, Optional, Set

from . import _library
from ._errors import PadType, ResultCode, TraceMode, VlqxError
from ._library import PathArg
from ._params import SignParams
from ._result import SignResult
from ._session import Session

_warned: Set[str] = set()
_warned_lock = threading.Lock()


def deprecated(old: str, new: str, stacklevel: int = 3) -> None:
    """One DeprecationWarning per old name and process, pointing at the caller's line."""
    with _warned_lock:
        if old in _warned:
            return
        _warned.add(old)
    warnings.warn(f"vlqx7310.{old} is deprecated and goes in 1.2: use {new}",
                  DeprecationWarning, stacklevel=stacklevel)


# name: (value, replacement)
CONSTANTS: Dict[str, Any] = {
    "RC_OK": (ResultCode.OK, "ResultCode.OK"),
    "RC_NOT_INITIALIZED": (ResultCode.NOT_INITIALIZED, "ResultCode.NOT_INITIALIZED"),
    "RC_ALREADY_INITIALIZED": (ResultCode.ALREADY_INITIALIZED,
                               "ResultCode.ALREADY_INITIALIZED"),
    "RC_WRAPPER_STATE": (ResultCode.WRAPPER_STATE, "ResultCode.WRAPPER_STATE"),
    "RC_BUSY": (ResultCode.BUSY, "ResultCode.BUSY"),
    "RC_NO_REPLY": (ResultCode.NO_REPLY, "ResultCode.NO_REPLY"),
    "PAD_ON_SCREEN": (PadType.ON_SCREEN, "PadType.ON_SCREEN"),
    "PAD_SIMULATED": (PadType.SIMULATED, "PadType.SIMULATED"),
    "TRACE_STDOUT": (TraceMode.STDOUT, "TraceMode.STDOUT"),
    "TRACE_OFF": (TraceMode.OFF, "TraceMode.OFF"),
    "TRACE_HANDLER": (TraceMode.HANDLER, "set_trace(function)"),
}


class Library:
    """The 0.x library object: open() and the requests return the library's codes instead of
    raising. Use load() for the library and Session for the session."""

    def __init__(self, path: Optional[PathArg] = None) -> None:
        deprecated("Library(path)", "vlqx7310.load(path) and vlqx7310.Session")
        self.native = _library.load(path)
        self.results: "queue.Queue[SignResult]" = queue.Queue()
        self.handler_errors: "queue.Queue[BaseException]" = queue.Queue()
        self._session: Optional[Session] = None

    def ready(self) -> bool:
        return self.native.is_ready()

    def wait_ready(self, timeout: float = 10.0) -> None:
        self.native.wait_ready(timeout)

    def result_text(self, code: int) -> str:
        return self.native.result_text(code)

    def set_trace(self, mode: int, handler: Optional[Callable[[str], None]] = None) -> None:
        if mode == TraceMode.HANDLER:
            if handler is None:
                raise ValueError("TRACE_HANDLER needs a handler")
            self.native.set_trace(handler)
        else:
            self.native.set_trace(mode)

    def open(self, pad_type: int = PadType.SIMULATED, logo: Optional[str] = None,
             on_result: Optional[Callable[[SignResult], None]] = None) -> int:
        deprecated("Library.open()", "Session(pad_type).open(), which raises VlqxError")
        deliver = on_result or self.results.put

        def handler(result: SignResult) -> None:
            try:
                deliver(result)
            except BaseException as error:
                self.handler_errors.put(error)

        # 0.x started the companion below the current directory.
        here = os.getcwd()
        folder = (os.path.join(here, "Wrapper")
                  if os.path.isfile(os.path.join(here, _library.COMPANION)) else None)
        session = Session(pad_type, logo=logo, companion_folder=folder, library=self.native,
                          on_result=handler)
        try:
            session.open()
        except VlqxError as error:
            return error.code
        self._session = session
        return ResultCode.OK

    def version(self) -> Optional[str]:
        return self._text(lambda s: s.version())

    def serial(self) -> Optional[str]:
        return self._text(lambda s: s.serial())

    def start_sign(self, params: SignParams) -> int:
        return self._code(lambda s: s.start_sign(params))

    def set_logo(self, path: str) -> int:
        return self._code(lambda s: s.set_logo(path))

    def abort(self) -> int:
        return self._code(lambda s: s.abort())

    def close(self) -> int:
        session, self._session = self._session, None
        if session is None:
            return ResultCode.NOT_INITIALIZED
        return self._code(lambda s: s.close(), session)

    def check(self, code: int) -> int:
        if code != ResultCode.OK:
            raise VlqxError(code, self.result_text(code))
        return code

    def _code(self, call: Callable[[Session], None], session: Optional[Session] = None) -> int:
        session = session or self._session
        if session is None:
            return ResultCode.NOT_INITIALIZED
        try:
            call(session)
        except VlqxError as error:
            return error.code
        return ResultCode.OK

    def _text(self, call: Callable[[Session], str]) -> Optional[str]:
        if self._session is None:
            return None
        try:
            return call(self._session)
        except VlqxError:
            return None
