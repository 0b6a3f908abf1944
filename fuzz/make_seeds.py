#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/ from readable descriptions.

The dispatcher and command-line targets read their inputs with libFuzzer's FuzzedDataProvider:
integers from the end of the input (most significant byte first), byte runs from the front. The
Provider class below lays values out the same way.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Provider:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the target reads it

    def integral(self, value, lo, hi):
        span, n = hi - lo, 0
        while n < 8 and (span >> (8 * n)) > 0:
            n += 1
        self.back += (value - lo).to_bytes(n, "big") if n else b""
        return self

    def u(self, value, bits):
        return self.integral(value, 0, (1 << bits) - 1)

    def s(self, value, bits):
        return self.integral(value, -(1 << (bits - 1)), (1 << (bits - 1)) - 1)

    def boolean(self, value):
        return self.u(1 if value else 0, 8)

    def raw(self, data, length_lo=0, length_hi=1 << 16):
        self.integral(len(data), length_lo, length_hi)
        self.front += data
        return self

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


def utf16(text):
    return text.encode("utf-16-le")


RESULT = ('{"ErrorCode":0,"SessionId":"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",'
          '"ImageFile":["C:\\\\sig\\\\a.png"],"ImageData":["iVBORw0KGgo=",""]}')

DECODE = {
    "result": utf16(RESULT),
    "result_escapes": utf16('{"ErrorCode":-3.9,"SessionId":"x","ImageFile":["q\\"\\n\\u00e9",'
                            '"\\ud83d\\ude00"],"ImageData":null}'),
    "testjson": utf16('{"SessionId":"abc","ImageFile":["a.png","b.png"]}'),
    "bom": b"\xff\xfe" + utf16('{"ErrorCode":4294967295,"SessionId":"s"}'),
    "deep": utf16('{"ErrorCode":0,"SessionId":"s","X":' + "[" * 66 + "]" * 66 + "}"),
    "overflow": utf16('{"ErrorCode":1e400,"SessionId":"s"}'),
    "surrogate": utf16('{"ErrorCode":0,"SessionId":"') + b"\x00\xd8a\x00" + utf16('"}'),
}

WRAPPER_REGISTERED = 1  # any value 1..7 registers the message; 0 leaves it unregistered


def dispatch_head(callback=True, flags=0b00001011):
    p = Provider().integral(WRAPPER_REGISTERED, 0, 7).boolean(callback).u(flags, 8)
    return p


def copy_data(p, kind, payload, odd=False):
    p.integral(1, 0, 3)  # step: copy-data
    p.u(0x1000, 64)  # wParam
    p.boolean(True).integral(kind, 0, 3)
    p.integral(1, 0, 15)  # a record
    p.boolean(odd)
    p.raw(payload)
    if not payload:
        p.boolean(False)  # an empty payload keeps its pointer
    return p


def notice(p, code, value):
    p.integral(0, 0, 3)  # step: notice
    p.boolean(True).integral(code, 0, 4)
    p.s(value, 64)
    return p


def other(p, msg, wparam=0, lparam=0):
    p.integral(2, 0, 3).u(msg, 32).u(wparam, 64).s(lparam, 64)
    return p


DISPATCH = {
    "start_then_result": copy_data(notice(notice(dispatch_head(), 0, 0x5000), 1, 0), 2,
                                   utf16(RESULT) + b"\x00\x00").data(),
    "reply_texts": copy_data(copy_data(dispatch_head(), 0, utf16("1.2.3") + b"\x00\x00"), 1,
                             utf16("SN-42"), odd=True).data(),
    "bad_result_then_closing": notice(copy_data(dispatch_head(), 2, utf16("{\"ErrorCode\":}")),
                                      3, 0).data(),
    "window_messages": other(other(other(dispatch_head(), 6), 16), 2).data(),
    "unknown": other(notice(dispatch_head(), 2, 7), 0x4321, 1, 2).data(),
}


def cmdline(wnd, kind, path):
    p = Provider().u(wnd, 64).s(kind, 32)
    units = path.encode("utf-16-le")
    for i in range(0, len(units), 2):
        p.u(int.from_bytes(units[i:i + 2], "little"), 16)
    return p.data()


CMDLINE = {
    "plain": cmdline(0x10294, 1, "C:\\logo.png"),
    "spaces_quotes": cmdline(0xFFFFFFFF, -2, 'C:\\my logos\\"a" b.png'),
    "trailing_backslashes": cmdline(0x80000000, 2, "C:\\dir\\\\"),
    "backslashes_before_quote": cmdline(7, 0, 'a\\\\\\"b\\\\"'),
    "tabs_and_unicode": cmdline(1, 1, "\t\u00e9\u4e2d \U0001F600.png"),
    "empty": cmdline(0, 0, ""),
}


