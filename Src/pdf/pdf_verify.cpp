#include "pdf/pdf_verify.h"

#include <gcrypt.h>
#include <ksba.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace pdf {

std::vector<std::size_t> RevisionEnds(const std::string& bytes) {
    std::vector<std::size_t> ends;
    for (std::size_t k = bytes.find("%%EOF"); k != std::string::npos;
         k = bytes.find("%%EOF", k + 5)) {
        std::size_t e = k + 5;
        if (e < bytes.size() && bytes[e] == '\r') ++e;
        if (e < bytes.size() && bytes[e] == '\n') ++e;
        ends.push_back(e);
    }
    return ends;
}

// The length of the BER element at p within its n bytes; 0 when it does not end inside them.
// libksba measures no element for its callers, and indefinite lengths need a walk.
std::size_t BerLength(const unsigned char* p, std::size_t n, int depth) {
    if (n < 2 || depth > 32) return 0;
    std::size_t i = 1;
    if ((p[0] & 0x1f) == 0x1f) {  // a tag number in further bytes
        while (i < n && (p[i] & 0x80) != 0) ++i;
        ++i;
    }
    if (i >= n) return 0;
    const unsigned char first = p[i++];
    if (first == 0x80) {  // indefinite: elements until end-of-contents
        if ((p[0] & 0x20) == 0) return 0;
        for (;;) {
            if (n - i < 2) return 0;
            if (p[i] == 0 && p[i + 1] == 0) return i + 2;
            const std::size_t e = BerLength(p + i, n - i, depth + 1);
            if (e == 0) return 0;
            i += e;
        }
    }
    std::size_t len = first;
    if ((first & 0x80) != 0) {
        const std::size_t k = first & 0x7f;
        if (k == 0 || k > 4 || n - i < k) return 0;
        len = 0;
        for (std::size_t j = 0; j < k; ++j) len = len << 8 | p[i++];
    }
    return len <= n - i ? i + len : 0;
}

namespace {

void HashInto(void* md, const void* data, std::size_t n) {
    gcry_md_write(static_cast<gcry_md_hd_t>(md), data, n);
}

std::string Sha256(const std::string& a, std::size_t from, std::size_t n, std::size_t from2,
                   std::size_t n2) {
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_SHA256, 0)) return "";
    gcry_md_write(md, a.data() + from, n);
    gcry_md_write(md, a.data() + from2, n2);
    std::string out(reinterpret_cast<const char*>(gcry_md_read(md, GCRY_MD_SHA256)), 32);
    gcry_md_close(md);
    return out;
}

gcry_sexp_t Sexp(const unsigned char* canon) {
    gcry_sexp_t s = nullptr;
    if (!canon) return nullptr;
    std::size_t n = gcry_sexp_canon_len(canon, 0, nullptr, nullptr);
    if (!n || gcry_sexp_sscan(&s, nullptr, reinterpret_cast<const char*>(canon), n)) return nullptr;
    return s;
}

// Whether the key verifies the signature over a SHA-256 digest.
bool VerifyDigest(gcry_sexp_t key, gcry_sexp_t sig, const unsigned char* digest) {
    gcry_sexp_t rsa = gcry_sexp_find_token(key, "rsa", 0);
    bool isRsa = rsa != nullptr;
    gcry_sexp_release(rsa);
    gcry_sexp_t data = nullptr;
    const char* fmt =
        isRsa ? "(data(flags pkcs1)(hash sha256 %b))" : "(data(flags raw)(hash sha256 %b))";
    bool ok = !gcry_sexp_build(&data, nullptr, fmt, 32, digest) && !gcry_pk_verify(sig, data, key);
    gcry_sexp_release(data);
    return ok;
}

std::string Dn(ksba_cert_t cert, bool subject) {
    char* dn = subject ? ksba_cert_get_subject(cert, 0) : ksba_cert_get_issuer(cert, 0);
    std::string s = dn ? dn : "";
    ksba_free(dn);
    return s;
}

bool Same(ksba_cert_t a, ksba_cert_t b) {
    std::size_t n = 0, m = 0;
    const unsigned char* x = ksba_cert_get_image(a, &n);
    const unsigned char* y = ksba_cert_get_image(b, &m);
    return x && y && n == m && std::equal(x, x + n, y);
}

