"""A signed result checked and its sealed pen data opened through the library, as the
vlqx-evidence tool does."""

import ctypes
import dataclasses
import os
from typing import Any, List, Optional, Union

from ._errors import VlqxError
from ._abi import WINDOWS, text_arg
from ._library import NativeLibrary, calls_of

PathLike = Union[str, "os.PathLike[str]"]


@dataclasses.dataclass(frozen=True)
class EvidenceCheck:
    """One check of verify_evidence: "public key", "signature", "manifest", "document" or
    "entry NAME", whether it held, and what was found."""
    name: str
    held: bool
    detail: str


class EvidenceError(VlqxError):
    """An envelope that could not be opened; code is the evidence module's (1 to 16), text its
    reason."""


# The evidence module's codes, as VLQX7310_EvidenceOpen returns them.
_REASONS = {
    1: "a file does not exist", 2: "a file could not be read", 3: "a file could not be written",
    4: "the identity file holds another kind of key", 5: "a key has the wrong length",
    6: "a key or the envelope is badly encoded", 7: "the identity file's checksum does not hold",
    8: "the identity is password-protected", 9: "no identity in the file opens the envelope",
    10: "a signature does not hold", 11: "not an envelope, or it was altered or cut short",
    12: "not a manifest", 13: "not JSON", 14: "a digest differs", 15: "a bad argument",
    16: "the cryptography library refused an operation",
}


class _Calls:
    def __init__(self, lib: NativeLibrary) -> None:
        # VLQX7310_CALL, as for the library's other exported calls.
        self.callback: Any = (ctypes.WINFUNCTYPE  # type: ignore[attr-defined]
                              if WINDOWS else ctypes.CFUNCTYPE)
        dll = ctypes.CDLL(lib.path)
        self.check_type = self.callback(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32,
                                        ctypes.c_char_p)

        def call(name: str, restype: Any, *argtypes: Any) -> Any:
            try:
                return self.callback(restype, *argtypes)((name, dll))
            except AttributeError as error:
                raise OSError(f"{lib.path} has no evidence calls: {error}") from error

        text = ctypes.c_void_p
        self.verify = call("VLQX7310_EvidenceVerify", ctypes.c_int32, text, text, text, text,
                           text, self.check_type, ctypes.c_void_p)
        self.open = call("VLQX7310_EvidenceOpen", ctypes.c_int32, text, text,
                         ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                         ctypes.POINTER(ctypes.c_uint32))
        self.free = call("VLQX7310_EvidenceFree", None, ctypes.POINTER(ctypes.c_uint8),
                         ctypes.c_uint32)


def _calls() -> _Calls:
    return calls_of(_Calls)


def _path(value: Optional[PathLike], name: str) -> Any:
    if value is None:
        return None
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{name} must be a path, not {type(value).__name__}")
    return text_arg(os.fspath(value))


def verify_evidence(document: PathLike, manifest: PathLike, signature: PathLike,
                    public_key: PathLike, files: Optional[PathLike] = None) -> List[EvidenceCheck]:
    """Every check of a signed result (the manifest's minisign signature, the document's
    digest, each entry's file in files or beside the manifest), in the order they ran. The
    result holds when all(check.held for check in checks)."""
    calls = _calls()
    checks: List[EvidenceCheck] = []

    def collect(_context: Any, name: bytes, held: int, detail: bytes) -> None:
        checks.append(EvidenceCheck(name.decode("utf-8", "replace"), held != 0,
                                    detail.decode("utf-8", "replace")))

    handler = calls.check_type(collect)
    code = calls.verify(_path(document, "document"), _path(manifest, "manifest"),
                        _path(signature, "signature"), _path(public_key, "public_key"),
                        _path(files, "files"), handler, None)
    if code not in (0, 1):
        raise ValueError("a path could not be handed to the library")
    return checks


def open_envelope(identity: PathLike, envelope: PathLike) -> bytes:
    """The content of a sealed envelope (age), opened with an identity file; raises
    EvidenceError naming why it could not be."""
    calls = _calls()
    data = ctypes.POINTER(ctypes.c_uint8)()
    size = ctypes.c_uint32(0)
    code = calls.open(_path(identity, "identity"), _path(envelope, "envelope"),
                      ctypes.byref(data), ctypes.byref(size))
    if code != 0:
        reason = _REASONS.get(code, f"the evidence module's code {code}")
        raise EvidenceError(code, f"the envelope could not be opened: {reason}",
                            "VLQX7310_EvidenceOpen",
                            f"{os.fspath(envelope)} with the identity file {os.fspath(identity)}")
    try:
        return ctypes.string_at(data, size.value)
    finally:
        calls.free(data, size)
