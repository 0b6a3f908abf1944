#!/usr/bin/env bash
# evidence_timestamp_test.sh: a signing through the demo with a time-stamping authority of the
# test's own (`openssl ts -reply` behind tsa_server.py on the loopback address) and the signer
# fields; the token is checked by the verifier and by `openssl ts -verify`, and refused once a
# byte of it flips, once it lies outside the capture, once it is missing; an authority that
# does not answer fails the signing with nothing left behind.
#   evidence_timestamp_test.sh PRODUCT_DIR VERIFIER SERVER [EMULATOR ARGS...]
set -euo pipefail
product=$1
read -ra verifier <<<"$2"
server_script=$3
shift 3
emulator=("$@")
for t in minisign openssl python3; do
  command -v "$t" >/dev/null || { echo "missing $t: run scripts/install-deps.sh"; exit 1; }
done

here=$(cd "$(dirname "$0")" && pwd)
cd "$product"
work=$(mktemp -d evidence-tsa.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$product/$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
demo=./demo
[ -e demo.exe ] && demo=./demo.exe
abs=$product/$work

# A test CA and the authority's certificate it issues, for time-stamping alone.
source "$here/pdf_authority.sh"
authority_ca "$abs"
authority_make "$abs" TSA
# A certificate of the same shape that did not sign: the verifier must not take its word.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/other.key" -out "$work/other.pem" \
  -days 2 -subj "/CN=vlqx test TSA" -addext "extendedKeyUsage=critical,timeStamping" 2>/dev/null
python3 "$server_script" "$work/TSA.cnf" "$work/port" & server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the authority did not start"
url="http://127.0.0.1:$(cat "$work/port")/tsa"

minisign -G -W -p "$work/sign.pub" -s "$work/sign.key" > /dev/null
printf '%%PDF-1.7 the contract to sign\n' > "$work/contract.pdf"
printf '20 40 0.8 0\n311 47 0.6 100\n' > "$work/pen.txt"

out=$("${emulator[@]}" "$demo" --out "$work/out" --pen "$work/pen.txt" \
      --document "$work/contract.pdf" --sign-with "$work/sign.key" --tsa "$url" \
      --signatory "Ana Núñez" --reason "approves the offer" --location "Lisboa" 2>&1 |
      tr -d '\r') || fail "demo: $out"
grep -q "^demo: StartSignWith 0" <<<"$out" || fail "no signing with options: $out"
grep -q "^demo: data tsr " <<<"$out" || fail "no tsr: entry in the result: $out"

cd "$work/out"
manifest=$(ls ./*.manifest.json)
id=$(basename "$manifest" .manifest.json)
[ -s "$id.manifest.json.tsr" ] || fail "no token beside the signature: $(ls)"
grep -qF '"signer":{"location":"Lisboa","reason":"approves the offer","signatory":"Ana Núñez"}' \
  "$id.manifest.json" || fail "no signer in the manifest: $(cat "$id.manifest.json")"

verify() {
  "${verifier[@]}" verify --document ../contract.pdf --manifest "$id.manifest.json" \
    --signature "$id.manifest.json.minisig" --pubkey ../sign.pub "$@" 2>&1 | tr -d '\r'
}
v=$(verify --tsa-cert ../TSA.pem) || fail "verify refuses the timestamped result: $v"
for line in "ok     timestamp imprint: SHA-256 of the signature file" \
            "ok     timestamp signature: verified with the given authority's key" \
            "ok     timestamp authority: time-stamping certificate of CN=vlqx test TSA" \
            "ok     signer: signatory 'Ana Núñez', reason 'approves the offer', location 'Lisboa'"; do
  grep -qF "$line" <<<"$v" || fail "no '$line' in: $v"
done
grep -q "^ok     timestamp time: " <<<"$v" || fail "time: $v"
v=$(verify) || fail "verify without the certificate: $v"
grep -qF "timestamp: present, not checked: no --tsa-cert given" <<<"$v" || fail "silent: $v"

openssl ts -verify -in "$id.manifest.json.tsr" -data "$id.manifest.json.minisig" \
  -CAfile ../ca.pem -untrusted ../TSA.pem > ../openssl.out 2>&1 ||
  fail "openssl ts -verify: $(cat ../openssl.out)"
grep -q "^Verification: OK" ../openssl.out || fail "openssl: $(cat ../openssl.out)"
cat ../openssl.out

# Refusals: each case changes one thing and must fail the named check.
cp "$id.manifest.json.tsr" ../good.tsr
flip() {  # flip FILE OFFSET
  python3 -c 'import sys; p,o=sys.argv[1],int(sys.argv[2]); b=bytearray(open(p,"rb").read()); b[o]^=1; open(p,"wb").write(b)' "$1" "$2"
}
size=$(stat -c %s ../good.tsr)
imprint=$(python3 -c 'import hashlib,sys; d=hashlib.sha256(open(sys.argv[1],"rb").read()).digest(); print(open(sys.argv[2],"rb").read().find(d))' "$id.manifest.json.minisig" ../good.tsr)
[ "$imprint" -gt 0 ] || fail "the token holds no imprint of the signature file"
gentime=$(python3 -c 'import sys; b=open(sys.argv[1],"rb").read(); print(b.find(b"\x18\x0f")+2)' ../good.tsr)
for c in "imprint:$imprint:timestamp imprint" "genTime:$((gentime + 3)):timestamp signature" \
         "signature value:$((size - 1)):timestamp signature"; do
  IFS=: read -r what at check <<<"$c"
  cp ../good.tsr "$id.manifest.json.tsr"
  flip "$id.manifest.json.tsr" "$at"
  if v=$(verify --tsa-cert ../TSA.pem); then fail "a flipped $what byte verifies: $v"; fi
  grep -q "^FAILED $check: " <<<"$v" || fail "flipped $what: no failed $check: $v"
  if openssl ts -verify -in "$id.manifest.json.tsr" -data "$id.manifest.json.minisig" \
       -CAfile ../ca.pem -untrusted ../TSA.pem > /dev/null 2>&1; then
    fail "openssl takes a token with a flipped $what byte"
  fi
done
cp ../good.tsr "$id.manifest.json.tsr"
if v=$(verify --tsa-cert ../other.pem); then fail "another authority's certificate: $v"; fi
grep -q "^FAILED timestamp signature: " <<<"$v" || fail "other certificate: $v"
rm "$id.manifest.json.tsr"
if v=$(verify --tsa-cert ../TSA.pem); then fail "a missing token verifies: $v"; fi
grep -q "^FAILED timestamp: no token" <<<"$v" || fail "missing token: $v"

# A session replayed from long ago: its manifest re-signed, and a true token over that
# signature, is still refused by the token's time.
sed -i 's/"end":"20[0-9][0-9]-/"end":"2020-/; s/"start":"20[0-9][0-9]-/"start":"2020-/' "$id.manifest.json"
"${verifier[@]}" sign --key ../sign.key "$id.manifest.json" -o "$id.manifest.json.minisig" ||
  fail "re-signing"
openssl ts -query -data "$id.manifest.json.minisig" -sha256 -cert -out ../old.tsq 2>/dev/null
openssl ts -reply -config ../TSA.cnf -queryfile ../old.tsq -out "$id.manifest.json.tsr" 2>/dev/null
if v=$(verify --tsa-cert ../TSA.pem); then fail "a token long after the capture verifies: $v"; fi
grep -q "^FAILED timestamp time: .* outside 2020" <<<"$v" || fail "replayed session: $v"
cd "$product"

# An authority that cannot be reached, never answers or answers without end: the signing fails
# with 5 within the exchange's bound (10 s) and leaves no file.
start_server() {  # start_server MODE: sets url
  rm -f "$work/port"
  python3 "$server_script" "$work/TSA.cnf" "$work/port" "$1" & server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || fail "the $1 authority did not start"
  url="http://127.0.0.1:$(cat "$work/port")/tsa"
}
for mode in closed silent flood; do
  if [ -n "$server_pid" ]; then kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=
  if [ "$mode" = closed ]; then url="http://127.0.0.1:1/"; else start_server "$mode"; fi
  began=$(date +%s)
  out=$("${emulator[@]}" "$demo" --out "$work/$mode" --pen "$work/pen.txt" \
        --document "$work/contract.pdf" --sign-with "$work/sign.key" --tsa "$url" \
        2>&1 | tr -d '\r') || true
  took=$(( $(date +%s) - began ))
  grep -q "^demo: result 5 " <<<"$out" || fail "$mode authority: no output failure: $out"
  [ -z "$(ls -A "$work/$mode" 2>/dev/null)" ] || fail "$mode: files left: $(ls "$work/$mode")"
  [ "$took" -lt 40 ] || fail "$mode authority: the signing took $took s"
done
echo "PASS"
