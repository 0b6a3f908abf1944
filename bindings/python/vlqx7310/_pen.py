"""Signature time-series records (ISO/IEC 19794-7) read and written by the library, and the
strokes they hold."""

import ctypes
import dataclasses
import enum
import math
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

from ._errors import VlqxError, known
from ._abi import WINDOWS
from ._library import NativeLibrary, calls_of
from ._params import PenSample

# The record's X and Y are in mm; the companion takes image pixels at this resolution unless
# the host gives one.
DEFAULT_DOTS_PER_INCH = 96.0
_MM_PER_INCH = 25.4


class Channel(enum.IntEnum):
    """The channels in the order of the record's channel inclusion field, with their units."""

    X = 0    # mm
    Y = 1    # mm
    Z = 2    # mm
    VX = 3   # mm/s
    VY = 4   # mm/s
    AX = 5   # mm/s^2
    AY = 6   # mm/s^2
    T = 7    # ms
    DT = 8   # ms
    F = 9    # pressure, 0..1
    S = 10   # pen down: 1, up: 0
    TX = 11  # degrees
    TY = 12  # degrees
    AZ = 13  # degrees
    EL = 14  # degrees
    R = 15   # degrees


CHANNEL_COUNT = 16


def channel_bit(channel: Union[Channel, int]) -> int:
    """The channel's bit in a channel mask (X is 0x8000, R is 0x0001)."""
    return 0x8000 >> int(channel)


class PenRecordReason(enum.IntEnum):
    """Why the library refused a record."""

    NO_BUFFER = 1
    TRUNCATED_IDENTIFIER = 2
    BAD_IDENTIFIER = 3
    TRUNCATED_VERSION = 4
    BAD_VERSION = 5
    TRUNCATED_CHANNEL_INCLUSION = 6
    MISSING_X_OR_Y = 7
    TRUNCATED_CHANNEL_DESCRIPTION = 8
    TRUNCATED_RESERVED = 9
    TRUNCATED_BODY_FLAGS = 10
    TRUNCATED_POINT_COUNT = 11
    POINTS_PAST_END = 12
    TRUNCATED_EXTENDED_DATA_LENGTH = 13
    EXTENDED_DATA_PAST_END = 14
    TRAILING_BYTES = 15
    VALUE_OUT_OF_RANGE = 16
    TOO_MANY_POINTS = 17
    EXTENDED_DATA_TOO_LONG = 18
    BAD_SCALING_VALUE = 19
    BAD_CONSTANT_CHANNEL = 20
    NO_MEMORY = 34  # ResultCode.NO_MEMORY: not enough memory for the record or its values


class PenRecordError(VlqxError):
    """A record the library could not read or write. code is its reason (a PenRecordReason),
    not a call's result code, and text the library's words for it."""

    def __init__(self, code: int, text: str, call: str) -> None:
        super().__init__(code, text, call)
        # The reasons' numbers overlap the calls' result codes.
        self.code = known(PenRecordReason, code)

    @property
    def reason(self) -> Union[PenRecordReason, int]:
        return self.code

    def __str__(self) -> str:
        name = f" ({self.code.name})" if isinstance(self.code, enum.Enum) else ""
        return f"{self.call}: pen record error {int(self.code)}{name}: {self.text}"


@dataclasses.dataclass(frozen=True)
class PenRecord:
    """A record as read: its channels (a mask of channel_bit; the record holds only what the pen
    measured), per included channel one float per sample point in the channel's unit, and the
    extended data as they are (None when it has none)."""

    channels: int
    samples: Mapping[Channel, Tuple[float, ...]]
    extended_data: Optional[bytes] = None

    @property
    def point_count(self) -> int:
        return len(self.samples[Channel.X]) if Channel.X in self.samples else 0

    def measured(self, channel: Union[Channel, int]) -> bool:
        return bool(self.channels & channel_bit(channel))

    def strokes(self, dots_per_inch: float = DEFAULT_DOTS_PER_INCH) -> List[List[PenSample]]:
        """The strokes as image pixels at dots_per_inch: each a run of samples with S = 1, or
        when the record has no S with F > 0 (all samples are one stroke when it has neither);
        pressure 1 where it has no F, time 0 where it has no T."""
        if not dots_per_inch > 0 or not math.isfinite(dots_per_inch):
            raise ValueError(f"dots_per_inch must be positive, not {dots_per_inch}")
        scale = dots_per_inch / _MM_PER_INCH
        xs, ys = self.samples[Channel.X], self.samples[Channel.Y]
        down = self.samples.get(Channel.S)
        force = self.samples.get(Channel.F)
        times = self.samples.get(Channel.T)
        strokes: List[List[PenSample]] = []
        current: List[PenSample] = []
        for n in range(len(xs)):
            up = down[n] < 0.5 if down is not None else force is not None and not force[n] > 0
            if up:
                if current:
                    strokes.append(current)
                current = []
                continue
            current.append(PenSample(xs[n] * scale, ys[n] * scale,
                                     force[n] if force is not None else 1.0,
                                     round(times[n]) if times is not None else 0))
        if current:
            strokes.append(current)
        return strokes


