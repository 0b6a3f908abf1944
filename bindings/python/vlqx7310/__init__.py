"""Signature capture through the VLQX7310 library's C interface, over ctypes.

The library starts its companion signing process (``Wrapper/Velsig_WPF_Wrapper.exe`` below the
current directory), blocks each call until the companion has answered, and hands each signing
result to the handler given to :meth:`Library.open`, on the library's own message thread.
"""

import base64
import ctypes
import dataclasses
import os
import queue
import sys
import threading
import time
import uuid
from typing import Callable, List, Optional

__all__ = [
    "Library", "SignParams", "SignResult", "PenSample", "VlqxError",
    "RC_OK", "RC_NOT_INITIALIZED", "RC_ALREADY_INITIALIZED", "RC_WRAPPER_STATE", "RC_BUSY",
    "RC_NO_REPLY", "PAD_ON_SCREEN", "PAD_SIMULATED", "TRACE_STDOUT", "TRACE_OFF",
    "TRACE_HANDLER",
]

RC_OK = 0
RC_NOT_INITIALIZED = 13
RC_ALREADY_INITIALIZED = 20
RC_WRAPPER_STATE = 21
RC_BUSY = 22
RC_NO_REPLY = 23

PAD_ON_SCREEN = 1
PAD_SIMULATED = 2

TRACE_STDOUT = 0
TRACE_OFF = 1
TRACE_HANDLER = 2

_WINDOWS = sys.platform == "win32"
# One UTF-16 unit; ctypes' c_wchar is 32 bits outside Windows.
_Char = ctypes.c_uint16
_CharPtr = ctypes.POINTER(_Char)
# The C interface's own functions and handlers use the Windows API convention on Windows.
_CALLBACK = ctypes.WINFUNCTYPE if _WINDOWS else ctypes.CFUNCTYPE


class VlqxError(Exception):
    """A result code that is not RC_OK, with the library's text for it."""

    def __init__(self, code: int, text: str):
        super().__init__(f"{code}: {text}")
        self.code = code
        self.text = text


class _Guid(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16),
                ("Data3", ctypes.c_uint16), ("Data4", ctypes.c_uint8 * 8)]


class _SignParamBlock(ctypes.Structure):
    _fields_ = [("outputFolder", _Char * 260), ("prompt", _Char * 128),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("inkColor", ctypes.c_uint32), ("inkWidth", ctypes.c_int32),
                ("penSamplesFile", _Char * 256)]


assert ctypes.sizeof(_Guid) == 16
assert ctypes.sizeof(_SignParamBlock) == 1304

_ResultHandler = _CALLBACK(None, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(_Guid),
                           ctypes.POINTER(_CharPtr), ctypes.c_uint32,
                           ctypes.POINTER(_CharPtr), ctypes.c_uint32)
_TraceHandler = _CALLBACK(None, ctypes.c_void_p, ctypes.c_char_p)


