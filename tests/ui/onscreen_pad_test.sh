#!/usr/bin/env bash
# onscreen_pad_test.sh: signs, signs fast, clears, cancels and aborts on the on-screen pad under
# Xvfb.
#
#   onscreen_pad_test.sh native|win32 PRODUCT_DIR CHECKER ARTIFACTS_DIR [CONTROLS]
# Runs the demo host in PRODUCT_DIR with type 1 (under Wine for win32, in the prefix
# $VLQX_WINEPREFIX), drives the signing window with xdotool, keeps a screenshot of each window
# in ARTIFACTS_DIR and checks the screenshots and the delivered signature with CHECKER
# (ui_check). Window coordinates come from the companion itself (--print-layout). CONTROLS
# (Win32: ui_controls) reads the window's controls and focus from outside.
# VLQX_UI_KEEP=1 keeps the work folder (the demo logs and signatures) below PRODUCT_DIR.
set -uo pipefail

if [ "${1:-}" != --inside ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$@"
fi
shift
target=$1 product=$2 checker=$3 artifacts=$4 controls=${5:-}
mkdir -p "$artifacts"
rel=ui-test-$$
work=$product/$rel
rm -rf "$work"
mkdir -p "$work"

if [ "$target" = win32 ]; then
  export WINEPREFIX=${VLQX_WINEPREFIX:?the Wine prefix} WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  bash "$(dirname "$0")/../../cmake/wine-prefix.sh" "$WINEPREFIX" ||
    { echo "FAIL [win32]: no Wine prefix" >&2; exit 1; }
  # The prefix was made without the display: its desktop must not be the one the pad shows on.
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
  demo() { (cd "$product" && exec timeout -s KILL 150 wine demo.exe "$@"); }
  check() { wine "$checker" "$@"; }
  # Wine sees the Linux file system as drive Z:.
  native_path() { printf 'Z:%s' "$1"; }
else
  # GTK without the accessibility bus and GL, which Xvfb does not need.
  export GDK_BACKEND=x11 GTK_A11Y=none NO_AT_BRIDGE=1 GSK_RENDERER=cairo
  demo() { (cd "$product" && exec timeout -s KILL 150 ./demo "$@"); }
  check() { "$checker" "$@"; }
  native_path() { printf '%s' "$1"; }
fi

failures=0
demo_pid=
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null
  [ "$target" = win32 ] && { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
  [ -n "${VLQX_UI_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$target/$case]: $*" >&2
  failures=$((failures + 1))
}

# The pad's layout for a 400 x 200 image, as the companion lays it out: "NAME X Y W H" lines.
layout_of() {
  if [ "$target" = win32 ]; then
    (cd "$product" && wine Wrapper/Velsig_WPF_Wrapper.exe --print-layout 400 200)
  else
    "$product/Wrapper/Velsig_WPF_Wrapper.exe" --print-layout 400 200
  fi
}
declare -A box
while read -r name x y w h; do
  box[$name]="$x $y $w $h"
done < <(layout_of | tr -d '\r')
for part in client logo area ok clear cancel; do
  [ -n "${box[$part]:-}" ] || { echo "FAIL [$target]: no $part in the companion's layout" >&2; exit 1; }
done
read -r _ _ client_w client_h <<<"${box[client]}"
read -r area_x area_y area_w area_h <<<"${box[area]}"
logo_box=(${box[logo]})
area=(${box[area]})
centre() { local x y w h; read -r x y w h <<<"${box[$1]}"; echo $((x + w / 2)) $((y + h / 2)); }
ok_button=($(centre ok))
clear_button=($(centre clear))
cancel_button=($(centre cancel))
ink=1A2B8C

windows() { xdotool search --onlyvisible --name "^${title:-Velsig signing pad}\$" 2>/dev/null; }

# Companions the library's presence probe would see: a start finds none, or it answers 21.
companions() {
  local p
  for p in $(pgrep -f Velsig_WPF_Wrapper); do
    grep -q '^[^ ]* ([^)]*) [ZX]' "/proc/$p/stat" 2>/dev/null && continue
    if [ "$target" = win32 ]; then
      tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && echo "$p"
    else
      [ "$(cat "/proc/$p/comm" 2>/dev/null)" = Velsig_WPF_Wrap ] && echo "$p"
    fi
  done
}

# Starts the demo with type 1 and waits for its signing window: sets wid, win_x, win_y.
start_case() {
  case=$1
  shift
  mkdir -p "$work/$case"
  # The previous case's companion, or another test's, may still be going.
  local i
  for i in $(seq 300); do [ -z "$(companions)" ] && break; sleep 0.1; done
  demo --type 1 --out "$rel/$case" --width 400 --height 200 --ink FF$ink --ink-width 4 \
    --prompt "${prompt:-Please sign here}" "$@" >"$work/$case.log" 2>&1 &
  demo_pid=$!
  wid=$(timeout 90 xdotool search --sync --onlyvisible --name "^${title:-Velsig signing pad}\$" | head -1)
  if [ -z "$wid" ]; then
    fail "no signing window"
    kill "$demo_pid" 2>/dev/null
    wait "$demo_pid"
    demo_pid=
    grep -a '^demo: ' "$work/$case.log" >&2
    return 1
  fi
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  win_x=$X win_y=$Y win_w=$WIDTH win_h=$HEIGHT
  # A long prompt, a document text or a higher dpi make the window larger than the bare
  # layout: those cases check its size themselves.
  [ -n "${grown:-}" ] || { [ "$WIDTH" = "$client_w" ] && [ "$HEIGHT" = "$client_h" ]; } ||
    fail "window is ${WIDTH}x$HEIGHT, not ${client_w}x$client_h"
  sleep 1  # drawn
}

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }

# A drag through the given points of the signing area, in steps of a quarter segment.
drag() {
  local px=$((area_x + ${1%,*})) py=$((area_y + ${1#*,})) x y s p
  shift
  xdotool mousemove --window "$wid" "$px" "$py" mousedown 1
  for p in "$@"; do
    x=$((area_x + ${p%,*})) y=$((area_y + ${p#*,}))
    for s in 1 2 3 4; do
      xdotool mousemove --window "$wid" $((px + (x - px) * s / 4)) $((py + (y - py) * s / 4))
      sleep 0.02
    done
    px=$x py=$y
  done
  xdotool mouseup 1
  sleep 0.3
}

screenshot() {
  shot=$artifacts/onscreen-pad-$target-$1.png
  import -window root "$shot" || fail "no screenshot"
}

# The share of colour $1 in the window rectangle $2..$5 of the last screenshot is in [$6, $7].
shot_color() {
  check color "$(native_path "$shot")" $((win_x + $2)) $((win_y + $3)) "$4" "$5" "$1" "$6" "$7" ||
    fail "screenshot: colour $1 in $2,$3 ${4}x$5 ($8)"
}

# Waits for the demo; its result code must be $1 and the window must be gone.
finish_case() {
  wait "$demo_pid"
  local status=$?
  demo_pid=
  local result
  result=$(tr -d '\r' <"$work/$case.log" | sed -n 's/^demo: result \(-*[0-9]*\) .*/\1/p' | head -1)
  if [ "$result" != "$1" ]; then
    fail "result '$result', expected $1 (demo exit $status)"
    grep -a '^demo: ' "$work/$case.log" >&2
  fi
  local expected_status=1
  [ "$1" = 0 ] && expected_status=0
  [ "$status" = "$expected_status" ] || fail "demo exit $status"
  local i
  for i in $(seq 50); do [ -z "$(windows)" ] && break; sleep 0.1; done
  [ -z "$(windows)" ] || fail "the signing window stayed"
}

no_files() {
  [ -z "$(ls -A "$work/$case")" ] || fail "files written: $(ls "$work/$case")"
}

check make-logo "$(native_path "$work/first-logo.png")" 30C030 30C030 || fail "logo"
check make-logo "$(native_path "$work/logo.png")" D0208F F0A000 || fail "logo"

# Two strokes: a zigzag, then a line below it. The later logo replaces the start one.
case=sign
if start_case sign --logo "$rel/first-logo.png" --set-logo "$rel/logo.png" --timeout 60; then
  drag 28,66 88,46 148,86 208,46 268,86 328,66
  drag 48,116 288,116
  screenshot sign
  shot_color D0208F "${logo_box[@]}" 0.15 1 "left half of the logo"
  shot_color F0A000 "${logo_box[@]}" 0.15 1 "right half of the logo"
  shot_color 30C030 "${logo_box[@]}" 0 0 "the start logo is replaced"
  shot_color $ink "${area[@]}" 0.005 1 "ink on screen"
  click "${ok_button[@]}"
  finish_case 0
  pngs=("$work"/sign/*.png)
  pens=("$work"/sign/*.pen.txt)
  if [ ${#pngs[@]} = 1 ] && [ -f "${pngs[0]}" ] && [ ${#pens[@]} = 1 ] && [ -f "${pens[0]}" ]; then
    # The image is the area, unscaled: the same points.
    check ink "$(native_path "${pngs[0]}")" "$area_w" "$area_h" 28 66 88 46 148 86 208 46 268 86 328 66 \
      / 48 116 288 116 || fail "the signature does not show the two strokes"
    check color "$(native_path "${pngs[0]}")" 170 84 36 16 $ink 0 0 ||
      fail "the two strokes are joined"
    strokes=$(awk 'BEGIN { n = 0; blank = 1 } NF == 0 { blank = 1; next }
                   blank { n++; blank = 0 } END { print n }' "${pens[0]}")
    [ "$strokes" = 2 ] || fail "$strokes strokes in the pen samples, not 2"
    awk 'NF == 0 { next } NF != 4 || $3 != 1 || $4 < last { bad = 1 } { last = $4 }
         END { exit bad }' "${pens[0]}" || fail "pen samples: not full pressure in time order"
  else
    fail "expected one PNG and one pen file: $(ls "$work/sign")"
  fi
fi

# A fast stroke: xdotool's motion comes faster than the pad serves it, and the toolkit merges
# it; every position must still be in the pen samples.
case=fast
if start_case fast --timeout 60; then
  moves=(mousemove --window "$wid" $((area_x + 20)) $((area_y + 100)) mousedown 1)
  for i in $(seq 300); do
    moves+=(mousemove --window "$wid" $((area_x + 20 + i)) $((area_y + 80 + i % 40)))
  done
  xdotool "${moves[@]}" mouseup 1
  sleep 0.3
  click "${ok_button[@]}"
  finish_case 0
  pens=("$work"/fast/*.pen.txt)
  if [ -f "${pens[0]}" ]; then
    samples=$(grep -c . "${pens[0]}")
    echo "on-screen pad ($target): $samples pen samples of a fast stroke through 301 positions"
    # Wine's X11 driver merges pointer motion before Windows' move history or raw input can
    # keep it (input_routes.sh measures each): there the pad has what Wine delivered.
    if [ "$target" = win32 ]; then
      [ "$samples" -ge 2 ] || fail "$samples pen samples of a fast stroke"
    else
      [ "$samples" -ge 301 ] || fail "$samples pen samples of a stroke through 301 positions"
    fi
  else
    fail "no pen file: $(ls "$work/fast")"
  fi
fi

case=clear
if start_case clear --timeout 60; then
  drag 28,66 188,36 328,96
  click "${clear_button[@]}"
  sleep 0.5
  screenshot clear
  shot_color $ink "${area[@]}" 0 0 "the area is empty"
  # OK on an empty pad does not end the signing: Cancel is the way out without a signature.
  click "${ok_button[@]}"
  sleep 1
  [ -n "$(windows)" ] || fail "OK on an empty pad closed the window"
  click "${cancel_button[@]}"
  finish_case 1
  no_files
fi

case=cancel
if start_case cancel --logo "$rel/logo.png" --timeout 60; then
  drag 28,66 328,96
  screenshot cancel
  click "${cancel_button[@]}"
  finish_case 1
  no_files
fi

# The demo aborts the signing when its time is over.
case=abort
if start_case abort --timeout 4; then
  screenshot abort
  finish_case 2
  no_files
fi

# A click is no signature: OK stays disabled, Enter does nothing, Escape cancels.
case=dot
if start_case dot --timeout 60; then
  click $((area_x + 100)) $((area_y + 60))
  sleep 0.5
  screenshot dot
  click "${ok_button[@]}"
  xdotool key --window "$wid" Return
  sleep 1
  [ -n "$(windows)" ] || fail "a dot was taken as a signature"
  xdotool key --window "$wid" Escape
  finish_case 1
  no_files
fi

# Two strokes, Ctrl+Z takes the second away, Enter signs with the first.
case=keys
if start_case keys --timeout 60; then
  drag 28,66 88,46 148,86 208,46 268,86 328,66
  drag 48,116 288,116
  xdotool key --window "$wid" ctrl+z
  sleep 0.5
  screenshot undo
  shot_color $ink 150 $((area_y + 100)) 120 30 0 0 "the undone stroke is gone"
  xdotool key --window "$wid" Return
  finish_case 0
  pens=("$work"/keys/*.pen.txt)
  if [ -f "${pens[0]}" ]; then
    strokes=$(awk 'BEGIN { n = 0; blank = 1 } NF == 0 { blank = 1; next }
                   blank { n++; blank = 0 } END { print n }' "${pens[0]}")
    [ "$strokes" = 1 ] || fail "$strokes strokes in the pen samples after an undo, not 1"
  else
    fail "no pen file: $(ls "$work/keys")"
  fi
fi

# A prompt of 127 units wraps and a document text of 4 KiB shows above the area: the window
# grows to hold both (the screenshot shows them); Escape cancels.
case=terms
long_prompt="I, the undersigned, confirm that I have read the terms shown below and agree to them in full, with my signature here."
long_prompt=${long_prompt:0:127}
for i in $(seq 60); do printf 'Clause %d. The signer agrees to every term of this clause, line %d.\n' "$i" "$i"; done |
  head -c 4000 >"$work/terms.txt"
grown=1 prompt=$long_prompt
if start_case terms --timeout 60 --terms "$rel/terms.txt"; then
  [ "$win_w" = "$client_w" ] && [ "$win_h" -ge $((client_h + 120)) ] ||
    fail "the window is ${win_w}x$win_h: not grown for the document, or widened"
  screenshot terms
  xdotool key --window "$wid" Escape
  finish_case 1
  no_files
fi
grown= prompt=

# What a screen reader finds: the prompt as a control, every button with its mnemonic; Tab
# reaches each enabled button in turn.
if [ -n "$controls" ]; then
  case=controls
  if start_case controls --timeout 60; then
    drag 28,66 88,46 148,86 208,46 268,86 328,66
    listed=$(wine "$controls" list 'Velsig signing pad' | tr -d '\r')
    for want in 'Static|Please sign here|' 'Button|&OK|enabled' 'Button|&Undo|enabled' \
      'Button|C&lear|enabled' 'Button|&Cancel|enabled' 'Static|Press OK'; do
      grep -qF "$want" <<<"$listed" || fail "no control $want in: $listed"
    done
    focused=
    for i in 1 2 3 4; do
      xdotool key --window "$wid" Tab
      sleep 0.3
      focused+="$(wine "$controls" focus 'Velsig signing pad' | tr -d '\r');"
    done
    for want in '&OK' '&Undo' 'C&lear' '&Cancel'; do
      grep -qF "|$want;" <<<"$focused" || fail "Tab did not reach $want: $focused"
    done
    echo "on-screen pad (win32): Tab went $focused"
    xdotool key --window "$wid" Escape
    finish_case 1
  fi
fi

# At 144 dpi the Win32 window scales its layout by 1.5 (the model's pixels stay 96-dpi ones).
if [ "$target" = win32 ]; then
  case=dpi
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
  grown=1
  if start_case dpi --timeout 60; then
    [ "$win_w" = $((client_w * 3 / 2)) ] && [ "$win_h" = $((client_h * 3 / 2)) ] ||
      fail "at 144 dpi the window is ${win_w}x$win_h, not $((client_w * 3 / 2))x$((client_h * 3 / 2))"
    screenshot dpi144
    xdotool key --window "$wid" Escape
    finish_case 1
  fi
  grown=
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
fi

# In Arabic the texts come from its catalogue and the parts are mirrored (the screenshot shows
# it); Escape still cancels.
case=arabic
title='Velsig – لوحة التوقيع' grown=1
if start_case arabic --timeout 60 --language ar --terms "$rel/terms.txt"; then
  screenshot arabic
  xdotool key --window "$wid" Escape
  finish_case 1
  no_files
fi
title= grown=

# The pad itself ends the signing at the host's limit, before the host's own abort.
case=limit
if start_case limit --timeout 4 --pad-limit; then
  drag 28,66 188,36 328,96
  sleep 1
  screenshot countdown
  finish_case 2
  no_files
  ! grep -q '^demo: no result after' "$work/$case.log" || fail "the host had to abort"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s); screenshots in $artifacts" >&2
  exit 1
fi
echo "on-screen pad ($target): sign, fast, clear, cancel, abort, dot, keys, terms, arabic, limit${controls:+, controls, dpi} passed; screenshots in $artifacts"
