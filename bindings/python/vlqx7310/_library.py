"""Finding and loading the native library, and its C interface as ctypes calls it."""

import atexit
import ctypes
import logging
import os
import threading
import time
import traceback
from typing import Any, Callable, Dict, List, Optional, Tuple, TypeVar, Union

from ._abi import (CALLBACK, WINDOWS, Char, CharPtr, ResultHandler, SignOptions, SignParamBlock,
                   TraceHandler, text_arg, text_of)
from ._errors import OUTCOME_TEXTS, TraceMode

LIBRARY_NAME = "VLQX7310.dll" if WINDOWS else "libvlqx7310.so.1"
LIBRARY_ENV = "VLQX7310_LIBRARY"
# The wheel's copies: the library, and Wrapper/ with the companion below the same folder.
BUNDLE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_native")
COMPANION_NAME = "Velsig_WPF_Wrapper.exe"
COMPANION = os.path.join("Wrapper", COMPANION_NAME)

PathArg = Union[str, "os.PathLike[str]"]
TraceTarget = Union[TraceMode, int, Callable[[str], None]]
# code, the session's GUID in its 16 bytes, the file texts, the data texts
ResultSink = Callable[[int, bytes, List[str], List[str]], None]

LOGGER = logging.getLogger("vlqx7310")
# A package writes nothing a host did not ask for; the host's logging configuration decides.
LOGGER.addHandler(logging.NullHandler())


def log_trace(line: str) -> None:
    """The default trace target: each line to the "vlqx7310" logger at DEBUG."""
    LOGGER.debug("%s", line)


# Every version or serial text fits: at most 129 units and the NUL.
_TEXT_UNITS = 130

# The fallback for libraries without a companion-folder call changes the process's current
# directory while the companion starts.
_cwd_lock = threading.Lock()


