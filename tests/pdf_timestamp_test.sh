#!/usr/bin/env bash
# pdf_timestamp_test.sh: a B-T signature: vlqx-pdf asks the test's own time-stamping authority
# (`openssl ts -reply` behind tsa_server.py) for a token over the signature value and carries it
# as an unsigned attribute. `openssl ts -verify` takes the token out of the CMS, pdfsig still
# finds the signature valid, and our verifier checks the token against the authority; a token
# of another authority or one over another value is named, and an authority that does not
# answer fails the signing with nothing written.
#   pdf_timestamp_test.sh TOOL SERVER [EMULATOR ARGS...]
set -euo pipefail
tool=$1
server_script=$2
shift 2
run=("$@" "$tool")
for t in rsvg-convert pdfsig certutil openssl python3 sha256sum; do
  command -v "$t" >/dev/null || { echo "missing $t: run scripts/install-deps.sh"; exit 1; }
done
source "$(dirname "$0")/pdf_authority.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/vlqx-pdf-tsa.XXXXXX")
trap 'authority_stop; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
pdf() { "${run[@]}" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }

authority_ca "$work"
authority_make "$work" tsa
authority_make "$work" other
# The authority, and one that reads the query and never answers.
authority_start "$server_script" tsa.cnf port
authority_start "$server_script" tsa.cnf silent-port silent
url="http://127.0.0.1:$(cat port)/tsa"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout signer.key \
  -out signer.crt -days 2 -subj "/CN=VLQX Signer" 2>/dev/null
mkdir nss
certutil -N -d sql:nss --empty-password
certutil -A -d sql:nss -n signer -t "CT,C,C" -i signer.crt
printf '10 10 0.2 0\n50 40 0.9 10\n90 10 0.5 20\n' > pen.txt
printf '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300"><text x="20" y="120" font-size="20">Contract</text></svg>' > page.svg
rsvg-convert -f pdf page.svg -o in.pdf
sign=(sign in.pdf --cert signer.crt --key signer.key --pen pen.txt --page 1 --rect 20,20,150,60)

pdf "${sign[@]}" -o bt.pdf --tsa "$url" > sign.log 2>&1 || fail "sign: $(cat sign.log)"
pdfsig -nssdir sql:nss bt.pdf > pdfsig.log 2>/dev/null || true
grep -q "Signature Validation: Signature is Valid." pdfsig.log || fail "pdfsig: $(cat pdfsig.log)"
grep -q "Total document signed" pdfsig.log || fail "pdfsig: $(cat pdfsig.log)"

# The token and the signature value, out of the CMS by openssl's own parse.
python3 - bt.pdf <<'PY'
import re, subprocess, sys
d = open(sys.argv[1], 'rb').read()
m = list(re.finditer(rb'/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]', d))[-1]
a, b, c, e = map(int, m.groups())
open('sig.der', 'wb').write(bytes.fromhex(d[a + b + 1:c - 1].decode()).rstrip(b'\0') + b'\0\0')
PY
openssl asn1parse -inform DER -in sig.der > asn1.log 2>/dev/null || true
python3 - <<'PY'
import re, subprocess
lines = open('asn1.log').read().splitlines()
# The SignerInfo's signature value: the last OCTET STRING before the unsigned attributes.
at = next(i for i, l in enumerate(lines) if 'id-smime-aa-timeStampToken' in l)
sig = [l for l in lines[:at] if 'OCTET STRING' in l][-1]
off, hl, ln = (int(x) for x in re.match(r'\s*(\d+):d=\d+\s+hl=(\d+)\s+l=\s*(\d+)', sig).groups())
der = open('sig.der', 'rb').read()
open('sigvalue.bin', 'wb').write(der[off + hl:off + hl + ln])
# The token: the SEQUENCE inside the attribute's SET.
tok = lines[at + 2]
off, hl, ln = (int(x) for x in re.match(r'\s*(\d+):d=\d+\s+hl=(\d+)\s+l=\s*(\d+)', tok).groups())
open('token.der', 'wb').write(der[off:off + hl + ln])
PY
[ -s token.der ] || fail "no token in the CMS: $(cat asn1.log)"
openssl ts -verify -token_in -in token.der -data sigvalue.bin -CAfile ca.pem \
  -untrusted tsa.pem > ts.log 2>&1 || fail "openssl ts -verify: $(cat ts.log)"
grep -q "^Verification: OK" ts.log || fail "openssl ts -verify: $(cat ts.log)"

pdf verify bt.pdf --trust signer.crt --tsa-cert tsa.pem > verify.log || fail "$(cat verify.log)"
for line in 'timestamp imprint: SHA-256 of the signature value, stamped at ' \
  'timestamp signature: ' 'timestamp authority: time-stamping certificate of CN=vlqx test tsa'; do
  grep -q "^ok     Signature1: $line" verify.log || fail "verify: $(cat verify.log)"
done
# Another authority's certificate: the token is not its.
if pdf verify bt.pdf --trust signer.crt --tsa-cert other.pem > verify.log; then
  fail "verified by another authority: $(cat verify.log)"
fi
grep -q '^FAILED Signature1: timestamp signature: ' verify.log || fail "$(cat verify.log)"
# A signature made without an authority, asked for a token.
pdf "${sign[@]}" -o bb.pdf > /dev/null
if pdf verify bb.pdf --trust signer.crt --tsa-cert tsa.pem > verify.log; then
  fail "a signature without a token verified: $(cat verify.log)"
fi
grep -q '^FAILED Signature1: timestamp: the signature has no token$' verify.log ||
  fail "$(cat verify.log)"
# The token's imprint changed: outside the signed range, so pdfsig still finds the signature
# valid; ours names the token.
python3 - bt.pdf tampered.pdf "$(sha256sum sigvalue.bin | cut -d' ' -f1)" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
imprint = sys.argv[3].encode()
at = d.lower().find(imprint)
if at < 0:
    sys.exit("the imprint is not in the file")
d = d[:at] + (b'0' if d[at:at + 1] != b'0' else b'1') + d[at + 1:]
open(sys.argv[2], 'wb').write(d)
PY
pdfsig -nssdir sql:nss tampered.pdf 2>/dev/null | grep -q "Signature is Valid." ||
  fail "pdfsig on the tampered token: $(pdfsig -nssdir sql:nss tampered.pdf 2>&1)"
if pdf verify tampered.pdf --trust signer.crt --tsa-cert tsa.pem > verify.log; then
  fail "a tampered token verified: $(cat verify.log)"
fi
grep -q '^FAILED Signature1: timestamp imprint: stamps something else than the signature value$' \
  verify.log || fail "tampered token: $(cat verify.log)"
grep -q '^ok     Signature1: CMS signature: ' verify.log || fail "$(cat verify.log)"

# An authority that never answers: the signing fails, nothing is written.
before=$(sha256sum in.pdf)
if "${run[@]}" "${sign[@]}" -o late.pdf --tsa "http://127.0.0.1:$(cat silent-port)/tsa" \
  > out.log 2> err.log; then
  fail "signed without a token"
fi
grep -q "error 17:" err.log || fail "a silent authority: $(cat err.log)"
[ ! -e late.pdf ] && ! ls late.pdf.tmp* > /dev/null 2>&1 || fail "a silent authority: written"
[ "$(sha256sum in.pdf)" = "$before" ] || fail "the input changed"
echo "all PDF time-stamp checks hold"