def _text_arg(text: Optional[str]):
    """A NUL-terminated UTF-16 copy of text for a const VlqxChar* argument, or None."""
    if text is None:
        return None
    units = text.encode("utf-16-le", "surrogatepass")
    return (_Char * (len(units) // 2 + 1)).from_buffer_copy(units + b"\0\0")


def _text_of(pointer) -> str:
    """The NUL-terminated UTF-16 text at pointer; unpaired surrogates are kept."""
    n = 0
    while pointer[n] != 0:
        n += 1
    return ctypes.string_at(pointer, n * 2).decode("utf-16-le", "surrogatepass")


def _fill(field, text: str, name: str) -> None:
    units = text.encode("utf-16-le", "surrogatepass")
    if len(units) // 2 >= len(field):
        raise ValueError(f"{name} is longer than {len(field) - 1} UTF-16 units")
    ctypes.memmove(field, units + b"\0\0", len(units) + 2)


@dataclasses.dataclass(frozen=True)
class PenSample:
    x: float
    y: float
    pressure: float
    time_ms: int


@dataclasses.dataclass
class SignParams:
    """What a signing session is asked to do; see SignParamBlock in vlqx7310.h."""

    output_folder: str
    prompt: str = "Please sign"
    width: int = 400
    height: int = 200
    ink_color: int = 0xFF1A2B8C
    ink_width: int = 3
    pen_samples_file: str = ""

    def _block(self) -> _SignParamBlock:
        block = _SignParamBlock()
        _fill(block.outputFolder, self.output_folder, "output_folder")
        _fill(block.prompt, self.prompt, "prompt")
        _fill(block.penSamplesFile, self.pen_samples_file, "pen_samples_file")
        block.width, block.height = self.width, self.height
        block.inkColor, block.inkWidth = self.ink_color & 0xFFFFFFFF, self.ink_width
        return block


@dataclasses.dataclass
class SignResult:
    """One signing result: the companion's outcome code, the session and its texts.

    image_png and pen_strokes are decoded from the "png:" and "pen:" data texts the product's
    companion sends; they are None when no such text came.
    """

    code: int
    session: uuid.UUID
    files: List[str]
    data: List[str]

    @property
    def image_png(self) -> Optional[bytes]:
        for text in self.data:
            if text.startswith("png:"):
                return base64.b64decode(text[4:], validate=True)
        return None

    @property
    def pen_strokes(self) -> Optional[List[List[PenSample]]]:
        for text in self.data:
            if text.startswith("pen:"):
                return _parse_pen(text[4:])
        return None


def _parse_pen(text: str) -> List[List[PenSample]]:
    strokes, current = [], []
    for line in text.splitlines():
        if not line.strip():
            if current:
                strokes.append(current)
            current = []
            continue
        x, y, pressure, time_ms = line.split()
        current.append(PenSample(float(x), float(y), float(pressure), int(time_ms)))
    if current:
        strokes.append(current)
    return strokes


def _default_library_path() -> str:
    path = os.environ.get("VLQX7310_LIBRARY")
    if path:
        return path
    return "VLQX7310.dll" if _WINDOWS else "libvlqx7310.so"


class Library:
    """The loaded library. One per process: the library keeps one session for its process."""

    def __init__(self, path: Optional[str] = None):
        self._dll = ctypes.CDLL(path or _default_library_path())
        self._lock = threading.Lock()
        self._result_handler = None  # kept alive while the library may call it
        self._trace_handler = None
        self.results: "queue.Queue[SignResult]" = queue.Queue()
        self.handler_errors: "queue.Queue[BaseException]" = queue.Queue()

        def cdecl(name, restype, *argtypes):
            function = getattr(self._dll, name)
            function.restype, function.argtypes = restype, list(argtypes)
            return function

        def winapi(name, restype, *argtypes):
            return _CALLBACK(restype, *argtypes)((name, self._dll))

        self._ready = cdecl("VLQX7310_Ready", ctypes.c_bool)
        self._get_serial = cdecl("VLQX7310_GetSerial", _CharPtr)
        self._get_version = cdecl("VLQX7310_GetVersion", _CharPtr)
        self._start_sign = cdecl("VLQX7310_StartSign", ctypes.c_int32, _SignParamBlock)
        self._set_logo = cdecl("VLQX7310_SetLogoImage", ctypes.c_int32, _CharPtr)
        self._abort = cdecl("VLQX7310_Abort", ctypes.c_int32)
        self._uninitial = cdecl("VLQX7310_UnInitial", ctypes.c_int32)
        self._free_text = cdecl("VLQX7310_FreeText", None, _CharPtr)
        self._open = winapi("VLQX7310_Open", ctypes.c_int32, ctypes.c_int32, _CharPtr,
                            _ResultHandler, ctypes.c_void_p)
        self._result_text = winapi("VLQX7310_ResultText", _CharPtr, ctypes.c_int32)
        self._set_trace = winapi("VLQX7310_SetTrace", ctypes.c_int32, ctypes.c_int32,
                                 _TraceHandler, ctypes.c_void_p)

    # -- no companion needed ---------------------------------------------------------------

    def ready(self) -> bool:
        """True when the library's message window exists and is active."""
        return bool(self._ready())

    def wait_ready(self, timeout: float = 10.0) -> None:
        """Waits for the library's window, which comes up on its own thread after loading."""
        deadline = time.monotonic() + timeout
        while not self.ready():
            if time.monotonic() > deadline:
                raise TimeoutError("the library's window did not come up")
            time.sleep(0.01)

    def result_text(self, code: int) -> str:
        """The library's short English description of a result code."""
        return _text_of(self._result_text(code))

    def set_trace(self, mode: int, handler: Optional[Callable[[str], None]] = None) -> None:
        """Trace lines to standard output (TRACE_STDOUT), nowhere (TRACE_OFF) or to
        handler(line) (TRACE_HANDLER), called on whichever thread writes the line."""
        if mode == TRACE_HANDLER:
            if handler is None:
                raise ValueError("TRACE_HANDLER needs a handler")
            c_handler = _TraceHandler(
                lambda _context, line: handler(line.decode("utf-8", "replace")))
        else:
            c_handler = _TraceHandler()
        if self._set_trace(mode, c_handler, None) != 1:
            raise ValueError(f"unknown trace mode {mode}")
        # The library no longer calls the handler it replaced.
        self._trace_handler = c_handler if mode == TRACE_HANDLER else None

    # -- the session -----------------------------------------------------------------------

    def open(self, pad_type: int = PAD_SIMULATED, logo: Optional[str] = None,
             on_result: Optional[Callable[[SignResult], None]] = None) -> int:
        """Opens the session: starts the companion and returns its start code. Each result
        goes to on_result(result), else into self.results; on_result runs on the library's
        message thread and must call no session function."""
        deliver = on_result or self.results.put

        def handler(_context, code, session, files, file_count, data, data_count):
            try:
                deliver(SignResult(
                    code, uuid.UUID(bytes_le=bytes(session.contents)),
                    [_text_of(files[i]) for i in range(file_count)],
                    [_text_of(data[i]) for i in range(data_count)]))
            except BaseException as error:  # never let it unwind into the library
                self.handler_errors.put(error)

        c_handler = _ResultHandler(handler)
        with self._lock:
            previous = self._result_handler
            self._result_handler = c_handler
        code = self._open(pad_type, _text_arg(logo), c_handler, None)
        del previous  # replaced before open returned: no longer called
        return code

    def version(self) -> Optional[str]:
        """The pad's version text; None when the call was refused."""
        return self._take_text(self._get_version())

    def serial(self) -> Optional[str]:
        """The pad's serial text; None when the call was refused."""
        return self._take_text(self._get_serial())

    def start_sign(self, params: SignParams) -> int:
        """Starts a signing session; its result arrives later (see open)."""
        return self._start_sign(params._block())

    def set_logo(self, path: str) -> int:
        return self._set_logo(_text_arg(path))

    def abort(self) -> int:
        return self._abort()

    def close(self) -> int:
        """Closes the session; no result is delivered afterwards."""
        code = self._uninitial()
        if code != RC_NOT_INITIALIZED:
            with self._lock:
                self._result_handler = None
        return code

    def check(self, code: int) -> int:
        """Raises VlqxError for a code other than RC_OK."""
        if code != RC_OK:
            raise VlqxError(code, self.result_text(code))
        return code

    def _take_text(self, pointer) -> Optional[str]:
        if not pointer:
            return None
        try:
            return _text_of(pointer)
        finally:
            self._free_text(pointer)
