#!/usr/bin/env bash
# evidence_tool_test.sh: vlqx-evidence as a user runs it, with keys and checks from Debian's age
# and minisign: what the tool seals and signs (natively, or the Windows build under Wine) opens
# and verifies with those tools, and verify names the check a flipped byte breaks.
#   evidence_tool_test.sh TOOL [EMULATOR ARGS...]
set -euo pipefail
tool=$1
shift
run=("$@" "$tool")
for t in age age-keygen minisign sha256sum; do
  command -v "$t" >/dev/null || { echo "missing $t: run scripts/install-deps.sh"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vlqx-evidence-tool.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
# The Windows build's console text has CR LF line ends.
ev() { "${run[@]}" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }

age-keygen -o id.txt 2>/dev/null
age-keygen -y id.txt > recipient.txt
minisign -G -W -p sign.pub -s sign.key > /dev/null

printf '%%PDF-1.7 the contract\n' > contract.pdf
head -c 3000 /dev/urandom > s.png
# Pen data with LF and CR bytes, which a text-mode standard output would change.
{ printf 'x y p\r\n\n'; head -c 70000 /dev/urandom; } > pen.iso

err=$("${run[@]}" seal --recipient recipient.txt pen.iso -o s.iso.age 2>&1 >/dev/null) ||
  fail "seal: $err"
# Nothing on standard error when all went well, libgcrypt's own notes included.
[ -z "$err" ] || fail "seal wrote to standard error: $err"
age -d -i id.txt -o age-opened.iso s.iso.age || fail "age cannot open the sealed envelope"
cmp -s age-opened.iso pen.iso || fail "age opened other bytes than were sealed"

# A manifest in its canonical form, written out by hand: keys sorted, no whitespace.
sha() { sha256sum "$1" | cut -d' ' -f1; }
printf '{"capture":{"end":"2026-12-25T16:26:30.000Z","start":"2026-12-25T16:26:22.123Z"},"channels":["x","y","pressure"],"companion":{"version":"1.0.0"},"document":{"alg":"sha256","digest":"%s"},"entries":[{"name":"s.png","sha256":"%s"},{"name":"s.iso.age","sha256":"%s"}],"format":"vlqx-evidence-manifest/1","pad":{"type":2},"session":"0f8e2a34-51c7-4d2b-9a0e-6b3c5d7e8f90"}' \
  "$(sha contract.pdf)" "$(sha s.png)" "$(sha s.iso.age)" > s.manifest.json

ev sign --key sign.key s.manifest.json -o s.manifest.json.minisig || fail "sign"
minisign -V -p sign.pub -m s.manifest.json -x s.manifest.json.minisig > minisign.out ||
  fail "minisign does not accept the signature"
grep -q "session:0f8e2a34-51c7-4d2b-9a0e-6b3c5d7e8f90" minisign.out ||
  fail "the trusted comment does not name the session: $(cat minisign.out)"

verify=(verify --document contract.pdf --manifest s.manifest.json
        --signature s.manifest.json.minisig --pubkey sign.pub)
out=$(ev "${verify[@]}") || fail "verify of an intact result: $out"
for check in "public key" signature manifest document "entry s.png" "entry s.iso.age"; do
  grep -q "^ok *$check:" <<<"$out" || fail "no passed '$check' line in: $out"
done

# One flipped byte per file, each at two offsets: exit 1, and the covering check named.
flip() {  # file offset
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
for row in "contract.pdf 0 document" "contract.pdf 12 document" "s.png 0 entry s.png" \
           "s.png 2999 entry s.png" "s.iso.age 40 entry s.iso.age" "s.iso.age 60000 entry s.iso.age" \
           "s.manifest.json 3 signature" "s.manifest.json 400 signature" \
           "s.manifest.json.minisig 60 signature" "s.manifest.json.minisig 160 signature"; do
  read -r file offset check <<<"$row"
  cp "$file" keep
  flip "$file" "$offset"
  set +e
  out=$(ev "${verify[@]}")
  code=$?
  set -e
  mv keep "$file"
  [ "$code" = 1 ] || fail "$file at $offset: exit $code, expected 1: $out"
  first=$(grep -m1 '^FAILED' <<<"$out" || true)
  [[ "$first" == "FAILED $check:"* ]] || fail "$file at $offset: expected '$check' to fail first: $out"
  if [ "$file" = s.manifest.json ] || [ "$file" = s.manifest.json.minisig ]; then
    cp "$file" keep
    flip "$file" "$offset"
    if minisign -V -p sign.pub -m s.manifest.json -x s.manifest.json.minisig >/dev/null 2>&1; then
      mv keep "$file"
      fail "minisign accepts $file flipped at $offset"
    fi
    mv keep "$file"
  fi
done
ev "${verify[@]}" > /dev/null || fail "the restored result no longer verifies"

# open: to a file and to standard output, ours and age's envelopes.
ev open --identity id.txt s.iso.age -o opened.iso || fail "open -o"
cmp -s opened.iso pen.iso || fail "open -o wrote other bytes"
"${run[@]}" open --identity id.txt s.iso.age > stdout.iso || fail "open to standard output"
cmp -s stdout.iso pen.iso || fail "open changed bytes on standard output"
age -R recipient.txt -o theirs.age pen.iso
ev open --identity id.txt theirs.age -o theirs.iso || fail "open of age's envelope"
cmp -s theirs.iso pen.iso || fail "age's envelope opened to other bytes"

# Key errors: a clear code and text, exit 1; bad usage: exit 2.
set +e
err=$("${run[@]}" open --identity recipient.txt s.iso.age 2>&1 >/dev/null | tr -d '\r')
code=$?
"${run[@]}" verify --document contract.pdf > /dev/null 2>&1
usage=$?
set -e
[ "$code" = 1 ] || fail "open with a recipient file as identity: exit $code"
grep -q "wrong key type" <<<"$err" || fail "no key type error in: $err"
[ "$usage" = 2 ] || fail "verify without its options: exit $usage, expected 2"
# Hostile input ends with exit 1 and a reason, at once: a 50,000-deep manifest (signed, so that
# it is parsed), a FIFO with no writer and /dev/zero as the public key, a FIFO as the record.
head -c 50000 /dev/zero | tr '\0' '[' > deep.json
head -c 50000 /dev/zero | tr '\0' ']' >> deep.json
mkfifo key.fifo
set +e
ev sign --key sign.key deep.json -o deep.json.minisig > /dev/null 2>&1
signed=$?
deep=$(timeout 60 "${run[@]}" verify --document contract.pdf --manifest deep.json \
  --signature deep.json.minisig --pubkey sign.pub 2>&1 | tr -d '\r')
deepCode=${PIPESTATUS[0]}
fifo=$(timeout 20 "${run[@]}" verify "${verify[@]:1:6}" --pubkey key.fifo 2>&1 | tr -d '\r')
fifoCode=${PIPESTATUS[0]}
zero=$(timeout 20 "${run[@]}" verify "${verify[@]:1:6}" --pubkey /dev/zero 2>&1 | tr -d '\r')
zeroCode=${PIPESTATUS[0]}
render=$(timeout 20 "${run[@]}" render key.fifo -o drawn.png 2>&1 | tr -d '\r')
renderCode=${PIPESTATUS[0]}
set -e
[ "$renderCode" = 1 ] || fail "render of a FIFO: exit $renderCode, expected 1: $render"
grep -q "key.fifo is not a regular file" <<<"$render" || fail "render of a FIFO: $render"
[ "$signed" = 0 ] || fail "sign of a deep text: exit $signed"
[ "$deepCode" = 1 ] || fail "verify of a deep manifest: exit $deepCode, expected 1: $deep"
grep -q "^FAILED manifest: .*nested deeper than 64" <<<"$deep" || fail "no nesting failure: $deep"
for row in "fifo $fifoCode key.fifo" "zero $zeroCode /dev/zero"; do
  read -r name code file <<<"$row"
  out=$fifo
  [ "$name" = zero ] && out=$zero
  [ "$code" = 1 ] || fail "verify --pubkey $file: exit $code, expected 1: $out"
  grep -q "^FAILED public key: $file is not a regular file" <<<"$out" || fail "--pubkey $file: $out"
done
echo "evidence tool: all checks passed"