class NativeLibrary:
    """The loaded native library. A process holds one: the library keeps one session for its
    process, so every Session shares it. Get it with load()."""

    def __init__(self, path: str, bundled: bool) -> None:
        self.path = path
        self.bundled = bundled
        self._pid = os.getpid()
        try:
            self._dll = ctypes.CDLL(path)
        except OSError as error:
            raise OSError(f"cannot load the VLQX7310 library {path}: {error}; " + _HOW_TO_FIND) \
                from error
        self.call_lock = threading.Lock()
        self.sink: Optional[ResultSink] = None
        self.active: Any = None  # the open Session, if any
        self._local = threading.local()
        self._trace_target: Optional[Callable[[str], None]] = log_trace
        # Apart from call_lock: a trace handler may set the trace while a call is running.
        self._trace_lock = threading.RLock()
        dll = self._dll

        def cdecl(name: str, restype: Any, *argtypes: Any) -> Any:
            function = getattr(dll, name)
            function.restype, function.argtypes = restype, list(argtypes)
            return function

        def winapi(name: str, restype: Any, *argtypes: Any) -> Any:
            return CALLBACK(restype, *argtypes)((name, dll))

        def optional(name: str, restype: Any, *argtypes: Any) -> Any:
            try:
                return winapi(name, restype, *argtypes)
            except AttributeError:
                return None

        try:
            self.ready = cdecl("VLQX7310_Ready", ctypes.c_bool)
            self.get_serial = cdecl("VLQX7310_GetSerial", CharPtr)
            self.get_version = cdecl("VLQX7310_GetVersion", CharPtr)
            self.start_sign = cdecl("VLQX7310_StartSign", ctypes.c_int32, SignParamBlock)
            self.set_logo = cdecl("VLQX7310_SetLogoImage", ctypes.c_int32, CharPtr)
            self.abort = cdecl("VLQX7310_Abort", ctypes.c_int32)
            self.uninitial = cdecl("VLQX7310_UnInitial", ctypes.c_int32)
            self.free_text = cdecl("VLQX7310_FreeText", None, CharPtr)
            self._open = winapi("VLQX7310_Open", ctypes.c_int32, ctypes.c_int32, CharPtr,
                                ResultHandler, ctypes.c_void_p)
            self._result_text = winapi("VLQX7310_ResultText", CharPtr, ctypes.c_int32)
            self._set_trace = winapi("VLQX7310_SetTrace", ctypes.c_int32, ctypes.c_int32,
                                     TraceHandler, ctypes.c_void_p)
        except AttributeError as error:
            raise OSError(f"{path} is not the VLQX7310 library: {error}") from error
        # Calls that newer libraries have.
        self._outcome_text = optional("VLQX7310_OutcomeText", CharPtr, ctypes.c_int32)
        self.start_sign_with = optional("VLQX7310_StartSignWith", ctypes.c_int32,
                                        ctypes.POINTER(SignParamBlock),
                                        ctypes.POINTER(SignOptions))
        self._set_companion_folder = optional("VLQX7310_SetCompanionFolder", ctypes.c_int32,
                                              CharPtr)
        self._read_version = optional("VLQX7310_ReadVersion", ctypes.c_int32, CharPtr,
                                      ctypes.c_int32)
        self._read_serial = optional("VLQX7310_ReadSerial", ctypes.c_int32, CharPtr,
                                     ctypes.c_int32)
        # One handler of each kind for the library's life: the library may still call a
        # handler for a moment after it was replaced, so none is ever released.
        self._result_handler = ResultHandler(self._on_result)
        self._trace_handler = TraceHandler(self._on_trace)
        # The library's own default is standard output, which is the host's.
        self._set_trace(int(TraceMode.HANDLER), self._trace_handler, None)

    # -- what needs no companion ------------------------------------------------------------

    def is_ready(self) -> bool:
        """True when the library's message window exists and is active."""
        return bool(self.ready())

    def wait_ready(self, timeout: float = 10.0) -> None:
        """Waits for the library's window, which comes up on its own thread after loading."""
        if os.getpid() != self._pid:
            return  # a forked child's library has no window, and its open answers 22 at once
        deadline = time.monotonic() + timeout
        while not self.ready():
            if time.monotonic() > deadline:
                raise TimeoutError(f"the library's window did not come up within {timeout} s")
            time.sleep(0.005)

    def result_text(self, code: int) -> str:
        """The library's short English text for a call's result code."""
        return text_of(self._result_text(_int32(code, "code")))

    def outcome_text(self, outcome: int) -> str:
        """A short English text for a signing's outcome code."""
        outcome = _int32(outcome, "outcome")
        if self._outcome_text is not None:
            return text_of(self._outcome_text(outcome))
        return OUTCOME_TEXTS.get(outcome, f"the companion's signing outcome {outcome}")

    def set_trace(self, target: TraceTarget) -> None:
        """Trace lines to a function of one text argument (log_trace, the "vlqx7310" logger,
        by default), called on whichever thread writes the line, which must return promptly
        and call nothing of the library; or to standard output (TraceMode.STDOUT) or nowhere
        (TraceMode.OFF)."""
        mode = trace_mode(target)
        with self._trace_lock:
            if mode == TraceMode.HANDLER:
                self._trace_target = target  # type: ignore[assignment]
            if self._set_trace(mode, self._trace_handler, None) != 1:
                raise ValueError(f"unknown trace mode {mode}")
            if mode != TraceMode.HANDLER:
                self._trace_target = None

    # -- for the session ----------------------------------------------------------------------

    def in_handler(self) -> bool:
        """True on the message thread while it delivers a result."""
        return bool(getattr(self._local, "in_handler", False))

    @property
    def names_companion_folder(self) -> bool:
        """Whether the library takes the companion's folder from the host."""
        return self._set_companion_folder is not None

    def open(self, pad_type: int, logo: Optional[str], companion_folder: Optional[str]) -> int:
        """VLQX7310_Open with the companion started from companion_folder (the folder that holds
        it), else where the library looks by itself."""
        if self._set_companion_folder is not None:
            # Null puts the library's own rule back after an earlier session named a folder.
            code = int(self._set_companion_folder(text_arg(companion_folder)))
            if code != 0:
                return code
            return int(self._open(pad_type, text_arg(logo), self._result_handler, None))
        if companion_folder is None:
            return int(self._open(pad_type, text_arg(logo), self._result_handler, None))
        # The library starts Wrapper/ below the current directory, and only while it opens;
        # every path it is given is absolute by now.
        if os.path.basename(companion_folder) != "Wrapper":
            raise OSError(f"{self.path} starts only a companion in a folder named Wrapper, not "
                          f"in {companion_folder}: it has no VLQX7310_SetCompanionFolder")
        with _cwd_lock:
            previous = os.getcwd()
            os.chdir(os.path.dirname(companion_folder))
            try:
                return int(self._open(pad_type, text_arg(logo), self._result_handler, None))
            finally:
                os.chdir(previous)

    def read_text(self, which: str) -> Tuple[int, Optional[str]]:
        """The pad's "version" or "serial" text with the call's code; the code is -1 and the
        text None for a refusal that a library without the buffer calls does not tell apart."""
        read = self._read_version if which == "version" else self._read_serial
        if read is not None:
            buffer = (Char * _TEXT_UNITS)()
            code = int(read(buffer, _TEXT_UNITS))
            return code, text_of(buffer) if code == 0 else None
        pointer = (self.get_version if which == "version" else self.get_serial)()
        if not pointer:
            return -1, None
        try:
            return 0, text_of(pointer)
        finally:
            self.free_text(pointer)

    def _on_result(self, _context: Any, code: int, session: Any, files: Any, file_count: int,
                   data: Any, data_count: int) -> None:
        sink = self.sink
        if sink is None:
            return
        self._local.in_handler = True
        try:
            sink(code, bytes(session.contents),
                 [text_of(files[i]) for i in range(file_count)],
                 [text_of(data[i]) for i in range(data_count)])
        except BaseException:  # never unwind into the library
            traceback.print_exc()
        finally:
            self._local.in_handler = False

    def _on_trace(self, _context: Any, line: bytes) -> None:
        target = self._trace_target
        if target is None:
            return
        try:
            target(line.decode("utf-8", "replace"))
        except BaseException:  # never unwind into the library
            traceback.print_exc()


