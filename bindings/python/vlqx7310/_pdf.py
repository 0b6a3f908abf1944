"""A PDF signed through the library with a signing's pen data drawn into a field and its
evidence embedded, as vlqx-pdf sign does."""

import ctypes
import enum
import os
from typing import Any, Iterable, List, Optional, Sequence, Tuple, Union

from ._errors import VlqxError, known
from ._abi import WINDOWS, text_arg
from ._library import NativeLibrary, calls_of

PathLike = Union[str, "os.PathLike[str]"]


class PdfReason(enum.IntEnum):
    """Why VLQX7310_PdfSign refused (VlqxPdfError)."""
    TRUNCATED = 1
    BROKEN_XREF = 2
    ENCRYPTED = 3
    MALFORMED = 4
    LIMIT_EXCEEDED = 5
    UNSUPPORTED = 6
    NO_SUCH_PAGE = 7
    NO_SUCH_FIELD = 8
    FIELD_SIGNED = 9
    RECT_OFF_PAGE = 10
    BAD_REQUEST = 11
    FILE_ERROR = 12
    KEY = 13
    SIGNATURE_FAILED = 14
    PEN_DATA = 15
    MANIFEST_MISMATCH = 16
    NO_MEMORY = 34


class PdfSignError(VlqxError):
    """A PDF the library did not sign; code is its PdfReason, text the library's words for it.
    Nothing was written."""

    def __init__(self, code: int, text: str, call: str, detail: str = "") -> None:
        super().__init__(code, text, call, detail)
        # The reasons' numbers overlap the calls' result codes.
        self.code = known(PdfReason, code)


class _Request(ctypes.Structure):
    """VlqxPdfSignRequest: its size first, fields only ever appended."""
    _fields_ = [("size", ctypes.c_uint32), ("page", ctypes.c_uint32),
                ("x", ctypes.c_double), ("y", ctypes.c_double),
                ("width", ctypes.c_double), ("height", ctypes.c_double),
                ("inkWidth", ctypes.c_double), ("signingTime", ctypes.c_int64),
                ("inkColor", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("input", ctypes.c_void_p), ("output", ctypes.c_void_p),
                ("certificateFile", ctypes.c_void_p), ("keyFile", ctypes.c_void_p),
                ("penFile", ctypes.c_void_p), ("field", ctypes.c_void_p),
                ("reason", ctypes.c_void_p), ("location", ctypes.c_void_p),
                ("name", ctypes.c_void_p), ("manifestFile", ctypes.c_void_p),
                ("evidenceFiles", ctypes.POINTER(ctypes.c_void_p)),
                ("evidenceCount", ctypes.c_uint32), ("timestampUrl", ctypes.c_void_p)]


assert ctypes.sizeof(_Request) == (168 if ctypes.sizeof(ctypes.c_void_p) == 8 else 120)

TEXT_LINES = 1


class _Calls:
    def __init__(self, lib: NativeLibrary) -> None:
        # VLQX7310_CALL, as for the library's other exported calls.
        callback: Any = (ctypes.WINFUNCTYPE  # type: ignore[attr-defined]
                         if WINDOWS else ctypes.CFUNCTYPE)
        dll = ctypes.CDLL(lib.path)
        try:
            self.sign = callback(ctypes.c_int32, ctypes.POINTER(_Request))(
                ("VLQX7310_PdfSign", dll))
            self.text = callback(ctypes.c_char_p, ctypes.c_int32)(("VLQX7310_PdfErrorText", dll))
        except AttributeError as error:
            raise OSError(f"{lib.path} has no PDF signing: {error}") from error


def pdf_error_text(code: int) -> str:
    """The library's short English text for a PDF signing error code."""
    text: bytes = calls_of(_Calls).text(code)
    return text.decode("ascii", "replace")


def sign_pdf(input: PathLike, output: PathLike, *, certificate: PathLike, key: PathLike,
             pen: PathLike, field: Optional[str] = None, page: int = 1,
             rect: Optional[Tuple[float, float, float, float]] = None,
             reason: Optional[str] = None, location: Optional[str] = None,
             name: Optional[str] = None, manifest: Optional[PathLike] = None,
             evidence: Iterable[PathLike] = (), ink_width: float = 0, ink_color: int = 0,
             signing_time: int = 0, text_lines: bool = False,
             timestamp_url: Optional[str] = None) -> None:
    """Signs input into output (never the same file) in an incremental update: pen (a result's
    pen text or ISO record) drawn into the empty signature field named field, or into a new one
    on page at rect (x, y, width, height in points from the page's lower left corner); manifest
    (of input) and evidence embedded; with timestamp_url (http://), that authority's token over
    the signature value carried with it. Raises PdfSignError naming why it did not."""
    calls = calls_of(_Calls)
    keep: List[Any] = []

    def text(value: Optional[Union[str, PathLike]]) -> Optional[int]:
        if value is None:
            return None
        arg = text_arg(os.fspath(value))
        keep.append(arg)
        return ctypes.addressof(arg)

    r = _Request()
    r.size = ctypes.sizeof(_Request)
    r.page = page
    if rect is not None:
        r.x, r.y, r.width, r.height = rect
    r.inkWidth = ink_width
    r.signingTime = signing_time
    r.inkColor = ink_color
    r.flags = TEXT_LINES if text_lines else 0
    r.input, r.output = text(input), text(output)
    r.certificateFile, r.keyFile, r.penFile = text(certificate), text(key), text(pen)
    r.field, r.reason, r.location, r.name = text(field), text(reason), text(location), text(name)
    r.manifestFile = text(manifest)
    files: Sequence[PathLike] = list(evidence)
    paths = (ctypes.c_void_p * max(1, len(files)))(*[text(f) for f in files])
    r.evidenceFiles = ctypes.cast(paths, ctypes.POINTER(ctypes.c_void_p))
    r.evidenceCount = len(files)
    r.timestampUrl = text(timestamp_url)
    code = calls.sign(ctypes.byref(r))
    if code != 0:
        raise PdfSignError(code, pdf_error_text(code), "VLQX7310_PdfSign",
                           f"{os.fspath(input)} into {os.fspath(output)}")
