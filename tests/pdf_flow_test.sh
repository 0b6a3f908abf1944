#!/usr/bin/env bash
# pdf_flow_test.sh: a whole signing through the demo with the simulated pad, its document a PDF
# (of cairo, Ghostscript, qpdf with object streams, qpdf linearized, pdfTeX) that the demo then
# signs through VLQX7310_PdfSign with the signing's ink and evidence; pdfsig (the signer trusted
# in an NSS database made here), qpdf --check and vlqx-pdf verify check it, and the manifest's
# document digest is the PDF's before its signature. Once more with the test's own time-stamping
# authority named (B-T): the token is checked against it, and an authority that never answers
# fails the PDF's signing with nothing written.
#   pdf_flow_test.sh PRODUCT_DIR VERIFIER [EMULATOR ARGS...]
# VERIFIER is a command line split at spaces (an emulator and vlqx-pdf, say).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/pdf_authority.sh"
product=$1
read -ra verifier <<<"$2"
shift 2
emulator=("$@")
for t in pdfsig qpdf gs certutil openssl minisign rsvg-convert sha256sum; do
  command -v "$t" >/dev/null || { echo "missing $t: run scripts/install-deps.sh"; exit 1; }
done

cd "$product"
# Below the demo's folder and named relatively, so that a Windows demo under Wine finds it too.
work=$(mktemp -d pdf-flow.XXXXXX)
trap 'authority_stop; rm -rf "$product/$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
demo=./demo
[ -e demo.exe ] && demo=./demo.exe

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ec.key" \
  -out "$work/ec.crt" -days 30 -subj "/CN=VLQX Flow Signer" 2>/dev/null
mkdir "$work/nss"
certutil -N -d "sql:$work/nss" --empty-password
certutil -A -d "sql:$work/nss" -n ec -t "CT,C,C" -i "$work/ec.crt"
minisign -G -W -p "$work/sign.pub" -s "$work/sign.key" > /dev/null
# The document as several producers in Debian make it.
printf '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300"><text x="20" y="120" font-size="20">Contract</text></svg>' > "$work/page.svg"
rsvg-convert -f pdf "$work/page.svg" -o "$work/cairo.pdf"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/gs.pdf" "$work/cairo.pdf"
qpdf --object-streams=generate "$work/gs.pdf" "$work/objstm.pdf"
qpdf --linearize "$work/cairo.pdf" "$work/linearized.pdf"
cp /usr/share/doc/libtasn1-doc/libtasn1.pdf "$work/tex.pdf" ||
  fail "no pdfTeX-made PDF: run scripts/install-deps.sh"

# Signs with the demo, then the PDF (more demo options after the name); every check of it, with
# verify_with's options.
verify_with=()
flow() {
  local name=$1
  shift
  local pdf=$work/$name.pdf
  local before
  before=$(sha256sum < "$pdf" | cut -d' ' -f1)
  rm -rf "$work/out"
  out=$("${emulator[@]}" "$demo" --out "$work/out" --sign-with "$work/sign.key" \
        --pdf "$pdf" --pdf-out "$work/signed.pdf" --pdf-cert "$work/ec.crt" \
        --pdf-key "$work/ec.key" --pdf-page 1 --pdf-rect 20,20,200,80 "$@" 2>&1 | tr -d '\r') ||
    fail "$name: demo: $out"
  for line in "StartSignWith 0 (success)" "PdfSign 0 (ok)" "success"; do
    grep -qx "demo: $line" <<<"$out" || fail "$name: no \"$line\": $out"
  done
  grep "^demo: PdfSign\|^demo: pdf " <<<"$out"

  [ "$(sha256sum < "$pdf" | cut -d' ' -f1)" = "$before" ] || fail "$name: the input changed"
  cmp -s -n "$(stat -c %s "$pdf")" "$pdf" "$work/signed.pdf" ||
    fail "$name: the signed PDF does not begin with the input"
  manifest=$(ls "$work"/out/*.manifest.json)
  grep -qF "\"document\":{\"alg\":\"sha256\",\"digest\":\"$before\"}" "$manifest" ||
    fail "$name: the manifest's document is not the PDF before its signature: $(cat "$manifest")"

  pdfsig -nssdir "sql:$work/nss" "$work/signed.pdf" > "$work/pdfsig.log" 2>&1 || true
  for line in "Signature Validation: Signature is Valid." "Total document signed" \
              "Certificate Validation: Certificate is Trusted."; do
    grep -qF -- "- $line" "$work/pdfsig.log" || fail "$name: pdfsig: $(cat "$work/pdfsig.log")"
  done
  qpdf --check "$work/signed.pdf" > "$work/qpdf.log" 2>&1 ||
    fail "$name: qpdf --check: $(cat "$work/qpdf.log")"
  grep -q "No syntax or stream encoding errors" "$work/qpdf.log" ||
    fail "$name: qpdf: $(cat "$work/qpdf.log")"

  # The evidence the PDF carries, checked against its manifest: the document and each entry.
  verify=$("${verifier[@]}" verify "$work/signed.pdf" --trust "$work/ec.crt" "${verify_with[@]}" |
           tr -d '\r') ||
    fail "$name: verify: $verify"
  id=$(basename "$manifest" .manifest.json)
  for check in "Signature1: signer: " "$id.manifest.json: document: " \
               "$id.manifest.json: $id.png: " "$id.manifest.json: $id.pen.txt: "; do
    grep -qF "ok     $check" <<<"$verify" || fail "$name: no \"$check\" held: $verify"
  done
  echo "ok $name: $(grep -c '^ok ' <<<"$verify") checks hold"
}
for name in cairo gs objstm linearized tex; do flow "$name"; done

authority_ca "$work"
authority_make "$work" tsa
authority_start "$here/support/tsa_server.py" "$work/tsa.cnf" "$work/port"
authority_start "$here/support/tsa_server.py" "$work/tsa.cnf" "$work/silent-port" silent
verify_with=(--tsa-cert "$work/tsa.pem")
flow cairo --pdf-tsa "http://127.0.0.1:$(cat "$work/port")/tsa"
for check in "timestamp imprint: SHA-256 of the signature value, stamped at " \
             "timestamp signature: " "timestamp authority: "; do
  grep -qF "ok     Signature1: $check" <<<"$verify" || fail "B-T: no \"$check\" held: $verify"
done
echo "ok B-T: the token of the test's authority verifies"
rm -rf "$work/out" "$work/signed.pdf"
out=$("${emulator[@]}" "$demo" --out "$work/out" --sign-with "$work/sign.key" \
      --pdf "$work/cairo.pdf" --pdf-out "$work/signed.pdf" --pdf-cert "$work/ec.crt" \
      --pdf-key "$work/ec.key" --pdf-page 1 --pdf-rect 20,20,200,80 \
      --pdf-tsa "http://127.0.0.1:$(cat "$work/silent-port")/tsa" 2>&1 | tr -d '\r') || true
grep -q "^demo: PdfSign 17 " <<<"$out" || fail "B-T, a silent authority: $out"
[ ! -e "$work/signed.pdf" ] || fail "B-T, a silent authority: a signed PDF was written"
echo "ok B-T: a silent authority fails the PDF's signing, nothing written"