// Whether issuer's key made cert's signature (SHA-256 with RSA or ECDSA).
bool SignedBy(ksba_cert_t cert, ksba_cert_t issuer) {
    if (Dn(issuer, true) != Dn(cert, false)) return false;
    const char* algo = ksba_cert_get_digest_algo(cert);
    if (!algo || (std::string(algo) != "1.2.840.113549.1.1.11" &&
                  std::string(algo) != "1.2.840.10045.4.3.2"))
        return false;
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_SHA256, 0)) return false;
    ksba_cert_hash(cert, 1, HashInto, md);
    ksba_sexp_t sv = ksba_cert_get_sig_val(cert);
    ksba_sexp_t pk = ksba_cert_get_public_key(issuer);
    gcry_sexp_t sig = Sexp(sv), key = Sexp(pk);
    bool ok = sig && key && VerifyDigest(key, sig, gcry_md_read(md, GCRY_MD_SHA256));
    gcry_sexp_release(sig);
    gcry_sexp_release(key);
    ksba_free(sv);
    ksba_free(pk);
    gcry_md_close(md);
    return ok;
}

// The certificate verified by an anchor: the anchor itself, or signed by it, directly or
// through issuers the CMS carries.
bool Anchored(ksba_cert_t cert, const std::vector<ksba_cert_t>& anchors,
              const std::vector<ksba_cert_t>& carried, std::string& detail) {
    detail = Dn(cert, true);
    ksba_cert_t cur = cert;
    for (int depth = 0; depth < 8; ++depth) {
        for (ksba_cert_t a : anchors) {
            if (depth == 0 && Same(cur, a)) {
                detail += " is a trust anchor";
                return true;
            }
            if (SignedBy(cur, a)) {
                detail += " issued by the trust anchor " + Dn(a, true);
                return true;
            }
        }
        ksba_cert_t next = nullptr;
        for (ksba_cert_t c : carried)
            if (!Same(c, cur) && SignedBy(cur, c)) next = c;
        if (!next) break;
        cur = next;
        detail += " issued by " + Dn(cur, true);
    }
    detail += ": no trust anchor issued it";
    return false;
}

struct Cms {
    ksba_cms_t cms = nullptr;
    ksba_reader_t reader = nullptr;
    ~Cms() {
        ksba_cms_release(cms);
        ksba_reader_release(reader);
    }
};

bool ParseCms(const std::string& der, Cms& c, gpg_error_t& err) {
    ksba_stop_reason_t stop = KSBA_SR_NONE;
    if ((err = ksba_reader_new(&c.reader)) ||
        (err = ksba_reader_set_mem(c.reader, der.data(), der.size())) ||
        (err = ksba_cms_new(&c.cms)) ||
        (err = ksba_cms_set_reader_writer(c.cms, c.reader, nullptr)))
        return false;
    do {
        if ((err = ksba_cms_parse(c.cms, &stop))) return false;
    } while (stop != KSBA_SR_READY);
    return true;
}

// The CMS's message digest and signature, and its signer against the anchors.
void CheckCms(const std::string& contents, const std::string& digest, const std::string& field,
              const std::vector<ksba_cert_t>& anchors, std::vector<Check>& checks) {
    // libksba reads no bytes after the CMS, and a parse of a cut one leaks inside libksba: the
    // CMS is measured first (the placeholder's zeros follow it; its own encoding may end in
    // zeros, as a signature value or end-of-contents markers do).
    const std::size_t n =
        BerLength(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(), 0);
    auto parsedCms = std::make_unique<Cms>();
    gpg_error_t err = GPG_ERR_INV_LENGTH;
    const bool parsed = n > 0 && ParseCms(contents.substr(0, n), *parsedCms, err);
    Cms& c = *parsedCms;
    if (!parsed || ksba_cms_get_content_type(c.cms, 0) != KSBA_CT_SIGNED_DATA) {
        checks.push_back(
            {field + ": CMS", false,
             !parsed ? std::string("unreadable: ") + gpg_strerror(err) : "not SignedData"});
        return;
    }
    char* md = nullptr;
    std::size_t mdlen = 0;
    const char* algo = ksba_cms_get_digest_algo(c.cms, 0);
    bool sha256 = algo && std::string(algo) == "2.16.840.1.101.3.4.2.1";
    bool same = !ksba_cms_get_message_digest(c.cms, 0, &md, &mdlen) && sha256 && mdlen == 32 &&
                std::equal(md, md + 32, digest.data());
    ksba_free(md);
    checks.push_back({field + ": CMS message digest", same,
                      same ? "SHA-256 of the byte range" : "not the byte range's SHA-256"});

    // The signer's certificate among those the CMS carries, by issuer and serial number.
    char* issuer = nullptr;
    ksba_sexp_t serial = nullptr;
    ksba_cms_get_issuer_serial(c.cms, 0, &issuer, &serial);
    ksba_cert_t signer = nullptr;
    std::vector<ksba_cert_t> carried;
    // A chain longer than any real one is not searched.
    for (int i = 0; i < 32; ++i) {
        ksba_cert_t cert = ksba_cms_get_cert(c.cms, i);
        if (!cert) break;
        carried.push_back(cert);
        ksba_sexp_t s = ksba_cert_get_serial(cert);
        std::size_t n = s ? gcry_sexp_canon_len(s, 0, nullptr, nullptr) : 0;
        bool match = issuer && serial && n && Dn(cert, false) == issuer &&
                     n == gcry_sexp_canon_len(serial, 0, nullptr, nullptr) &&
                     std::equal(s, s + n, serial);
        ksba_free(s);
        if (match && !signer) signer = cert;
    }
    struct Release {
        std::vector<ksba_cert_t>& certs;
        ~Release() {
            for (ksba_cert_t x : certs) ksba_cert_release(x);
        }
    } release{carried};
    ksba_free(issuer);
    ksba_free(serial);
    if (!signer) {
        checks.push_back({field + ": CMS signature", false, "the signer's certificate is absent"});
        return;
    }
    gcry_md_hd_t h = nullptr;
    gcry_md_open(&h, GCRY_MD_SHA256, 0);
    ksba_cms_set_hash_function(c.cms, HashInto, h);
    bool ok = !ksba_cms_hash_signed_attrs(c.cms, 0);
    ksba_sexp_t sv = ksba_cms_get_sig_val(c.cms, 0);
    ksba_sexp_t pk = ksba_cert_get_public_key(signer);
    gcry_sexp_t sig = Sexp(sv), key = Sexp(pk);
    ok = ok && sig && key && VerifyDigest(key, sig, gcry_md_read(h, GCRY_MD_SHA256));
    gcry_sexp_release(sig);
    gcry_sexp_release(key);
    ksba_free(sv);
    ksba_free(pk);
    gcry_md_close(h);
    checks.push_back({field + ": CMS signature", ok,
                      ok ? "verified with the key of " + Dn(signer, true)
                         : "does not verify with the signer's certificate"});
    std::string detail;
    bool trusted = Anchored(signer, anchors, carried, detail);
    checks.push_back({field + ": signer", trusted, detail});
}

}  // namespace

