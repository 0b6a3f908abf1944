"""What a signing is asked for: its parameters, checked as the parameter block and the options
record are filled, and the pen samples a result's text holds."""

import ctypes
import dataclasses
import os
from typing import List, Optional, Tuple, TypedDict

from . import _abi
from ._abi import fill
from ._library import PathArg

_MAX_SIDE = 4096
_MAX_INK_WIDTH = 100
# VlqxSignOutputs bits of vlqx7310.h.
_OUTPUT_SVG, _OUTPUT_ISO_RECORD, _OUTPUT_PEN2 = 1, 2, 4
_MAX_DPI = 100000
# VlqxRuleFlags of vlqx7310.h.
_RULE_GIVEN = 1


@dataclasses.dataclass(frozen=True)
class PenSample:
    """One pen sample: image pixels, pressure 0 to 1, milliseconds since the first sample."""

    x: float
    y: float
    pressure: float
    time_ms: int


def parse_pen_samples(text: str) -> List[List[PenSample]]:
    """Strokes from "x y pressure time_ms" lines, a blank line between strokes."""
    strokes: List[List[PenSample]] = []
    current: List[PenSample] = []
    for number, line in enumerate(text.splitlines(), 1):
        fields = line.split()
        if not fields:
            if current:
                strokes.append(current)
            current = []
            continue
        try:
            if len(fields) != 4:
                raise ValueError
            current.append(PenSample(float(fields[0]), float(fields[1]), float(fields[2]),
                                     int(fields[3])))
        except ValueError:
            raise ValueError(f"pen samples line {number} is not 'x y pressure time_ms': "
                             f"{line!r}") from None
    if current:
        strokes.append(current)
    return strokes


def _whole(value: object, name: str, low: int, high: int) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {value}")
    return value


def _path(value: object, name: str) -> str:
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{name} must be a str or a path, not {type(value).__name__}")
    text = os.fspath(value)
    if not isinstance(text, str):
        raise TypeError(f"{name} must be a text path, not bytes")
    if not text:
        raise ValueError(f"{name} is empty")
    # The companion runs in another current directory than the host.
    return os.path.abspath(text)