class _NativeRecord(ctypes.Structure):
    _fields_ = [("channels", ctypes.c_uint32), ("pointCount", ctypes.c_uint32),
                ("values", ctypes.POINTER(ctypes.c_double) * CHANNEL_COUNT),
                ("extendedData", ctypes.POINTER(ctypes.c_uint8)),
                ("extendedDataSize", ctypes.c_uint32)]


_DoubleArrays = ctypes.POINTER(ctypes.c_double) * CHANNEL_COUNT


class _Calls:
    def __init__(self, lib: NativeLibrary) -> None:
        # VLQX7310_CALL, as for the library's other exported calls.
        callback: Any = (ctypes.WINFUNCTYPE  # type: ignore[attr-defined]
                         if WINDOWS else ctypes.CFUNCTYPE)
        dll = ctypes.CDLL(lib.path)  # the loaded library's own handle again

        def call(name: str, restype: Any, *argtypes: Any) -> Any:
            try:
                return callback(restype, *argtypes)((name, dll))
            except AttributeError as error:
                raise OSError(f"{lib.path} has no pen record calls: {error}") from error

        self.read = call("VLQX7310_PenRecordRead", ctypes.c_int32,
                         ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint32,
                         ctypes.POINTER(ctypes.POINTER(_NativeRecord)))
        self.free = call("VLQX7310_PenRecordFree", None, ctypes.POINTER(_NativeRecord))
        self.write = call("VLQX7310_PenRecordWrite", ctypes.c_int32, ctypes.c_uint32,
                          ctypes.c_uint32, ctypes.POINTER(ctypes.POINTER(ctypes.c_double)),
                          ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                          ctypes.POINTER(ctypes.c_uint32))
        self.free_bytes = call("VLQX7310_PenRecordFreeBytes", None,
                               ctypes.POINTER(ctypes.c_uint8))
        self.error_text = call("VLQX7310_PenRecordErrorText", ctypes.c_char_p, ctypes.c_int32)


def _calls() -> _Calls:
    return calls_of(_Calls)


def _error_text(calls: _Calls, code: int) -> str:
    text: Optional[bytes] = calls.error_text(code)
    return text.decode("utf-8", "replace") if text else ""


def _error(calls: _Calls, code: int, call: str) -> PenRecordError:
    return PenRecordError(code, _error_text(calls, code), call)


def pen_record_error_text(code: int) -> str:
    """The library's short English text for a pen record error code."""
    return _error_text(_calls(), code)


def read_pen_record(data: bytes) -> PenRecord:
    """Reads one record of exactly these bytes; raises PenRecordError with the library's
    reason for one it refuses."""
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"data must be bytes, not {type(data).__name__}")
    data = bytes(data)
    if len(data) > 0xFFFFFFFF:
        raise ValueError("a record is at most 4 GiB")
    calls = _calls()
    buffer = (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")
    record = ctypes.POINTER(_NativeRecord)()
    code = int(calls.read(buffer, len(data), ctypes.byref(record)))
    if code != 0:
        raise _error(calls, code, "VLQX7310_PenRecordRead")
    try:
        view = record.contents
        count = int(view.pointCount)
        samples: Dict[Channel, Tuple[float, ...]] = {}
        for channel in Channel:
            if view.channels & channel_bit(channel):
                samples[channel] = tuple(view.values[channel][:count])
        extended = (ctypes.string_at(view.extendedData, view.extendedDataSize)
                    if view.extendedData else None)
        return PenRecord(int(view.channels), samples, extended)
    finally:
        calls.free(record)


def write_pen_record(samples: Mapping[Union[Channel, int], Sequence[float]]) -> bytes:
    """A record of the given channels (X and Y among them), one sequence of values per channel
    in the channel's unit, all of the same length. Raises PenRecordError with the library's
    reason for values it cannot hold (out of range, not finite, too many points)."""
    columns: Dict[Channel, Sequence[float]] = {}
    for key, values in samples.items():
        if isinstance(key, bool) or not isinstance(key, int) or not 0 <= key < CHANNEL_COUNT:
            raise ValueError(f"not a pen channel: {key!r}")
        columns[Channel(key)] = values
    lengths = {len(values) for values in columns.values()}
    if len(lengths) > 1:
        raise ValueError(f"every channel needs as many values: {sorted(lengths)}")
    count = lengths.pop() if lengths else 0
    mask = 0
    arrays = _DoubleArrays()
    keep = []
    for channel, values in columns.items():
        mask |= channel_bit(channel)
        column = (ctypes.c_double * max(count, 1))(*[float(v) for v in values])
        keep.append(column)
        arrays[channel] = ctypes.cast(column, ctypes.POINTER(ctypes.c_double))
    calls = _calls()
    out = ctypes.POINTER(ctypes.c_uint8)()
    size = ctypes.c_uint32(0)
    code = int(calls.write(mask, count, arrays, ctypes.byref(out), ctypes.byref(size)))
    if code != 0:
        raise _error(calls, code, "VLQX7310_PenRecordWrite")
    try:
        return ctypes.string_at(out, size.value)
    finally:
        calls.free_bytes(out)
