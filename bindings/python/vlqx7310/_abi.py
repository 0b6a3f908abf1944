"""The C interface's data as ctypes lays it out: its text unit, its structures, its handler
types, and the copies of text into and out of them."""

import ctypes
import sys
from typing import Any, Optional

WINDOWS = sys.platform == "win32"

# One UTF-16 unit; ctypes' c_wchar is 32 bits outside Windows.
Char = ctypes.c_uint16
CharPtr = ctypes.POINTER(Char)
# The C interface's own functions and the handlers it calls use the Windows API convention.
CALLBACK: Any = ctypes.WINFUNCTYPE if WINDOWS else ctypes.CFUNCTYPE  # type: ignore[attr-defined]


class Guid(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16),
                ("Data3", ctypes.c_uint16), ("Data4", ctypes.c_uint8 * 8)]


class SignParamBlock(ctypes.Structure):
    _fields_ = [("outputFolder", Char * 260), ("prompt", Char * 128),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("inkColor", ctypes.c_uint32), ("inkWidth", ctypes.c_int32),
                ("penSamplesFile", Char * 256)]


class SignOptions(ctypes.Structure):
    """VlqxSignOptions: its size first, fields only ever appended."""
    _fields_ = [("size", ctypes.c_uint32), ("digestAlgorithm", Char * 16),
                ("digestSize", ctypes.c_uint32), ("digest", ctypes.c_uint8 * 64),
                ("documentFile", Char * 260), ("signingKeyFile", Char * 260),
                ("recipientsFile", Char * 260), ("outputs", ctypes.c_uint32),
                ("resolutionDpi", ctypes.c_uint32), ("timestampUrl", Char * 260),
                ("signatory", Char * 128), ("reason", Char * 128), ("location", Char * 128),
                ("ruleFlags", ctypes.c_uint32), ("minStrokes", ctypes.c_uint32),
                ("minPathMm", ctypes.c_uint32), ("minExtentMm", ctypes.c_uint32),
                ("minDurationMs", ctypes.c_uint32), ("timeoutSeconds", ctypes.c_uint32),
                ("language", Char * 36), ("documentText", Char * 4096)]


assert ctypes.sizeof(Guid) == 16
assert ctypes.sizeof(SignParamBlock) == 1304
assert ctypes.sizeof(SignOptions) == 11248

ResultHandler = CALLBACK(None, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(Guid),
                           ctypes.POINTER(CharPtr), ctypes.c_uint32,
                           ctypes.POINTER(CharPtr), ctypes.c_uint32)
TraceHandler = CALLBACK(None, ctypes.c_void_p, ctypes.c_char_p)


def text_arg(text: Optional[str]) -> Any:
    """A NUL-terminated UTF-16 copy of text for a const VlqxChar* argument, or None."""
    if text is None:
        return None
    units = text.encode("utf-16-le", "surrogatepass")
    return (Char * (len(units) // 2 + 1)).from_buffer_copy(units + b"\0\0")


def text_of(pointer: Any) -> str:
    """The NUL-terminated UTF-16 text at pointer; unpaired surrogates are kept."""
    n = 0
    while pointer[n] != 0:
        n += 1
    return ctypes.string_at(pointer, n * 2).decode("utf-16-le", "surrogatepass")


def fill(field: Any, text: str, name: str) -> None:
    """Copies text into a fixed UTF-16 field of the parameter block, with its NUL."""
    units = text.encode("utf-16-le", "surrogatepass")
    if len(units) // 2 >= len(field):
        raise ValueError(f"{name} is longer than {len(field) - 1} UTF-16 units")
    ctypes.memmove(field, units + b"\0\0", len(units) + 2)
