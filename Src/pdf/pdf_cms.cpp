#include <gcrypt.h>
#include <ksba.h>

#include <algorithm>
#include <vector>

#include "pdf/pdf_ber.h"
#include "pdf/pdf_sign.h"

namespace pdf {

namespace {

void KeepInto(void* s, const void* data, std::size_t n) {
    static_cast<std::string*>(s)->append(static_cast<const char*>(data), n);
}

struct Owned {
    ksba_cms_t cms = nullptr;
    ksba_writer_t writer = nullptr;
    ~Owned() {
        ksba_cms_release(cms);
        ksba_writer_release(writer);
    }
};

struct Builder {
    ksba_der_t d = ksba_der_builder_new(0);
    ~Builder() { ksba_der_release(d); }
    bool Take(std::string& out) {
        unsigned char* p = nullptr;
        std::size_t n = 0;
        if (!d || ksba_der_builder_get(d, &p, &n)) return false;
        out.assign(reinterpret_cast<char*>(p), n);
        ksba_free(p);
        return true;
    }
};

gpg_error_t AddChain(ksba_cms_t cms, const SignerKey& key) {
    for (void* c : key.Chain())
        if (gpg_error_t err = ksba_cms_add_cert(cms, static_cast<ksba_cert_t>(c))) return err;
    return 0;
}

std::string Sha256(const std::string& bytes) {
    std::string h(32, '\0');
    gcry_md_hash_buffer(GCRY_MD_SHA256, &h[0], bytes.data(), bytes.size());
    return h;
}

// The element again with edit applied to the children found by following path (an index per
// level, -1 for the last); libksba's builder writes every length that changes on the way.
template <typename Edit>
bool Rewrite(const std::string& element, const int* path, std::size_t depth, Edit edit,
             std::string& out) {
    std::string content;
    unsigned char tag = 0;
    std::vector<Element> kids;
    if (!Open(element, tag, content) || !(tag & 0x20) || !Children(content, kids)) return false;
    if (depth == 0) {
        if (!edit(kids)) return false;
    } else {
        int at = path[0] < 0 ? static_cast<int>(kids.size()) - 1 : path[0];
        if (at < 0 || at >= static_cast<int>(kids.size())) return false;
        std::string changed;
        if (!Rewrite(kids[at].whole, path + 1, depth - 1, edit, changed)) return false;
        kids[at].whole = changed;
    }
    Builder b;
    ksba_der_add_tag(b.d, tag >> 6, tag & 0x1f);
    for (const Element& k : kids) ksba_der_add_der(b.d, k.whole.data(), k.whole.size());
    ksba_der_add_end(b.d);
    return b.Take(out);
}

// ESS signing-certificate-v2 (RFC 5035): the certificate's SHA-256 (the default algorithm, so
// left out) and its issuer and serial number, taken from the certificate's own DER.
bool SigningCertificateV2(ksba_cert_t cert, std::string& attribute) {
    std::size_t n = 0;
    const unsigned char* image = ksba_cert_get_image(cert, &n);
    if (!image) return false;
    const std::string der(reinterpret_cast<const char*>(image), n);
    std::string certificate, tbs;
    unsigned char tag = 0;
    std::vector<Element> parts, fields;
    if (!Open(der, tag, certificate) || !Children(certificate, parts) || parts.empty() ||
        !Open(parts[0].whole, tag, tbs) || tag != 0x30 || !Children(tbs, fields))
        return false;
    std::size_t at = !fields.empty() && fields[0].tag == 0xA0 ? 1 : 0;  // version [0]
    if (fields.size() < at + 3 || fields[at].tag != 0x02 || fields[at + 2].tag != 0x30)
        return false;
    const std::string hash = Sha256(der);
    Builder b;
    ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);
    ksba_der_add_oid(b.d, "1.2.840.113549.1.9.16.2.47");
    ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SET);
    ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);  // SigningCertificateV2
    ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);  // certs
    ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);  // ESSCertIDv2
    ksba_der_add_val(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_OCTET_STRING, hash.data(), 32);
    ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);  // IssuerSerial
    ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);  // GeneralNames
    ksba_der_add_tag(b.d, KSBA_CLASS_CONTEXT, 4);                     // directoryName
    ksba_der_add_der(b.d, fields[at + 2].whole.data(), fields[at + 2].whole.size());
    ksba_der_add_end(b.d);
    ksba_der_add_end(b.d);
    ksba_der_add_der(b.d, fields[at].whole.data(), fields[at].whole.size());
    for (int i = 0; i < 6; ++i) ksba_der_add_end(b.d);
    return b.Take(attribute);
}

// libksba's own signed attributes with ours added, as the SET that is signed (DER: sorted).
bool SignedAttributes(const std::string& ksbaSet, const std::string& extra, std::string& set) {
    std::string content;
    unsigned char tag = 0;
    std::vector<Element> attrs;
    if (!Open(ksbaSet, tag, content) || tag != 0x31 || !Children(content, attrs)) return false;
    attrs.push_back({0x30, extra});
    std::sort(attrs.begin(), attrs.end(),
              [](const Element& a, const Element& b) { return a.whole < b.whole; });
    Builder b;
    ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SET);
    for (const Element& a : attrs) ksba_der_add_der(b.d, a.whole.data(), a.whole.size());
    ksba_der_add_end(b.d);
    return b.Take(set);
}

}  // namespace

