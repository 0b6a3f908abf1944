#!/usr/bin/env bash
# vlqx-evidence render: a pen record written here byte by byte (X, Y, T, F, S; one stroke from
# (40, 40) to (200, 40) pixels at 96 dpi) drawn as a PNG and an SVG that independent tools read;
# a record cut short is refused with the reader's reason.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/stroke.iso" <<'PY'
import sys
# Scaling values hold the exponent plus 16; X and Y are offset binary (0x8000 is 0).
scaled = b"\x80\xf9\xc4"  # preamble: scaling value; 40000 per metre (0.025 mm)
time_ = b"\x80\xcf\xa0"   # 1000 per second (1 ms)
force = b"\x20\xff\xff"   # maximum 65535
pen = b"\x00"
def point(x, y, t, f, s):
    return (x + 0x8000).to_bytes(2, "big") + (y + 0x8000).to_bytes(2, "big") + \
        t.to_bytes(2, "big") + f.to_bytes(2, "big") + bytes([s])
points = [point(423, 423, 0, 65535, 1), point(2117, 423, 100, 65535, 1),
          point(2117, 423, 100, 0, 0)]
record = b"SDI\0" + b" 10\0" + (0xC160).to_bytes(2, "big") + scaled + scaled + time_ + force + \
    pen + b"\0\0" + len(points).to_bytes(3, "big") + b"".join(points)
open(sys.argv[1], "wb").write(record)
PY
"$tool" render "$work/stroke.iso" -o "$work/stroke.png" --ink FF2040C0 --ink-width 4
size=$(identify -format '%w %h' "$work/stroke.png")
# 2117 steps of 0.025 mm are 200.03 px: the extent is 201 + the ink width + 1.
[ "$size" = "206 45" ] || { echo "PNG is $size, not the strokes' extent 206 45"; exit 1; }
# Ink along the stroke, none off it.
on=$(convert "$work/stroke.png" -alpha extract -format '%[fx:p{120,40}]' info:)
off=$(convert "$work/stroke.png" -alpha extract -format '%[fx:p{120,10}]' info:)
[ "$on" != 0 ] && [ "$off" = 0 ] || { echo "ink at (120,40): $on, at (120,10): $off"; exit 1; }
"$tool" render "$work/stroke.iso" -o "$work/stroke.svg" --ink FF2040C0 --ink-width 4
rsvg-convert "$work/stroke.svg" -o "$work/svg.png"
on=$(convert "$work/svg.png" -alpha extract -format '%[fx:p{120,40}]' info:)
[ "$on" != 0 ] || { echo "the SVG has no ink on the stroke"; exit 1; }
head -c 20 "$work/stroke.iso" > "$work/cut.iso"
if "$tool" render "$work/cut.iso" -o "$work/cut.png" 2> "$work/err"; then
  echo "a record cut short was drawn"; exit 1
fi
grep -q "not a pen record: " "$work/err" || { cat "$work/err"; exit 1; }
echo "render: ok"
