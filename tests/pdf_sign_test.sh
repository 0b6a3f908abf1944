#!/usr/bin/env bash
# pdf_sign_test.sh: vlqx-pdf signs PDFs made here by several producers, and independent tools
# check the result: pdfsig (the test certificates trusted in an NSS database made here), qpdf
# --check, openssl cms -verify over the ByteRange's bytes. A signature made by pdfsig stays valid
# beside ours, a flipped byte is a digest mismatch, and each bad input gives its code and writes
# nothing.
#   pdf_sign_test.sh TOOL [EMULATOR ARGS...]
set -euo pipefail
tool=$1
shift
run=("$@" "$tool")
for t in rsvg-convert gs qpdf pdfsig pdfinfo pdftoppm certutil pk12util openssl python3 sha256sum; do
  command -v "$t" >/dev/null || { echo "missing $t: run scripts/install-deps.sh"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vlqx-pdf-sign.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
# The Windows build's console text has CR LF line ends.
pdf() { "${run[@]}" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# Signers: RSA 2048 and ECDSA P-256, and another tool's key that pdfsig signs with from NSS.
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.crt -days 30 \
  -subj "/CN=VLQX RSA Signer" 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.crt \
  -days 30 -subj "/CN=VLQX EC Signer" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.crt -days 30 \
  -subj "/CN=Other Tool" 2>/dev/null
openssl x509 -in ec.crt -outform DER -out ec.der
# A signer issued by a certificate authority, which alone is trusted.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
  -subj "/CN=VLQX Test CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/CN=VLQX Leaf" 2>/dev/null
openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -out leaf.crt \
  2>/dev/null
# And one issued by an intermediate authority, its file holding both certificates.
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > ca.ext
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout inter.key -out inter.csr \
  -subj "/CN=VLQX Intermediate" 2>/dev/null
openssl x509 -req -in inter.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile ca.ext \
  -out inter.crt 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout deep.key -out deep.csr -subj "/CN=VLQX Deep" 2>/dev/null
openssl x509 -req -in deep.csr -CA inter.crt -CAkey inter.key -CAcreateserial -days 30 \
  -out deep-only.crt 2>/dev/null
cat deep-only.crt inter.crt > deep.crt
mkdir nss
certutil -N -d sql:nss --empty-password
certutil -A -d sql:nss -n rsa -t "CT,C,C" -i rsa.crt
certutil -A -d sql:nss -n ec -t "CT,C,C" -i ec.crt
certutil -A -d sql:nss -n ca -t "CT,C,C" -i ca.crt
openssl pkcs12 -export -inkey other.key -in other.crt -out other.p12 -passout pass: -name other
pk12util -i other.p12 -d sql:nss -W '' >/dev/null
certutil -M -d sql:nss -n other -t "CT,C,C"

printf '10 10 0.2 0\n50 40 0.9 10\n90 10 0.5 20\n\n20 60 1 30\n80 62 0.7 40\n' > pen.txt

# The producers' PDFs.
printf '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300"><rect x="10" y="10" width="120" height="60" fill="teal"/><text x="20" y="120" font-size="20">Contract</text></svg>' > page.svg
rsvg-convert -f pdf page.svg -o cairo.pdf
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=gs.pdf cairo.pdf
qpdf --object-streams=generate gs.pdf objstm.pdf
qpdf --linearize cairo.pdf linearized.pdf
pdfsig -nssdir sql:nss -add-signature -nick other cairo.pdf presigned.pdf 2>/dev/null
# pdfTeX's, as a Debian documentation package ships it.
tex=/usr/share/doc/libtasn1-doc/libtasn1.pdf
[ -r "$tex" ] || fail "missing $tex: run scripts/install-deps.sh"
pdfinfo "$tex" | grep -q '^Producer: *pdfTeX' || fail "$tex: not pdfTeX's: $(pdfinfo "$tex")"
cp "$tex" tex.pdf
# An empty signature field, and one of no size for an invisible signature; the offsets left for
# qpdf to reconstruct.
printf '%%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] >> >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Annots [4 0 R 5 0 R] >> endobj
4 0 obj << /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /Rect [30 30 230 110] /F 4 /P 3 0 R >> endobj
5 0 obj << /Type /Annot /Subtype /Widget /FT /Sig /T (Hidden) /Rect [0 0 0 0] /F 2 /P 3 0 R >> endobj
trailer << /Root 1 0 R /Size 6 >>\n%%%%EOF\n' > raw-field.pdf
qpdf raw-field.pdf field.pdf 2>/dev/null || [ $? -eq 3 ] || fail "qpdf could not make field.pdf"

# Splits a signed PDF's last signature into the bytes it covers and its DER.
cat > ranges.py <<'PY'
import re, sys
d = open(sys.argv[1], 'rb').read()
m = list(re.finditer(rb'/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]', d))[-1]
a, b, c, e = map(int, m.groups())
if a != 0 or c + e != len(d):
    sys.exit("the ByteRange does not cover the file from its start to its end")
open(sys.argv[2], 'wb').write(d[a:a + b] + d[c:c + e])
open(sys.argv[3], 'wb').write(bytes.fromhex(d[a + b + 1:c - 1].decode()))
PY

# Signs IN with KEY into OUT and checks it with every tool; SIGS is how many valid signatures
# pdfsig is to find.
check() {
  local in=$1 key=$2 cert=$3 sigs=$4 out=$5
  shift 5
  local before
  before=$(sha256sum "$in")
  pdf sign "$in" -o "$out" --cert "$cert" --key "$key" --pen pen.txt --reason "Agreed" \
    --location "Berlin" --name "Jane Doe" "$@" > sign.log 2> sign.err ||
    fail "$in: sign: $(cat sign.log sign.err)"
  # Nothing on standard error when all went well, libgcrypt's own notes included.
  [ ! -s sign.err ] || fail "$in: sign wrote to standard error: $(cat sign.err)"
  [ "$(sha256sum "$in")" = "$before" ] || fail "$in: the input changed"
  cmp -s -n "$(stat -c %s "$in")" "$in" "$out" || fail "$in: the output does not begin with it"
  qpdf --check "$out" > qpdf.log 2>&1 || fail "$in: qpdf --check: $(cat qpdf.log)"
  grep -q "No syntax or stream encoding errors" qpdf.log || fail "$in: qpdf: $(cat qpdf.log)"
  pdfsig -nssdir sql:nss "$out" > pdfsig.log 2>/dev/null || true
  [ "$(grep -c 'Signature Validation: Signature is Valid.' pdfsig.log)" -eq "$sigs" ] ||
    fail "$in: pdfsig: $(cat pdfsig.log)"
  [ "$(grep -c 'Certificate Validation: Certificate is Trusted.' pdfsig.log)" -eq "$sigs" ] ||
    fail "$in: pdfsig: $(cat pdfsig.log)"
  grep -q "Total document signed" pdfsig.log || fail "$in: pdfsig: $(cat pdfsig.log)"
  grep -q "Signature Type: ETSI.CAdES.detached" pdfsig.log || fail "$in: $(cat pdfsig.log)"
  python3 ranges.py "$out" signed.bin sig.der || fail "$in: ByteRange"
  local anchor="${cert%.*}.crt"
  [ "$cert" != leaf.crt ] && [ "$cert" != deep.crt ] || anchor=ca.crt
  openssl cms -verify -binary -inform DER -in sig.der -content signed.bin -CAfile "$anchor" \
    -purpose any -out /dev/null 2> cms.log || fail "$in: openssl cms -verify: $(cat cms.log)"
  # signing-certificate-v2 names the signer's own certificate (its file's first) by SHA-256.
  local certHash
  certHash=$(openssl x509 -in "$cert" -outform DER | sha256sum | cut -d' ' -f1)
  openssl cms -cmsout -print -inform DER -in sig.der > attrs.log
  sed -n '/signedAttrs:/,/signatureAlgorithm:/p' attrs.log |
    grep -A6 'id-smime-aa-signingCertificateV2' | grep -qi "OCTET STRING .*:$certHash$" ||
    fail "$in: no signing-certificate-v2 of $cert: $(cat attrs.log)"
  # Our verifier, trusting every anchor of the test.
  pdf verify "$out" --trust rsa.crt ec.der other.crt ca.crt > verify.log ||
    fail "$in: verify: $(cat verify.log)"
  [ "$(grep -c '^ok .*: signer: ' verify.log)" -eq "$sigs" ] || fail "$in: $(cat verify.log)"
  echo "ok $in ($key): $(grep -c "Signature is Valid" pdfsig.log) valid, $(head -c 60 cms.log)"
}

check cairo.pdf rsa.key rsa.crt 1 s-cairo.pdf --page 1 --rect 20,20,150,60
check cairo.pdf ec.key ec.der 1 s-cairo-ec.pdf --page 1 --rect 100,100,120,50
check gs.pdf ec.key ec.crt 1 s-gs.pdf --page 1 --rect 20,150,150,60
check objstm.pdf rsa.key rsa.crt 1 s-objstm.pdf --page 1 --rect 20,20,150,60
check linearized.pdf ec.key ec.crt 1 s-linearized.pdf --page 1 --rect 20,20,150,60
check presigned.pdf rsa.key rsa.crt 2 s-presigned.pdf --page 1 --rect 20,20,150,60
check tex.pdf ec.key ec.crt 1 s-tex.pdf --page 1 --rect 400,20,150,60
check field.pdf rsa.key rsa.crt 1 s-field.pdf --field Approval
check field.pdf ec.key ec.crt 1 s-hidden.pdf --field Hidden
# Our own signed file takes a second signature, the first staying valid.
check s-cairo.pdf ec.key ec.crt 2 s-twice.pdf --page 1 --rect 150,150,100,50
check gs.pdf leaf.key leaf.crt 1 s-leaf.pdf --page 1 --rect 20,20,150,60
pdf verify s-leaf.pdf --trust ca.crt | grep -q '^ok     Signature1: signer: CN=VLQX Leaf issued by the trust anchor CN=VLQX Test CA$' ||
  fail "verify with the CA: $(pdf verify s-leaf.pdf --trust ca.crt)"
check gs.pdf deep.key deep.crt 1 s-deep.pdf --page 1 --rect 20,20,150,60
pdf verify s-deep.pdf --trust ca.crt | grep -q '^ok     Signature1: signer: CN=VLQX Deep issued by CN=VLQX Intermediate issued by the trust anchor CN=VLQX Test CA$' ||
  fail "verify through the intermediate: $(pdf verify s-deep.pdf --trust ca.crt)"
# Trusting another anchor only: the signature holds, its signer does not.
if pdf verify s-leaf.pdf --trust rsa.crt > verify.log; then fail "verified untrusted"; fi
grep -q '^FAILED Signature1: signer: CN=VLQX Leaf: no trust anchor issued it$' verify.log ||
  fail "untrusted: $(cat verify.log)"
grep -q '^ok     Signature1: CMS signature: ' verify.log || fail "untrusted: $(cat verify.log)"

# Evidence carried inside the signed revision as associated files: the manifest of the PDF as it
# was before, a sealed record, the pen text; a second signing adds to the same tree.
sha() { sha256sum "$1" | cut -d' ' -f1; }
head -c 3000 /dev/urandom > S.iso19794-7.age
printf '{"capture":{"end":"2026-12-25T16:26:30.000Z","start":"2026-12-25T16:26:22.123Z"},"channels":["x","y","pressure"],"companion":{"version":"1.0.0"},"document":{"alg":"sha256","digest":"%s"},"entries":[{"name":"S.iso19794-7.age","sha256":"%s"}],"format":"vlqx-evidence-manifest/1","pad":{"type":2},"session":"0f8e2a34-51c7-4d2b-9a0e-6b3c5d7e8f90"}' \
  "$(sha gs.pdf)" "$(sha S.iso19794-7.age)" > S.manifest.json
check gs.pdf rsa.key rsa.crt 1 s-evidence.pdf --page 1 --rect 20,20,150,60 \
  --manifest S.manifest.json --evidence S.iso19794-7.age pen.txt
check s-evidence.pdf ec.key ec.crt 2 s-evidence2.pdf --page 1 --rect 200,20,90,60 \
  --evidence page.svg
qpdf --list-attachments s-evidence2.pdf > attachments.log
for f in S.manifest.json S.iso19794-7.age pen.txt page.svg; do
  grep -q "^$f -> " attachments.log || fail "attachment $f missing: $(cat attachments.log)"
  qpdf --show-attachment="$f" s-evidence2.pdf | cmp -s - "$f" || fail "attachment $f differs"
done
[ "$(wc -l < attachments.log)" -eq 4 ] || fail "attachments: $(cat attachments.log)"
pdf verify s-evidence2.pdf --trust rsa.crt ec.crt > verify.log || fail "$(cat verify.log)"
grep -q "^ok     S.manifest.json: document: the PDF's first $(stat -c %s gs.pdf) bytes" verify.log ||
  fail "evidence document: $(cat verify.log)"
grep -q '^ok     S.manifest.json: S.iso19794-7.age: its SHA-256 as listed$' verify.log ||
  fail "evidence entry: $(cat verify.log)"
# A manifest listing other bytes than the PDF carries: the entry is named.
mkdir other
sed 's/"sha256":"[0-9a-f]*"}\]/"sha256":"'"$(sha pen.txt)"'"}]/' S.manifest.json > other/S.manifest.json
pdf sign gs.pdf -o s-wrong-evidence.pdf --cert rsa.crt --key rsa.key --pen pen.txt --page 1 \
  --rect 20,20,150,60 --manifest other/S.manifest.json --evidence S.iso19794-7.age > /dev/null
if pdf verify s-wrong-evidence.pdf --trust rsa.crt > verify.log; then fail "wrong evidence verified"; fi
grep -q '^FAILED S.manifest.json: S.iso19794-7.age: not the SHA-256 the manifest lists$' verify.log ||
  fail "wrong evidence: $(cat verify.log)"
grep -q '^ok     Signature1: CMS signature: ' verify.log || fail "wrong evidence: $(cat verify.log)"

# pdftoppm renders the ink inside the field's rectangle only, in the pen's proportions (its
# samples span 80 x 52): the pixels that differ from the unsigned page's.
cat > ink.py <<'PY'
import sys
def pgm(path):
    d = open(path, 'rb').read()
    parts = d.split(None, 4)
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][-w * h:]
w, h, before = pgm(sys.argv[1])
_, _, after = pgm(sys.argv[2])
x, y, rw, rh = map(float, sys.argv[3].split(','))
ink = [(i % w, i // w) for i in range(w * h) if abs(before[i] - after[i]) > 40]
if len(sys.argv) > 4:
    # With text lines in the lower quarter: some there, the ink above them.
    band = h - (y + rh / 4)
    text = [p for p in ink if p[1] > band + 1]
    if len(text) < 20:
        sys.exit("no text rendered below the ink: %d pixels" % len(text))
    ink = [p for p in ink if p[1] < band - 1]
if len(ink) < 50:
    sys.exit("no ink rendered: %d pixels" % len(ink))
top = h - (y + rh)
outside = [p for p in ink if not (x - 1 <= p[0] <= x + rw + 1 and top - 1 <= p[1] <= top + rh + 1)]
if outside:
    sys.exit("%d pixels of ink outside the rectangle, e.g. %s" % (len(outside), outside[:3]))
xs, ys = [p[0] for p in ink], [p[1] for p in ink]
aspect = (max(xs) - min(xs)) / (max(ys) - min(ys))
if not 1.3 < aspect < 1.8:
    sys.exit("the ink's aspect is %.2f, not the pen's 1.54" % aspect)
print("ink: %d pixels in %d..%d x %d..%d" % (len(ink), min(xs), max(xs), min(ys), max(ys)))
PY
check cairo.pdf rsa.key rsa.crt 1 s-text.pdf --page 1 --rect 20,20,200,100 --text
for c in "cairo.pdf s-cairo.pdf 20,20,150,60" "gs.pdf s-gs.pdf 20,150,150,60" \
  "objstm.pdf s-objstm.pdf 20,20,150,60" "linearized.pdf s-linearized.pdf 20,20,150,60" \
  "presigned.pdf s-presigned.pdf 20,20,150,60" "tex.pdf s-tex.pdf 400,20,150,60" \
  "cairo.pdf s-text.pdf 20,20,200,100 text"; do
  set -- $c
  pdftoppm -r 72 -gray -singlefile "$1" before && pdftoppm -r 72 -gray -singlefile "$2" after
  python3 ink.py before.pgm after.pgm "$3" ${4:-} || fail "$2: the rendered ink"
done

pdf fields s-field.pdf > fields.log
grep -q '^field "Approval" signed page 1 rect 30 30 230 110$' fields.log ||
  fail "fields after signing: $(cat fields.log)"
pdf fields s-twice.pdf | grep -c '^field "Signature[12]" signed page 1' | grep -qx 2 ||
  fail "fields of a twice-signed file: $(pdf fields s-twice.pdf)"

# One flipped byte inside the signed range.
python3 -c "
import sys; d = bytearray(open('s-cairo.pdf', 'rb').read()); d[200] ^= 1
open('flipped.pdf', 'wb').write(d)"
pdfsig -nssdir sql:nss flipped.pdf 2>/dev/null | grep -q "Signature Validation: Digest Mismatch." ||
  fail "a flipped byte: $(pdfsig -nssdir sql:nss flipped.pdf 2>&1)"
if pdf verify flipped.pdf --trust rsa.crt > verify.log; then fail "a flipped byte verified"; fi
grep -q "^FAILED Signature1: CMS message digest: not the byte range's SHA-256$" verify.log ||
  fail "a flipped byte: $(cat verify.log)"

# Bad inputs: each its code, nothing written, the input unchanged.
qpdf --encrypt user owner 256 -- cairo.pdf encrypted.pdf
head -c "$(($(stat -c %s cairo.pdf) / 2))" cairo.pdf > truncated.pdf
python3 -c "
import re; d = open('cairo.pdf', 'rb').read()
d = re.sub(rb'startxref\s+\d+', b'startxref\n17', d)
open('broken-xref.pdf', 'wb').write(d)"
refuse() {
  local want=$1 in=$2
  shift 2
  local before
  before=$(sha256sum "$in")
  rm -f refused.pdf
  if "${run[@]}" sign "$in" -o refused.pdf --pen pen.txt "$@" > out.log 2> err.log; then
    fail "$in $*: signed"
  fi
  grep -q "error $want:" err.log || fail "$in $*: wanted error $want, got: $(cat err.log)"
  [ ! -e refused.pdf ] || fail "$in $*: wrote an output"
  ! ls refused.pdf.tmp* > /dev/null 2>&1 || fail "$in $*: left a temporary file"
  [ "$(sha256sum "$in")" = "$before" ] || fail "$in $*: the input changed"
  echo "ok refused $in: $(cat err.log)"
}
rect=(--page 1 --rect 20,20,150,60)
refuse 3 encrypted.pdf --cert rsa.crt --key rsa.key "${rect[@]}"
refuse 1 truncated.pdf --cert rsa.crt --key rsa.key "${rect[@]}"
refuse 2 broken-xref.pdf --cert rsa.crt --key rsa.key "${rect[@]}"
refuse 13 cairo.pdf --cert rsa.crt --key ec.key "${rect[@]}"
refuse 13 cairo.pdf --cert other.crt --key rsa.key "${rect[@]}"
refuse 10 cairo.pdf --cert rsa.crt --key rsa.key --page 1 --rect 250,20,100,60
refuse 7 cairo.pdf --cert rsa.crt --key rsa.key --page 2 --rect 20,20,100,60
refuse 9 s-field.pdf --cert rsa.crt --key rsa.key --field Approval
refuse 8 field.pdf --cert rsa.crt --key rsa.key --field Other
# Keys refused: RSA below 2048 bits, an encrypted PKCS#8 key.
openssl req -x509 -newkey rsa:1024 -nodes -keyout small.key -out small.crt -days 30 \
  -subj "/CN=Small" 2>/dev/null
openssl pkcs8 -topk8 -in rsa.key -out locked.key -passout pass:secret
refuse 13 cairo.pdf --cert small.crt --key small.key "${rect[@]}"
refuse 13 cairo.pdf --cert rsa.crt --key locked.key "${rect[@]}"
grep -q "fewer than 2048 bits" <("${run[@]}" sign cairo.pdf -o x.pdf --pen pen.txt --cert small.crt \
  --key small.key "${rect[@]}" 2>&1) || fail "the small key's reason"
grep -q "the private key is encrypted" <("${run[@]}" sign cairo.pdf -o x.pdf --pen pen.txt \
  --cert rsa.crt --key locked.key "${rect[@]}" 2>&1) || fail "the encrypted key's reason"
# The output may not be the input.
cp cairo.pdf same.pdf
before=$(sha256sum same.pdf)
if "${run[@]}" sign same.pdf -o same.pdf --pen pen.txt --cert rsa.crt --key rsa.key "${rect[@]}" \
  2> err.log; then fail "signed over its input"; fi
grep -q "error 11:" err.log || fail "output as input: $(cat err.log)"
[ "$(sha256sum same.pdf)" = "$before" ] || fail "the input was changed"
# A manifest of another document than the one signed.
refuse 11 cairo.pdf --cert rsa.crt --key rsa.key "${rect[@]}" --manifest S.manifest.json
echo "all PDF signing checks hold"