Code BuildCms(const SignerKey& key, const unsigned char digest[32], const Stamper& stamp,
              std::string& der, std::string* why) {
    auto fail = [why](const char* step, gpg_error_t err) {
        if (why) *why = std::string(step) + (err ? std::string(": ") + gpg_strerror(err) : "");
        return Code::Crypto;
    };
    Owned o;
    auto cert = static_cast<ksba_cert_t>(key.Certificate());
    gpg_error_t err;
    if ((err = ksba_writer_new(&o.writer)) || (err = ksba_writer_set_mem(o.writer, 4096)) ||
        (err = ksba_cms_new(&o.cms)) ||
        (err = ksba_cms_set_reader_writer(o.cms, nullptr, o.writer)) ||
        (err = ksba_cms_set_content_type(o.cms, 0, KSBA_CT_SIGNED_DATA)) ||
        (err = ksba_cms_set_content_type(o.cms, 1, KSBA_CT_DATA)) ||
        (err = ksba_cms_add_digest_algo(o.cms, "2.16.840.1.101.3.4.2.1")) ||
        (err = ksba_cms_add_signer(o.cms, cert)) || (err = ksba_cms_add_cert(o.cms, cert)) ||
        (err = AddChain(o.cms, key)) ||
        // A digest given before the build makes the signature detached.
        (err = ksba_cms_set_message_digest(o.cms, 0, digest, 32)))
        return fail("setting up the CMS", err);
    // libksba takes no attribute of the caller's: the signature is made over its attributes
    // with signing-certificate-v2 added, and that set replaces its own in the output.
    std::string ess, ksbaSet, signedSet;
    if (!SigningCertificateV2(cert, ess)) return fail("reading the signer's certificate", 0);
    ksba_stop_reason_t stop = KSBA_SR_NONE;
    do {
        if ((err = ksba_cms_build(o.cms, &stop))) return fail("building the CMS", err);
        if (stop == KSBA_SR_NEED_SIG) {
            ksba_cms_set_hash_function(o.cms, KeepInto, &ksbaSet);
            if ((err = ksba_cms_hash_signed_attrs(o.cms, 0)))
                return fail("hashing the signed attributes", err);
            if (!SignedAttributes(ksbaSet, ess, signedSet))
                return fail("adding signing-certificate-v2", 0);
            const std::string hash = Sha256(signedSet);
            std::string sigval;
            Code r = key.SignDigest(reinterpret_cast<const unsigned char*>(hash.data()), sigval);
            if (r != Code::Ok) return r;
            if ((err = ksba_cms_set_sig_val(o.cms, 0,
                                            reinterpret_cast<const unsigned char*>(sigval.data()))))
                return fail("setting the signature value", err);
        }
    } while (stop != KSBA_SR_READY);
    std::size_t n = 0;
    void* mem = ksba_writer_snatch_mem(o.writer, &n);
    if (!mem) return Code::Crypto;
    const std::string built(static_cast<const char*>(mem), n);
    ksba_free(mem);

    std::string stampWhy;
    auto edit = [&](std::vector<Element>& kids) {
        auto attrs =
            std::find_if(kids.begin(), kids.end(), [](const Element& k) { return k.tag == 0xA0; });
        auto sig =
            std::find_if(kids.begin(), kids.end(), [](const Element& k) { return k.tag == 0x04; });
        if (attrs == kids.end() || sig == kids.end() || sig + 1 != kids.end()) return false;
        attrs->whole = signedSet;
        attrs->whole[0] = '\xA0';  // [0] IMPLICIT in place of SET
        if (!stamp) return true;
        std::string value, token;
        unsigned char tag = 0;
        if (!Open(sig->whole, tag, value) || !stamp(Sha256(value), &token, &stampWhy)) return false;
        Builder b;  // id-aa-signatureTimeStampToken, unsigned
        ksba_der_add_tag(b.d, KSBA_CLASS_CONTEXT, 1);
        ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SEQUENCE);
        ksba_der_add_oid(b.d, "1.2.840.113549.1.9.16.2.14");
        ksba_der_add_tag(b.d, KSBA_CLASS_UNIVERSAL, KSBA_TYPE_SET);
        ksba_der_add_der(b.d, token.data(), token.size());
        ksba_der_add_end(b.d);
        ksba_der_add_end(b.d);
        ksba_der_add_end(b.d);
        kids.push_back({0xA1, {}});
        return b.Take(kids.back().whole);
    };
    if (!Rewrite(built, kSignerInfoPath, 4, edit, der)) {
        if (why) *why = stampWhy.empty() ? "placing the signed attributes" : stampWhy;
        return stampWhy.empty() ? Code::Crypto : Code::Timestamp;
    }
    return Code::Ok;
}

}  // namespace pdf