@dataclasses.dataclass
class SignParams:
    """What a signing is asked for. The output folder is created when missing; relative paths
    are taken from the current directory."""

    output_folder: PathArg
    prompt: str = "Please sign"
    width: int = 400  # pixels, 1 to 4096
    height: int = 200
    ink_color: int = 0xFF1A2B8C  # 0xAARRGGBB
    ink_width: int = 3  # pixels at full pressure, 1 to 100
    pen_samples_file: Optional[PathArg] = None  # simulated pad; None: its built-in signature
    # Any of these signs with options: the document's SHA-256 in a manifest, the manifest
    # signed with a minisign secret key file, the pen data sealed to an age recipients file.
    document: Optional[PathArg] = None
    sign_with: Optional[PathArg] = None
    seal_to: Optional[PathArg] = None
    # Pen-fidelity outputs, which sign with options too: the SVG, the ISO/IEC 19794-7 record,
    # the pen2 text with every channel, and the pad's dots per inch (0: none given).
    svg: bool = False
    iso_record: bool = False
    pen2: bool = False
    dpi: int = 0
    # A time-stamping authority ("http://host[:port]/path") stamping the manifest's signature
    # (needs sign_with), and who signed, why and where, signed in the manifest (needs document).
    timestamp_url: Optional[str] = None
    signatory: Optional[str] = None
    reason: Optional[str] = None
    location: Optional[str] = None
    # The on-screen pad: its signature rule (least strokes, path mm, extent mm, pen-down ms;
    # None: the pad's own), the seconds the signer has (0: no limit of the pad's own), the
    # signer's language (a BCP 47 tag; None: the system's) and a text shown above the signing
    # area (what the signer agrees to, up to 4095 UTF-16 units). Any of them signs with options.
    rule: Optional[Tuple[int, int, int, int]] = None
    timeout_seconds: int = 0
    language: Optional[str] = None
    terms: Optional[str] = None

    def __post_init__(self) -> None:
        self.check()

    def check(self) -> None:
        """Raises TypeError or ValueError for a field the companion would refuse or that does
        not fit its field of the parameter block."""
        self._filled()

    def block(self) -> _abi.SignParamBlock:
        """The parameter block; creates the output folder."""
        block, folder = self._filled()
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as error:
            raise type(error)(error.errno, f"cannot create the output folder: {error.strerror}",
                              folder) from error
        return block

    def options(self) -> Optional[_abi.SignOptions]:
        """The options record, or None for a plain signing."""
        given = {name: getattr(self, name) for name in ("document", "sign_with", "seal_to")
                 if getattr(self, name) not in (None, "")}
        outputs = 0
        for name, bit in (("svg", _OUTPUT_SVG), ("iso_record", _OUTPUT_ISO_RECORD),
                          ("pen2", _OUTPUT_PEN2)):
            value = getattr(self, name)
            if not isinstance(value, bool):
                raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
            outputs |= bit if value else 0
        dpi = _whole(self.dpi, "dpi", 0, _MAX_DPI)
        timeout = _whole(self.timeout_seconds, "timeout_seconds", 0, 0xFFFFFFFF)
        rule = None
        if self.rule is not None:
            if not isinstance(self.rule, (tuple, list)) or len(self.rule) != 4:
                raise TypeError("rule must be four whole numbers: strokes, path mm, extent mm, ms")
            rule = [_whole(v, "rule", 0, 0xFFFFFFFF) for v in self.rule]
        pad = rule is not None or timeout or any(
            getattr(self, n) not in (None, "") for n in ("language", "terms"))
        if not given and not outputs and not dpi and not pad:
            extra = [n for n in ("timestamp_url", "signatory", "reason", "location")
                     if getattr(self, n) not in (None, "")]
            if extra:
                raise ValueError(f"{extra[0]} needs a document to be signed in its manifest")
            return None
        record = _abi.SignOptions()
        record.size = ctypes.sizeof(record)
        record.outputs = outputs
        record.resolutionDpi = dpi
        for name, field in (("document", "documentFile"), ("sign_with", "signingKeyFile"),
                            ("seal_to", "recipientsFile")):
            if name in given:
                fill(getattr(record, field), _path(given[name], name), name)
        if rule is not None:
            record.ruleFlags = _RULE_GIVEN
            (record.minStrokes, record.minPathMm, record.minExtentMm,
             record.minDurationMs) = rule
        record.timeoutSeconds = timeout
        for name, field in (("timestamp_url", "timestampUrl"), ("signatory", "signatory"),
                            ("reason", "reason"), ("location", "location"),
                            ("language", "language"), ("terms", "documentText")):
            value = getattr(self, name)
            if value is None:
                continue
            if not isinstance(value, str):
                raise TypeError(f"{name} must be a str, not {type(value).__name__}")
            fill(getattr(record, field), value, name)
        return record

    def _filled(self) -> Tuple[_abi.SignParamBlock, str]:
        block = _abi.SignParamBlock()
        folder = _path(self.output_folder, "output_folder")
        fill(block.outputFolder, folder, "output_folder")
        if not isinstance(self.prompt, str):
            raise TypeError(f"prompt must be a str, not {type(self.prompt).__name__}")
        fill(block.prompt, self.prompt, "prompt")
        if self.pen_samples_file is not None and self.pen_samples_file != "":
            fill(block.penSamplesFile, _path(self.pen_samples_file, "pen_samples_file"),
                 "pen_samples_file")
        block.width = _whole(self.width, "width", 1, _MAX_SIDE)
        block.height = _whole(self.height, "height", 1, _MAX_SIDE)
        block.inkColor = _whole(self.ink_color, "ink_color", 0, 0xFFFFFFFF)
        block.inkWidth = _whole(self.ink_width, "ink_width", 1, _MAX_INK_WIDTH)
        self.options()
        return block, folder


class SignFields(TypedDict, total=False):
    """SignParams' fields as keyword arguments of sign(), sign_async() and start_sign(), for the
    type checker; one entry for each field of SignParams."""

    output_folder: PathArg
    prompt: str
    width: int
    height: int
    ink_color: int
    ink_width: int
    pen_samples_file: Optional[PathArg]
    document: Optional[PathArg]
    sign_with: Optional[PathArg]
    seal_to: Optional[PathArg]
    svg: bool
    iso_record: bool
    pen2: bool
    dpi: int
    timestamp_url: Optional[str]
    signatory: Optional[str]
    reason: Optional[str]
    location: Optional[str]
    rule: Optional[Tuple[int, int, int, int]]
    timeout_seconds: int
    language: Optional[str]
    terms: Optional[str]
