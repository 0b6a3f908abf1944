#!/usr/bin/env bash
# evidence_flow_test.sh: a whole signing through the demo with a document, a signing key and a
# recipient; the result is checked by Debian's minisign, age and sha256sum and by the verifier
# (the native one where given, so that a result made under Wine is verified natively), and one
# flipped byte in any of its files is found and named.
#   evidence_flow_test.sh PRODUCT_DIR VERIFIER [EMULATOR ARGS...]
# VERIFIER is a command line split at spaces (an emulator and the tool, say).
set -euo pipefail
product=$1
read -ra verifier <<<"$2"
shift 2
emulator=("$@")
for t in age age-keygen minisign sha256sum; do
  command -v "$t" >/dev/null || { echo "missing $t: run scripts/install-deps.sh"; exit 1; }
done

cd "$product"
# Below the demo's folder and named relatively, so that a Windows demo under Wine finds it too.
work=$(mktemp -d evidence-flow.XXXXXX)
trap 'rm -rf "$product/$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
demo=./demo
[ -e demo.exe ] && demo=./demo.exe

age-keygen -o "$work/id.txt" 2>/dev/null
age-keygen -y "$work/id.txt" > "$work/recipient.txt"
minisign -G -W -p "$work/sign.pub" -s "$work/sign.key" > /dev/null
printf '%%PDF-1.7 the contract to sign\n' > "$work/contract.pdf"
# Pen samples in the form the companion writes them back, so the opened envelope must equal it.
cat > "$work/pen.txt" <<'PEN'
20.00 40.00 0.800 0
311.37 47.19 0.613 100

160.00 80.00 1.000 200
161.29 150.00 0.500 300
PEN

out=$("${emulator[@]}" "$demo" --out "$work/out" --pen "$work/pen.txt" \
      --document "$work/contract.pdf" --sign-with "$work/sign.key" \
      --seal-to "$work/recipient.txt" 2>&1 | tr -d '\r') || fail "demo: $out"
grep -q "^demo: StartSignWith 0" <<<"$out" || fail "no signing with options: $out"

cd "$work/out"
manifest=$(ls ./*.manifest.json)
id=$(basename "$manifest" .manifest.json)
expected=$(printf '%s\n' "$id.manifest.json" "$id.manifest.json.age" "$id.manifest.json.minisig" \
  "$id.pen.txt.age" "$id.png" | sort)
[ "$(ls | sort)" = "$expected" ] || fail "the folder holds: $(ls)"
# No pen data in the clear: no pen text file, and no file holds a line of the samples.
for line in "311.37 47.19 0.613 100" "161.29 150.00 0.500 300"; do
  if grep -rqF "$line" .; then fail "pen data in the clear in the output folder"; fi
  if grep -qF "$line" <<<"$out"; then fail "pen data in the demo's output"; fi
done

minisign -V -p ../sign.pub -m "$id.manifest.json" -x "$id.manifest.json.minisig" > minisign.out ||
  fail "minisign does not accept the manifest's signature"
grep -q "session:$id" minisign.out || fail "trusted comment: $(cat minisign.out)"
rm minisign.out
age -d -i ../id.txt -o ../opened.txt "$id.pen.txt.age" || fail "age cannot open the envelope"
cmp -s ../opened.txt ../pen.txt || fail "the envelope holds other pen data"
# The recipient's copy of the manifest: the same bytes as the signed one.
age -d -i ../id.txt -o ../manifest.opened "$id.manifest.json.age" ||
  fail "age cannot open the manifest's envelope"
cmp -s ../manifest.opened "$id.manifest.json" || fail "the sealed manifest is another"

sha() { sha256sum "$1" | cut -d' ' -f1; }
grep -qF "\"document\":{\"alg\":\"sha256\",\"digest\":\"$(sha ../contract.pdf)\"}" "$id.manifest.json" ||
  fail "the document's digest is not in the manifest"
for f in "$id.png" "$id.pen.txt.age"; do
  grep -qF "{\"name\":\"$f\",\"sha256\":\"$(sha "$f")\"}" "$id.manifest.json" ||
    fail "$f's digest is not in the manifest"
done
grep -qF "\"pad\":{\"type\":2}" "$id.manifest.json" || fail "pad type: $(cat "$id.manifest.json")"

ev() { "${verifier[@]}" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
verify=(verify --document ../contract.pdf --manifest "$id.manifest.json"
        --signature "$id.manifest.json.minisig" --pubkey ../sign.pub)
result=$(ev "${verify[@]}") || fail "verify of the intact result: $result"
grep -q "^skip *sealed manifest: not checked" <<<"$result" || fail "the sealed copy unnamed: $result"
result=$(ev "${verify[@]}" --identity ../id.txt) || fail "verify with the identity: $result"
grep -q "^ok *sealed manifest:" <<<"$result" || fail "the sealed copy not checked: $result"
# The sealed copy is not in the manifest it holds: only the identity's check finds it gone.
mv "$id.manifest.json.age" ../keep.age
set +e
result=$(ev "${verify[@]}" --identity ../id.txt)
code=$?
set -e
mv ../keep.age "$id.manifest.json.age"
[ "$code" = 1 ] && grep -q "^FAILED sealed manifest:" <<<"$result" ||
  fail "the sealed copy removed, exit $code: $result"

flip() {  # file offset
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
sig="$id.manifest.json.minisig"
# The signature's first line is its untrusted comment, which no key covers.
sigline=$(( $(head -n1 "$sig" | wc -c) + 10 ))
trusted=$(( $(head -n2 "$sig" | wc -c) + 20 ))
last() { echo $(( $(wc -c < "$1") - 1 )); }
rows=("../contract.pdf 0 document" "../contract.pdf $(last ../contract.pdf) document"
      "$id.png 0 entry $id.png" "$id.png $(last "$id.png") entry $id.png"
      "$id.png 400 entry $id.png"
      "$id.manifest.json 2 signature" "$id.manifest.json 300 signature"
      "$sig $sigline signature" "$sig $trusted signature"
      "$id.pen.txt.age 30 entry $id.pen.txt.age" "$id.pen.txt.age $(last "$id.pen.txt.age") entry $id.pen.txt.age")
for row in "${rows[@]}"; do
  read -r file offset check <<<"$row"
  cp "$file" ../keep
  flip "$file" "$offset"
  set +e
  result=$(ev "${verify[@]}")
  code=$?
  minisign -V -p ../sign.pub -m "$id.manifest.json" -x "$sig" >/dev/null 2>&1
  minisigned=$?
  age -d -i ../id.txt -o /dev/null "$id.pen.txt.age" 2>/dev/null
  opened=$?
  set -e
  cp ../keep "$file"
  [ "$code" = 1 ] || fail "$file at $offset: exit $code, expected 1: $result"
  first=$(grep -m1 '^FAILED' <<<"$result" || true)
  [[ "$first" == "FAILED $check:"* ]] || fail "$file at $offset: expected '$check' to fail: $result"
  case "$file" in
    *.manifest.json|*.minisig) [ "$minisigned" != 0 ] || fail "minisign accepts $file flipped at $offset" ;;
    *.pen.txt.age) [ "$opened" != 0 ] || fail "age opens $file flipped at $offset" ;;
  esac
done
ev "${verify[@]}" > /dev/null || fail "the restored result no longer verifies"
echo "evidence flow: all checks passed"