def trace_mode(target: TraceTarget) -> int:
    """The C interface's mode for a set_trace target; TypeError or ValueError for neither."""
    if callable(target):
        return int(TraceMode.HANDLER)
    if isinstance(target, int) and not isinstance(target, bool):
        if target == TraceMode.HANDLER:
            raise ValueError("TraceMode.HANDLER: pass the handler function itself")
        return target
    raise TypeError(f"set_trace takes a TraceMode or a function, not {type(target).__name__}")


_HOW_TO_FIND = (f"install the vlqx7310 wheel (it carries the library), set {LIBRARY_ENV} to the "
                f"library's file, or pass its path")


def _int32(value: object, name: str) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not -2**31 <= value < 2**31:
        raise ValueError(f"{name} {value} is outside the signed 32-bit range")
    return value


def _locate(path: Optional[PathArg]) -> Tuple[str, bool]:
    """Where to load the library from, and whether that is the wheel's copy."""
    if path is not None:
        if not isinstance(path, (str, os.PathLike)):
            raise TypeError(f"the library's path must be a str or a path, not "
                            f"{type(path).__name__}")
        return os.fspath(path), False
    from_env = os.environ.get(LIBRARY_ENV)
    if from_env:
        return from_env, False
    bundled = os.path.join(BUNDLE_DIR, LIBRARY_NAME)
    if os.path.isfile(bundled):
        return bundled, True
    return LIBRARY_NAME, False


_loaded: Dict[str, NativeLibrary] = {}
_load_lock = threading.Lock()
# A trace target set before any library was loaded: the one loaded next takes it.
_pending_trace: Optional[TraceTarget] = None


def set_trace(target: TraceTarget) -> None:
    """The process's library's trace target; before a library is loaded, kept for it, so that
    the trace can be set before Session(library=...) names which library."""
    global _pending_trace
    with _load_lock:
        if not _loaded:
            if trace_mode(target) not in set(TraceMode):
                raise ValueError(f"unknown trace mode {target}")
            _pending_trace = target
            return
        library = next(iter(_loaded.values()))
    library.set_trace(target)


@atexit.register
def _quiet_at_exit() -> None:
    # The library writes trace lines while it unloads, after the interpreter is gone: a Python
    # handler called then would crash the process, and standard output is the host's.
    for library in _loaded.values():
        with library._trace_lock:
            if library._trace_target is not None:
                library._set_trace(int(TraceMode.OFF), library._trace_handler, None)
                library._trace_target = None


def load(path: Optional[PathArg] = None) -> NativeLibrary:
    """The process's library: loaded on the first call from path, else the file that
    VLQX7310_LIBRARY names, else the copy inside this package, else the system's
    libvlqx7310.so.1 (VLQX7310.dll on Windows). Later calls without a path return it."""
    global _pending_trace
    with _load_lock:
        if path is None and _loaded:
            return next(iter(_loaded.values()))
        where, bundled = _locate(path)
        key = os.path.realpath(where) if os.path.dirname(where) else where
        library = _loaded.get(key)
        if library is None:
            if _loaded:
                other = next(iter(_loaded.values()))
                raise ValueError(f"the VLQX7310 library is already loaded from {other.path}; "
                                 f"a process uses one copy")
            library = NativeLibrary(where, bundled)
            _loaded[key] = library
            if _pending_trace is not None:
                library.set_trace(_pending_trace)
                _pending_trace = None
        return library


_T = TypeVar("_T")
_call_tables: Dict[Tuple[int, Any], Any] = {}


def calls_of(make: Callable[[NativeLibrary], _T]) -> _T:
    """The table of calls that make builds over the process's library, built once per library."""
    lib = load()
    key = (id(lib), make)
    table = _call_tables.get(key)
    if table is None:
        table = _call_tables[key] = make(lib)
    return table
