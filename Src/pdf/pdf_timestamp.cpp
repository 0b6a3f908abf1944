// pdf_timestamp.cpp: the signature-time-stamp tokens a PDF's signatures carry, checked by the
// time-stamping module against the authority's certificate.
#include <gcrypt.h>
#include <ksba.h>

#include "pdf/pdf_ber.h"
#include "pdf/pdf_verify.h"
#include "tsa/der.h"
#include "tsa/tsa.h"

namespace pdf {

namespace {

// id-aa-signatureTimeStampToken, 1.2.840.113549.1.9.16.2.14, as its OID's content.
const std::string kTokenOid("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x02\x0e", 11);

// The token among the SignerInfo's unsigned attributes; empty when there is none.
std::string TokenOf(const std::vector<Element>& parts) {
    unsigned char tag = 0;
    std::string content;
    std::vector<Element> attrs;
    if (parts.empty() || parts.back().tag != 0xA1 || !Open(parts.back().whole, tag, content) ||
        !Children(content, attrs))
        return {};
    for (const Element& a : attrs) {
        std::string body, oid, values;
        std::vector<Element> kids, tokens;
        if (Open(a.whole, tag, body) && Children(body, kids) && kids.size() == 2 &&
            kids[0].tag == 0x06 && Open(kids[0].whole, tag, oid) && oid == kTokenOid &&
            Open(kids[1].whole, tag, values) && Children(values, tokens) && tokens.size() == 1)
            return tokens[0].whole;
    }
    return {};
}

// The token as a granted response, the form the time-stamping module checks.
std::string Granted(const std::string& token) {
    ksba_der_t d = ksba_der_builder_new(0);
    if (!d) return {};
    const unsigned char granted = 0;
    ksba_der_add_tag(d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);
    ksba_der_add_tag(d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);
    ksba_der_add_int(d, &granted, 1, 1);
    ksba_der_add_end(d);
    ksba_der_add_der(d, token.data(), token.size());
    ksba_der_add_end(d);
    return tsa::Built(d);
}

}  // namespace

Code CheckTimestamps(Document& doc, const std::string& authorityDer, bool required,
                     std::vector<Check>& checks) {
    std::vector<Page> pages;
    std::vector<SignatureField> fields;
    Code r = Pages(doc, pages);
    if (r == Code::Ok) r = SignatureFields(doc, pages, fields);
    if (r != Code::Ok) return r;
    for (const SignatureField& f : fields) {
        if (!f.signed_) continue;
        ObjectPtr sig;
        if ((r = SignatureValue(doc, f, sig)) != Code::Ok) return r;
        const Object* contents = sig->Get("Contents");
        std::vector<Element> parts;
        std::string value, token;
        unsigned char tag = 0;
        if (contents && contents->Is(Object::Type::String)) {
            const std::string& c = contents->text;
            const std::size_t n =
                BerLength(reinterpret_cast<const unsigned char*>(c.data()), c.size());
            if (n && SignerInfoParts(c.substr(0, n), parts)) token = TokenOf(parts);
        }
        for (const Element& p : parts)
            if (p.tag == 0x04) Open(p.whole, tag, value);
        if (token.empty() || value.empty()) {
            if (required)
                checks.push_back({f.name + ": timestamp", false, "the signature has no token"});
            continue;
        }
        tsa::Expected e;
        e.digest.resize(32);
        gcry_md_hash_buffer(GCRY_MD_SHA256, &e.digest[0], value.data(), value.size());
        // The token may be of any time: the lines below give it rather than judge it.
        e.earliest = "00000000000000";
        e.latest = "99999999999999";
        e.certDer = authorityDer;
        std::vector<tsa::Check> lines;
        std::string genTime;
        tsa::Verify(Granted(token), e, &lines, &genTime);
        for (const tsa::Check& k : lines) {
            if (k.name == "timestamp time") continue;
            std::string detail = k.detail;
            if (k.name == "timestamp imprint")
                detail = k.ok ? "SHA-256 of the signature value, stamped at " + genTime
                              : "stamps something else than the signature value";
            else if (k.name == "timestamp signature" && authorityDer.empty())
                detail = "not checked: no authority certificate given";
            checks.push_back({f.name + ": " + k.name, k.ok, detail});
        }
    }
    return Code::Ok;
}

}  // namespace pdf
