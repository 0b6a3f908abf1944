// tsa_verify.cpp: a time-stamp response's checks: what it stamps, when, and who signed it.
#include <gcrypt.h>
#include <ksba.h>

#include <algorithm>

#include "tsa/tsa.h"
#include "tsa/tstinfo.h"

namespace tsa {
namespace {

// 2.16.840.1.101.3.4.2.1, the content bytes of SHA-256's OID.
const char kSha256[] = "\x60\x86\x48\x01\x65\x03\x04\x02\x01";

void HashInto(void* md, const void* data, std::size_t n) {
    gcry_md_write(static_cast<gcry_md_hd_t>(md), data, n);
}

gcry_sexp_t Sexp(const unsigned char* canon) {
    gcry_sexp_t s = nullptr;
    std::size_t n = canon ? gcry_sexp_canon_len(canon, 0, nullptr, nullptr) : 0;
    if (!n || gcry_sexp_sscan(&s, nullptr, reinterpret_cast<const char*>(canon), n)) return nullptr;
    return s;
}

std::string CanonText(const unsigned char* canon) {
    std::size_t n = canon ? gcry_sexp_canon_len(canon, 0, nullptr, nullptr) : 0;
    return std::string(reinterpret_cast<const char*>(canon), n);
}

std::string TrimZeros(std::string s) {
    s.erase(0, std::min(s.find_first_not_of('\0'), s.size()));
    return s;
}

struct Parsed {
    ksba_cms_t cms = nullptr;
    ksba_reader_t reader = nullptr;
    ksba_writer_t writer = nullptr;
    ksba_cert_t cert = nullptr;
    ~Parsed() {
        ksba_cms_release(cms);
        ksba_reader_release(reader);
        ksba_writer_release(writer);
        ksba_cert_release(cert);
    }
};

// libksba hashes the content it reads (into content) and writes it to a writer of its own.
bool ParseCms(const std::string& token, Parsed* c, unsigned char content[32]) {
    ksba_stop_reason_t stop = KSBA_SR_NONE;
    gcry_md_hd_t h = nullptr;
    if (gcry_md_open(&h, GCRY_MD_SHA256, 0)) return false;
    bool ok = !ksba_reader_new(&c->reader) &&
              !ksba_reader_set_mem(c->reader, token.data(), token.size()) &&
              !ksba_writer_new(&c->writer) && !ksba_writer_set_mem(c->writer, 0) &&
              !ksba_cms_new(&c->cms) && !ksba_cms_set_reader_writer(c->cms, c->reader, c->writer);
    if (ok) ksba_cms_set_hash_function(c->cms, HashInto, h);
    bool ready = false;
    for (int steps = 0; ok && !ready && steps < 16; ++steps) {
        ok = !ksba_cms_parse(c->cms, &stop);
        ready = stop == KSBA_SR_READY;
    }
    ok = ok && ready && ksba_cms_get_content_type(c->cms, 0) == KSBA_CT_SIGNED_DATA;
    if (ok) std::copy_n(gcry_md_read(h, 0), 32, content);
    gcry_md_close(h);
    return ok;
}

// The certificate names the signer (issuer and serial) and its key verifies the signed
// attributes; the attributes' digest is the TSTInfo's.
Check SignatureCheck(Parsed* c, const TstInfo& info, const unsigned char content[32]) {
    Check check{"timestamp signature", false, ""};
    char* md = nullptr;
    std::size_t mdLen = 0;
    const char* algo = ksba_cms_get_digest_algo(c->cms, 0);
    // What libksba read as the content must be the TSTInfo read here: one reading of the token.
    unsigned char own[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, own, info.content.data(), info.content.size());
    const bool digestOk = algo && std::string(algo) == "2.16.840.1.101.3.4.2.1" &&
                          std::equal(own, own + 32, content) &&
                          !ksba_cms_get_message_digest(c->cms, 0, &md, &mdLen) && mdLen == 32 &&
                          std::equal(own, own + 32, reinterpret_cast<unsigned char*>(md));
    ksba_free(md);
    if (!digestOk) {
        check.detail = "the signed digest is not the TSTInfo's SHA-256";
        return check;
    }
    char* issuer = nullptr;
    ksba_sexp_t serial = nullptr;
    ksba_cms_get_issuer_serial(c->cms, 0, &issuer, &serial);
    char* certIssuer = ksba_cert_get_issuer(c->cert, 0);
    ksba_sexp_t certSerial = ksba_cert_get_serial(c->cert);
    const bool named = issuer && certIssuer && std::string(issuer) == certIssuer && serial &&
                       certSerial && CanonText(serial) == CanonText(certSerial);
    ksba_free(issuer);
    ksba_free(serial);
    ksba_free(certIssuer);
    ksba_free(certSerial);
    if (!named) {
        check.detail = "signed by another certificate than the one given";
        return check;
    }
    gcry_md_hd_t h = nullptr;
    if (gcry_md_open(&h, GCRY_MD_SHA256, 0)) return check;
    ksba_cms_set_hash_function(c->cms, HashInto, h);
    bool ok = !ksba_cms_hash_signed_attrs(c->cms, 0);
    ksba_sexp_t sv = ksba_cms_get_sig_val(c->cms, 0);
    ksba_sexp_t pk = ksba_cert_get_public_key(c->cert);
    gcry_sexp_t sig = Sexp(sv), key = Sexp(pk), data = nullptr;
    gcry_sexp_t rsa = key ? gcry_sexp_find_token(key, "rsa", 0) : nullptr;
    const char* fmt =
        rsa ? "(data(flags pkcs1)(hash sha256 %b))" : "(data(flags raw)(hash sha256 %b))";
    ok = ok && sig && key && !gcry_sexp_build(&data, nullptr, fmt, 32, gcry_md_read(h, 0)) &&
         !gcry_pk_verify(sig, data, key);
    gcry_sexp_release(rsa);
    gcry_sexp_release(data);
    gcry_sexp_release(sig);
    gcry_sexp_release(key);
    ksba_free(sv);
    ksba_free(pk);
    gcry_md_close(h);
    check.ok = ok;
    check.detail = ok ? "verified with the given authority's key"
                      : "does not verify with the given authority's key";
    return check;
}

// A certificate for time-stamping only: extendedKeyUsage critical, timeStamping.
Check PurposeCheck(ksba_cert_t cert) {
    Check check{"timestamp authority", false, "the certificate is not for time-stamping alone"};
    for (int i = 0;; ++i) {
        const char* oid = nullptr;
        int crit = 0;
        std::size_t off = 0, len = 0;
        if (ksba_cert_get_extension(cert, i, &oid, &crit, &off, &len)) break;
        if (std::string(oid) != "2.5.29.37") continue;
        char* usages = nullptr;
        if (crit && !ksba_cert_get_ext_key_usages(cert, &usages) && usages &&
            std::string(usages).find("1.3.6.1.5.5.7.3.8") != std::string::npos) {
            char* dn = ksba_cert_get_subject(cert, 0);
            check = {check.name, true,
                     std::string("time-stamping certificate of ") + (dn ? dn : "?")};
            ksba_free(dn);
        }
        ksba_free(usages);
        break;
    }
    return check;
}

}  // namespace

void Verify(const std::string& response, const Expected& expected, std::vector<Check>* checks,
            std::string* genTime) {
    std::string token, why;
    if (!TokenOf(response, &token, &why)) {
        checks->push_back({"timestamp", false, why});
        return;
    }
    TstInfo info;
    if (!ReadTstInfo(token, &info, &why)) {
        checks->push_back({"timestamp", false, why});
        return;
    }
    *genTime = info.genTime;
    const bool imprint =
        info.hashOid == std::string(kSha256, sizeof kSha256 - 1) &&
        info.digest == expected.digest &&
        (expected.nonce.empty() || TrimZeros(info.nonce) == TrimZeros(expected.nonce));
    checks->push_back({"timestamp imprint", imprint,
                       imprint ? "SHA-256 of the signature file"
                               : "stamps something else than the signature file"});
    // Seconds are enough: the window is wider than any fraction.
    const std::string at = info.genTime.substr(0, 14);
    const bool inside = at.size() == 14 && at >= expected.earliest && at <= expected.latest;
    checks->push_back({"timestamp time", inside,
                       info.genTime + (inside ? " within " : " outside ") + expected.earliest +
                           ".." + expected.latest});
    Parsed c;
    if (ksba_cert_new(&c.cert) ||
        ksba_cert_init_from_mem(c.cert, expected.certDer.data(), expected.certDer.size())) {
        checks->push_back(
            {"timestamp signature", false, "the authority's certificate is unreadable"});
        return;
    }
    unsigned char content[32];
    if (!ParseCms(token, &c, content)) {
        checks->push_back({"timestamp signature", false, "the token's CMS does not parse"});
        return;
    }
    checks->push_back(SignatureCheck(&c, info, content));
    checks->push_back(PurposeCheck(c.cert));
}

}  // namespace tsa