Code VerifySignatures(Document& doc, const std::vector<std::string>& anchorsDer,
                      std::vector<Check>& checks) {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
        if (!gcry_check_version("1.9.0")) return Code::Crypto;
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    std::vector<Page> pages;
    std::vector<SignatureField> fields;
    Code r = Pages(doc, pages);
    if (r == Code::Ok) r = SignatureFields(doc, pages, fields);
    if (r != Code::Ok) return r;
    std::vector<ksba_cert_t> anchors;
    for (const std::string& d : anchorsDer) {
        ksba_cert_t a = nullptr;
        if (!ksba_cert_new(&a) && !ksba_cert_init_from_mem(a, d.data(), d.size()))
            anchors.push_back(a);
        else
            ksba_cert_release(a);
    }
    const std::string& b = doc.Bytes();
    std::vector<std::size_t> ends = RevisionEnds(b);
    for (const SignatureField& f : fields) {
        if (!f.signed_) continue;
        ObjectPtr sig;
        if ((r = SignatureValue(doc, f, sig)) != Code::Ok) return r;
        const Object* range = sig->Get("ByteRange");
        const Object* contents = sig->Get("Contents");
        std::uint64_t v[4] = {1, 0, 0, 0};
        bool shaped = range && range->Is(Object::Type::Array) && range->items.size() == 4 &&
                      contents && contents->Is(Object::Type::String);
        for (int i = 0; shaped && i < 4; ++i) {
            shaped = range->items[i]->Is(Object::Type::Int) && range->items[i]->integer >= 0;
            if (shaped) v[i] = static_cast<std::uint64_t>(range->items[i]->integer);
        }
        // The gap is the /Contents string alone, and the range ends where a revision does.
        bool ok = shaped && v[0] == 0 && v[1] < v[2] && v[2] <= b.size() &&
                  v[3] <= b.size() - v[2] && b[v[1]] == '<' && b[v[2] - 1] == '>' &&
                  std::all_of(b.begin() + v[1] + 1, b.begin() + v[2] - 1,
                              [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        std::size_t end = ok ? v[2] + v[3] : 0;
        ok = ok && std::find(ends.begin(), ends.end(), end) != ends.end();
        std::string detail =
            !ok               ? "does not cover the file up to a revision's end but the signature"
            : end == b.size() ? "covers the whole file but the signature"
                              : "covers the file up to its revision (" +
                                    std::to_string(b.size() - end) + " bytes of later ones)";
        checks.push_back({f.name + ": byte range", ok, detail});
        if (!ok) continue;
        CheckCms(contents->text, Sha256(b, 0, v[1], v[2], v[3]), f.name, anchors, checks);
    }
    for (ksba_cert_t a : anchors) ksba_cert_release(a);
    return Code::Ok;
}

}  // namespace pdf
