"""A signing session over the loaded library: opening and closing, requests, and signings
whose results come back as return values, awaitables or callbacks."""

import asyncio
import atexit
import ctypes
import os
import queue
import threading
import traceback
import uuid
from types import TracebackType
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Type, Union

from . import _library
from ._abi import text_arg
from ._errors import (AlreadyOpen, CompanionNotRunning, NotOpen, PadType, ResultCode,
                      VlqxError, error_for)
from ._library import BUNDLE_DIR, COMPANION, NativeLibrary, PathArg
from ._params import SignFields, SignParams, _path
from ._session_args import _companion_folder, _open_detail, _options_detail, _params_of

if TYPE_CHECKING:
    from typing_extensions import Unpack
from ._result import SignResult

# How long a given-up signing waits for its aborted result, so that the next one can start
# (the companion answers the abort first and sends the result right after).
_ABORTED_RESULT_WAIT = 5.0


_Item = Union[SignResult, BaseException]
_Waiter = Callable[[_Item], None]


def _settle(future: "asyncio.Future[SignResult]", item: _Item, arrived: asyncio.Event) -> None:
    arrived.set()
    if future.done():
        return
    if isinstance(item, BaseException):
        future.set_exception(item)
    else:
        future.set_result(item)


class Session:
    """A signing session with the companion on the pad of pad_type (no default: a simulated
    signature must never be taken for a real one): opened by open() or `with`, closed by
    close() or at the end of the `with` block, exceptions included. A process has one session
    open at a time. Results arrive on the library's message thread. Each goes to the sign() or
    sign_async() that waits for it, else to on_result(result) on that thread (where no Session
    method may be called), else into results for wait_result()."""

    def __init__(self, pad_type: Union[PadType, int], *,
                 logo: Optional[PathArg] = None, companion_folder: Optional[PathArg] = None,
                 library: Union[NativeLibrary, PathArg, None] = None,
                 on_result: Optional[Callable[[SignResult], None]] = None,
                 ready_timeout: float = 10.0) -> None:
        if not isinstance(pad_type, int) or isinstance(pad_type, bool):
            raise TypeError(f"pad_type must be a PadType, not {type(pad_type).__name__}")
        if pad_type not in set(PadType):
            raise ValueError(f"pad_type must be one of "
                             f"{', '.join(f'{p.value} ({p.name})' for p in PadType)}, "
                             f"not {pad_type}")
        if on_result is not None and not callable(on_result):
            raise TypeError(f"on_result must be callable, not {type(on_result).__name__}")
        if not isinstance(ready_timeout, (int, float)) or isinstance(ready_timeout, bool):
            raise TypeError("ready_timeout must be a number of seconds")
        self.pad_type = PadType(pad_type)
        self._logo = None if logo is None else _path(logo, "logo")
        self._companion_folder = (None if companion_folder is None
                                  else _companion_folder(_path(companion_folder,
                                                               "companion_folder")))
        self._library = (library if isinstance(library, NativeLibrary)
                         else _library.load(library))
        self._on_result = on_result
        self._ready_timeout = float(ready_timeout)
        self.results: "queue.Queue[SignResult]" = queue.Queue()
        self._waiter: Optional[_Waiter] = None
        # Guards _waiter; never held across a library call, since the message thread takes it.
        self._state_lock = threading.Lock()
        self._open = False

    def __repr__(self) -> str:
        return f"Session(pad_type={self.pad_type!r}, open={self._open})"

    @property
    def library(self) -> NativeLibrary:
        return self._library

    @property
    def is_open(self) -> bool:
        return self._open

    # -- opening and closing ------------------------------------------------------------------

    def open(self) -> "Session":
        """Starts the companion; raises AlreadyOpen, CompanionNotStarted, ..."""
        lib = self._library
        self._check_thread()
        with lib.call_lock:
            active = lib.active
            if self._open or active is not None:
                why = "this Session" if self._open or active is self else "another Session"
                raise AlreadyOpen(ResultCode.ALREADY_INITIALIZED,
                                  lib.result_text(ResultCode.ALREADY_INITIALIZED),
                                  "VLQX7310_Open", f"{why} of this process is open")
            # Right after loading, the library's window may not be up yet (22).
            lib.wait_ready(self._ready_timeout)
            folder = self._companion_folder
            if folder is None and lib.bundled and os.path.isfile(
                    os.path.join(BUNDLE_DIR, COMPANION)):
                folder = os.path.dirname(os.path.join(BUNDLE_DIR, COMPANION))
            lib.active = self
            lib.sink = self._deliver
            try:
                code = lib.open(int(self.pad_type), self._logo, folder)
            except BaseException:
                lib.active, lib.sink = None, None
                raise
            if code != ResultCode.OK:
                lib.active, lib.sink = None, None
                raise error_for(code, lib.result_text(code), "VLQX7310_Open",
                                _open_detail(code, folder))
            self._open = True
        return self

    def close(self) -> None:
        """Closes the session; no result is delivered afterwards. Closing a closed session
        does nothing."""
        lib = self._library
        self._check_thread()
        with lib.call_lock:
            if not self._open:
                return
            code = int(lib.uninitial())
            self._closed()
        if code not in (ResultCode.OK, ResultCode.NOT_INITIALIZED):
            raise error_for(code, lib.result_text(code), "VLQX7310_UnInitial")

    def __enter__(self) -> "Session":
        return self.open()

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        try:
            self.close()
        except VlqxError as error:
            if exc is None:
                raise
            # The block's own exception says more; keep this one beside it.
            add_note = getattr(exc, "add_note", None)
            if add_note is not None:
                add_note(f"closing the session failed too: {error}")

    # -- requests -----------------------------------------------------------------------------

    def version(self) -> str:
        """The pad's version text."""
        return self._text("version", "VLQX7310_GetVersion")

    def serial(self) -> str:
        """The pad's serial text."""
        return self._text("serial", "VLQX7310_GetSerial")

    def set_logo(self, path: PathArg) -> None:
        """Shows the image file at path as the signing window's logo."""
        logo = _path(path, "path")
        self._request("VLQX7310_SetLogoImage", self._library.set_logo, text_arg(logo))

    def abort(self) -> None:
        """Asks the companion to end the running signing; its result (ABORTED) still comes."""
        self._request("VLQX7310_Abort", self._library.abort)

    def start_sign(self, params: Optional[SignParams] = None, /,
                   **fields: "Unpack[SignFields]") -> None:
        """Starts a signing from a SignParams or its fields; the result comes later (see
        wait_result). Raises Busy while a signing is pending."""
        sign_params = _params_of(params, fields)
        block = sign_params.block()
        options = sign_params.options()
        if options is None:
            self._request("VLQX7310_StartSign", self._library.start_sign, block)
            return
        if self._library.start_sign_with is None:
            raise OSError(f"{self._library.path} cannot sign with options: it has no "
                          "VLQX7310_StartSignWith")
        self._request("VLQX7310_StartSignWith", self._library.start_sign_with,
                      ctypes.byref(block), ctypes.byref(options),
                      detail=lambda code: _options_detail(code, sign_params))

    def wait_result(self, timeout: Optional[float] = None) -> SignResult:
        """The next result that no sign() or sign_async() took; TimeoutError after timeout s."""
        self._check_thread()
        try:
            return self.results.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"no signing result within {timeout} s") from None

    def sign(self, params: Optional[SignParams] = None, /, *, timeout: Optional[float] = None,
             **fields: "Unpack[SignFields]") -> SignResult:
        """Signs once and returns the result, whatever its outcome (see raise_for_outcome).
        After timeout seconds it aborts the signing and raises TimeoutError."""
        sign_params = _params_of(params, fields)
        done = threading.Event()
        box: List[_Item] = []

        def deliver(item: _Item) -> None:
            box.append(item)
            done.set()

        self._start_delivering_to(deliver, sign_params)
        try:
            if not done.wait(timeout):
                raise TimeoutError(f"no signing result within {timeout} s; the signing was "
                                   f"aborted")
        except BaseException:
            if self._abandon(deliver):
                done.wait(_ABORTED_RESULT_WAIT)
            raise
        item = box[0]
        if isinstance(item, BaseException):
            raise item
        return item

    async def sign_async(self, params: Optional[SignParams] = None, /,
                         **fields: "Unpack[SignFields]") -> SignResult:
        """As sign(), awaited: the message thread hands the result to the running loop.
        Cancelling the await (asyncio.wait_for's timeout too) aborts the signing."""
        sign_params = _params_of(params, fields)
        loop = asyncio.get_running_loop()
        future: "asyncio.Future[SignResult]" = loop.create_future()
        arrived = asyncio.Event()

        def deliver(item: _Item) -> None:
            try:
                loop.call_soon_threadsafe(_settle, future, item, arrived)
            except RuntimeError:  # the loop has closed: nobody awaits this any more
                pass

        self._start_delivering_to(deliver, sign_params)
        try:
            return await future
        except asyncio.CancelledError:
            if self._abandon(deliver):
                try:
                    await asyncio.wait_for(arrived.wait(), _ABORTED_RESULT_WAIT)
                except asyncio.TimeoutError:
                    pass
            raise

    # -- inside -------------------------------------------------------------------------------

    def _check_thread(self) -> None:
        if self._library.in_handler():
            raise RuntimeError("a Session method was called from on_result: it runs on the "
                               "library's message thread, the only one that can record the "
                               "companion's answer; hand the result to another thread")

    def _require_open(self, call: str) -> None:
        if not self._open:
            raise NotOpen(ResultCode.NOT_INITIALIZED,
                          self._library.result_text(ResultCode.NOT_INITIALIZED), call,
                          "this Session is not open")

    def _request(self, call: str, function: Callable[..., int], *args: Any,
                 detail: Callable[[int], str] = lambda code: "") -> None:
        lib = self._library
        self._check_thread()
        with lib.call_lock:
            self._require_open(call)
            code = int(function(*args))
            if code == ResultCode.NOT_INITIALIZED:  # the library closed it: the companion left
                self._closed()
        if code != ResultCode.OK:
            raise error_for(code, lib.result_text(code), call, detail(code))

    def _text(self, which: str, call: str) -> str:
        lib = self._library
        self._check_thread()
        with lib.call_lock:
            self._require_open(call)
            code, text = lib.read_text(which)
            if code == ResultCode.NOT_INITIALIZED:
                self._closed()
        if text is not None:
            return text
        if code == -1:
            raise CompanionNotRunning(ResultCode.WRAPPER_STATE,
                                      lib.result_text(ResultCode.WRAPPER_STATE), call,
                                      "the call was refused: the companion is gone")
        raise error_for(code, lib.result_text(code), call)

    def _closed(self) -> None:
        lib = self._library
        self._open = False
        if lib.active is self:
            lib.active, lib.sink = None, None
        with self._state_lock:
            waiter, self._waiter = self._waiter, None
        if waiter is not None:
            waiter(NotOpen(ResultCode.NOT_INITIALIZED,
                           lib.result_text(ResultCode.NOT_INITIALIZED), "signing",
                           "the session closed before the signing ended"))

    def _start_delivering_to(self, deliver: _Waiter,
                             sign_params: SignParams) -> None:
        """Starts a signing whose one result goes to deliver; nothing is left armed when the
        start fails."""
        self._arm(deliver)
        try:
            self.start_sign(sign_params)
        except BaseException:
            self._disarm(deliver)
            raise

    def _arm(self, waiter: _Waiter) -> None:
        with self._state_lock:
            self._waiter = waiter

    def _disarm(self, waiter: _Waiter) -> None:
        with self._state_lock:
            if self._waiter is waiter:
                self._waiter = None

    def _abandon(self, waiter: _Waiter) -> bool:
        """Aborts a signing nobody waits for; its result still goes to waiter, which drops
        it. True when the companion took the abort, so that result is on its way."""
        try:
            self.abort()
        except VlqxError:
            return False  # it ended by itself, or the session is gone: nothing left to stop
        return True

    def _deliver(self, code: int, guid: bytes, files: List[str], data: List[str]) -> None:
        result = SignResult(code, uuid.UUID(bytes_le=guid), files, data,
                            self._library.outcome_text(code))
        with self._state_lock:
            waiter, self._waiter = self._waiter, None
        if waiter is not None:
            waiter(result)
        elif self._on_result is not None:
            try:
                self._on_result(result)
            except Exception:
                traceback.print_exc()
        else:
            self.results.put(result)


@atexit.register
def _close_at_exit() -> None:
    for lib in list(_library._loaded.values()):
        session = lib.active
        if isinstance(session, Session):
            try:
                session.close()
            except VlqxError:
                pass
