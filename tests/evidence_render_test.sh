#!/usr/bin/env bash
# vlqx-evidence render: a pen record written here byte by byte (X, Y, T, F, S; one stroke from
# (40, 40) to (200, 40) pixels at 96 dpi) drawn as a PNG and an SVG that independent tools read;
# a record cut short is refused with the reader's reason. The image is the strokes' extent, or
# the size asked for with the strokes fitted in.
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
# The stroke spans 160.03 x 0 px; the image is that and the ink's room (width + 1) each side.
[ "$size" = "171 10" ] || { echo "PNG is $size, not the strokes' extent 171 10"; exit 1; }
alpha() { convert "$1" -alpha extract -format "%[fx:p{$2}]" info:; }
ink() { [ "$(alpha "$@")" != 0 ] || { echo "no ink at ($2) in $1"; exit 1; }; }
bare() { [ "$(alpha "$@")" = 0 ] || { echo "ink at ($2) in $1"; exit 1; }; }
ink "$work/stroke.png" 8,5; ink "$work/stroke.png" 85,5; ink "$work/stroke.png" 162,5
bare "$work/stroke.png" 85,0; bare "$work/stroke.png" 1,5
"$tool" render "$work/stroke.iso" -o "$work/stroke.svg" --ink FF2040C0 --ink-width 4
rsvg-convert "$work/stroke.svg" -o "$work/svg.png"
[ "$(identify -format '%w %h' "$work/svg.png")" = "171 10" ] || { echo "the SVG is not the extent"; exit 1; }
ink "$work/svg.png" 85,5
# Fitted into a size: proportions kept, centred, the ink's room left at the sides.
"$tool" render "$work/stroke.iso" -o "$work/fit.png" --size 400x300 --ink-width 4
[ "$(identify -format '%w %h' "$work/fit.png")" = "400 300" ] || { echo "--size not kept"; exit 1; }
ink "$work/fit.png" 8,150; ink "$work/fit.png" 200,150; ink "$work/fit.png" 392,150
bare "$work/fit.png" 200,140; bare "$work/fit.png" 1,150
for bad in 0x10 10x 4097x10 10x10x; do
  if "$tool" render "$work/stroke.iso" -o "$work/bad.png" --size "$bad" 2>/dev/null; then
    echo "--size $bad was taken"; exit 1
  fi
done
head -c 20 "$work/stroke.iso" > "$work/cut.iso"
if "$tool" render "$work/cut.iso" -o "$work/cut.png" 2> "$work/err"; then
  echo "a record cut short was drawn"; exit 1
fi
grep -q "not a pen record: " "$work/err" || { cat "$work/err"; exit 1; }
echo "render: ok"