def pen_record(channels, descriptions, points, extended=None):
    """A pen record: channels as the inclusion field, one description (bytes) per channel,
    points as their bytes, extended data or None."""
    out = b"SDI\0" + b" 10\0" + channels.to_bytes(2, "big") + b"".join(descriptions)
    out += b"\0" + (b"\x80" if extended is not None else b"\0")
    out += len(points).to_bytes(3, "big") + b"".join(points)
    if extended is not None:
        out += len(extended).to_bytes(2, "big") + extended
    return out


# Scaling values hold the exponent plus 16; the signed channels' values are offset binary.
SCALED = b"\x80\xf9\xc4"  # scaling value only: 40000 per metre
SCALED_300_DPI = b"\x80\xeb\x89"  # 11812 per metre
PEN_RECORD = {
    "xy": pen_record(0xC000, [b"\xe0\xf9\xc4\x7f\x9c\x81\xf4", SCALED],
                     [b"\x80\0\x80\0", b"\x7f\xfe\x81\x2c", b"\xff\xff\x00\x00"], b"\xab\xcd"),
    "time_pressure_pen_down": pen_record(
        0xC160, [SCALED, SCALED, b"\x80\xcf\xa0", b"\x20\xff\xff", b"\0"],
        [b"\x80\x28\x80\x64\x00\x00\x80\x00\x01", b"\x7f\xff\x80\x00\x00\x11\xff\xff\x00"]),
    # X constant (its mean 0x7fff, -1): the points hold the other 15 channels, 29 bytes.
    "all_channels": pen_record(
        0xFFFF, [b"\xfe\xd0\x00\x00\x00\xff\xff\x7f\xff\xff\xff"] + [b"\x18\x00\x07\x00\x01"] * 15,
        [bytes(range(29)), bytes(range(29, 58))], b"other"),
    "no_points": pen_record(0xC000, [b"\x80\x00\x00", b"\x80\x7f\xff"], []),
    "count_past_end": pen_record(0xC000, [b"\0", b"\0"], [])[:-3] + b"\xff\xff\xff\0\0\0\0",
    # X, Y, DT constant at 5 ms (scaling, mean), F; no S: strokes from F > 0.
    "constant_dt_no_s": pen_record(
        0xC0C0, [SCALED_300_DPI, SCALED_300_DPI, b"\x94\xcf\xa0\x00\x05", b"\x20\x03\xff"],
        [b"\x80\x00\x80\x00\x00\x00", b"\x80\x64\x7f\xce\x02\x00",
         b"\x80\x76\x7f\xd8\x03\xff", b"\x80\xc8\x80\x0a\x00\x00"]),
    # Y constant by its minimum alone, T constant by its maximum alone.
    "constant_by_minimum_and_maximum": pen_record(
        0xC100, [SCALED, b"\x44\x80\x10", b"\x24\x00\x64"],
        [b"\x80\x01", b"\x80\x02", b"\x7f\xff"]),
    # Refused: a constant channel with no value, and every channel constant.
    "constant_without_value": pen_record(0xC000, [SCALED, b"\x84\xf9\xc4"], [b"\x80\0"]),
    "every_channel_constant": pen_record(0xC000, [b"\x14\x80\x00", b"\x14\x80\x00"], [])[:-3]
    + b"\xff\xff\xff",
}


PEN_HEAD = ("vlqx-pen 2\n"
            "channels x y pressure timeMs tiltX tiltY rotation down deviceTimeUs\n")
PEN_TEXT = {
    "plain": b"20 40 0.8 0\n300 40 0.8 100\n\n160 80 1.0 200\n160 150 0.5 300\n",
    "channels": (PEN_HEAD +
                 "stroke tool=pen serial=42 measured=x,y,timeMs,pressure,tiltX,tiltY,down,"
                 "deviceTimeUs\n"
                 "1.50 2.25 0.500 0 -45.50 30.25 0.00 1 123456789\n"
                 "10.00 20.00 1.000 8 0.00 0.00 0.00 0 123460000\n\n"
                 "stroke tool=mouse serial=0 measured=x,y,timeMs\n"
                 "30.75 40.00 1.000 200 0.00 0.00 0.00 1 -1\n").encode(),
    # The largest numbers a double holds, written out whole.
    "huge_numbers": b"1.7e308 -1.7e308 0.5 9223372036854775807\n",
    # A stroke line with no samples after it once wrote back as another text.
    "empty_stroke": (PEN_HEAD + "stroke tool=pen serial=42 measured=x,y\n\n"
                     "stroke tool=mouse serial=0 measured=x,y,timeMs\n"
                     "30.75 40.00 1.000 200 0.00 0.00 0.00 1 -1\n").encode(),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("decode_fuzz", DECODE)
    write("dispatch_fuzz", DISPATCH)
    write("cmdline_fuzz", CMDLINE)
    write("pen_record_fuzz", PEN_RECORD)
    write("pen_text_fuzz", PEN_TEXT)
    sys.exit(0)
