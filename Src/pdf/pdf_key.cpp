#include "pdf/pdf_key.h"

#include <gcrypt.h>
#include <gpg-error.h>
#include <ksba.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pdf {

bool PemBlocks(const std::string& text, const char* label, std::vector<std::string>& ders) {
    ders.clear();
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    std::size_t b = text.find(begin);
    if (b == std::string::npos) {
        if (text.empty() || static_cast<unsigned char>(text[0]) != 0x30) return false;
        ders.push_back(text);
        return true;
    }
    for (; b != std::string::npos; b = text.find(begin, b + begin.size())) {
        std::size_t e = text.find("-----END", b + begin.size());
        if (e == std::string::npos) return false;
        std::string body = text.substr(b + begin.size(), e - b - begin.size());
        gpgrt_b64state_t st = gpgrt_b64dec_start(nullptr);
        if (!st) return false;
        std::size_t n = 0;
        gpg_error_t err = gpgrt_b64dec_proc(st, &body[0], body.size(), &n);
        gpg_error_t fin = gpgrt_b64dec_finish(st);
        if (err || fin) return false;
        ders.push_back(body.substr(0, n));
    }
    return true;
}

bool PemOrDer(const std::string& text, const char* label, std::string& der) {
    std::vector<std::string> ders;
    if (!PemBlocks(text, label, ders)) return false;
    der = ders[0];
    return true;
}

namespace {

// libgcrypt's notes (its Windows entropy gatherer's among them) are not the caller's output;
// only what precedes an abort is kept.
void QuietLog(void*, int level, const char* format, va_list args) {
    if (level == GCRY_LOG_FATAL || level == GCRY_LOG_BUG) std::vfprintf(stderr, format, args);
}

// The few DER elements of a PKCS#8 key, read in place: libksba reads certificates and CMS but
// no private keys, and no packaged DER reader serves both targets.
struct Der {
    const unsigned char* p;
    std::size_t n;
    bool Next(int& tag, Der& value) {
        if (n < 2) return false;
        tag = p[0];
        std::size_t len = p[1], hdr = 2;
        if (len & 0x80) {
            std::size_t k = len & 0x7F;
            if (k == 0 || k > 3 || n < 2 + k) return false;
            len = 0;
            for (std::size_t i = 0; i < k; ++i) len = (len << 8) | p[2 + i];
            hdr += k;
        }
        if (len > n - hdr) return false;
        value = {p + hdr, len};
        p += hdr + len;
        n -= hdr + len;
        return true;
    }
    bool Expect(int want, Der& value) {
        int tag = 0;
        return Next(tag, value) && tag == want;
    }
};

const unsigned char kRsaOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const unsigned char kEcOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const unsigned char kP256Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

bool Same(const Der& d, const unsigned char* oid, std::size_t n) {
    return d.n == n && std::memcmp(d.p, oid, n) == 0;
}

gcry_mpi_t Mpi(const Der& d) {
    gcry_mpi_t m = nullptr;
    gcry_mpi_scan(&m, GCRYMPI_FMT_USG, d.p, d.n, nullptr);
    return m;
}

// The secret key as libgcrypt's S-expression; the EC public point comes from the certificate.
Code ReadPkcs8(const std::string& der, gcry_sexp_t certKey, gcry_sexp_t& out, bool& ecdsa,
               std::string* why) {
    Der top{reinterpret_cast<const unsigned char*>(der.data()), der.size()}, info, version, alg,
        oid, params, key;
    if (!top.Expect(0x30, info) || !info.Expect(0x02, version) || !info.Expect(0x30, alg) ||
        !alg.Expect(0x06, oid) || !info.Expect(0x04, key)) {
        if (why) *why = "the private key is not an unencrypted PKCS#8 key";
        return Code::Key;
    }
    if (Same(oid, kRsaOid, sizeof kRsaOid)) {
        Der seq, v[9];
        if (!key.Expect(0x30, seq)) return Code::Key;
        for (Der& x : v)
            if (!seq.Expect(0x02, x)) return Code::Key;
        gcry_mpi_t n = Mpi(v[1]), e = Mpi(v[2]), d = Mpi(v[3]), p = Mpi(v[4]), q = Mpi(v[5]);
        if (gcry_mpi_get_nbits(n) < 2048) {
            if (why) *why = "an RSA key of fewer than 2048 bits";
            for (gcry_mpi_t m : {n, e, d, p, q}) gcry_mpi_release(m);
            return Code::Key;
        }
        // libgcrypt wants p < q and u = p^-1 mod q.
        if (gcry_mpi_cmp(p, q) > 0) std::swap(p, q);
        gcry_mpi_t u = gcry_mpi_new(0);
        gcry_mpi_invm(u, p, q);
        gcry_error_t err = gcry_sexp_build(
            &out, nullptr, "(private-key(rsa(n%m)(e%m)(d%m)(p%m)(q%m)(u%m)))", n, e, d, p, q, u);
        for (gcry_mpi_t m : {n, e, d, p, q, u}) gcry_mpi_release(m);
        ecdsa = false;
        return err ? Code::Key : Code::Ok;
    }
    if (Same(oid, kEcOid, sizeof kEcOid)) {
        Der seq, version2, secret;
        if (!alg.Expect(0x06, params) || !Same(params, kP256Oid, sizeof kP256Oid)) {
            if (why) *why = "an EC key on a curve other than P-256";
            return Code::Key;
        }
        if (!key.Expect(0x30, seq) || !seq.Expect(0x02, version2) || !seq.Expect(0x04, secret))
            return Code::Key;
        gcry_sexp_t q = gcry_sexp_find_token(certKey, "q", 0);
        if (!q) {
            if (why) *why = "the private key is an EC key, the certificate's is not";
            return Code::Key;
        }
        std::size_t qlen = 0;
        const char* qdata = gcry_sexp_nth_data(q, 1, &qlen);
        gcry_mpi_t d = Mpi(secret);
        gcry_error_t err =
            gcry_sexp_build(&out, nullptr, "(private-key(ecc(curve \"NIST P-256\")(q%b)(d%m)))",
                            static_cast<int>(qlen), qdata, d);
        gcry_mpi_release(d);
        gcry_sexp_release(q);
        ecdsa = true;
        return err ? Code::Key : Code::Ok;
    }
    if (why) *why = "a private key of another algorithm than RSA or EC";
    return Code::Key;
}

}  // namespace

SignerKey::~SignerKey() {
    ksba_cert_release(static_cast<ksba_cert_t>(cert_));
    for (void* c : chain_) ksba_cert_release(static_cast<ksba_cert_t>(c));
    gcry_sexp_release(static_cast<gcry_sexp_t>(secret_));
}

Code SignerKey::Load(const std::string& certificate, const std::string& privateKey,
                     std::string* why) {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
        gcry_set_log_handler(QuietLog, nullptr);
        if (!gcry_check_version("1.9.0")) return Code::Crypto;
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    std::string keyDer;
    std::vector<std::string> certDers;
    if (!PemBlocks(certificate, "CERTIFICATE", certDers)) {
        if (why) *why = "the certificate cannot be read";
        return Code::Key;
    }
    for (const std::string& der : certDers) {
        ksba_cert_t c = nullptr;
        if (ksba_cert_new(&c) || ksba_cert_init_from_mem(c, der.data(), der.size())) {
            ksba_cert_release(c);
            if (why) *why = "the certificate cannot be read";
            return Code::Key;
        }
        if (!cert_)
            cert_ = c;
        else
            chain_.push_back(c);
    }
    ksba_cert_t cert = static_cast<ksba_cert_t>(cert_);
    ksba_sexp_t pub = ksba_cert_get_public_key(cert);
    gcry_sexp_t certKey = nullptr;
    std::size_t publen = pub ? gcry_sexp_canon_len(pub, 0, nullptr, nullptr) : 0;
    if (!pub || gcry_sexp_sscan(&certKey, nullptr, reinterpret_cast<const char*>(pub), publen)) {
        ksba_free(pub);
        if (why) *why = "the certificate's public key cannot be read";
        return Code::Key;
    }
    ksba_free(pub);
    gcry_sexp_t secret = nullptr;
    Code r = PemOrDer(privateKey, "PRIVATE KEY", keyDer)
                 ? ReadPkcs8(keyDer, certKey, secret, ecdsa_, why)
                 : Code::Key;
    if (r == Code::Key && why && why->empty())
        *why = privateKey.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos
                   ? "the private key is encrypted; an unencrypted PKCS#8 key is needed"
                   : "the private key cannot be read";
    secret_ = secret;
    if (r == Code::Ok) {
        // The pair matches when the certificate's key verifies what the secret key signs.
        unsigned char probe[32];
        gcry_md_hash_buffer(GCRY_MD_SHA256, probe, "vlqx-pdf key check", 18);
        gcry_sexp_t data = nullptr, sig = nullptr;
        const char* fmt = ecdsa_ ? "(data(flags rfc6979)(hash sha256 %b))"
                                 : "(data(flags pkcs1)(hash sha256 %b))";
        bool ok = !gcry_sexp_build(&data, nullptr, fmt, 32, probe) &&
                  !gcry_pk_sign(&sig, data, secret) && !gcry_pk_verify(sig, data, certKey);
        gcry_sexp_release(data);
        gcry_sexp_release(sig);
        if (!ok) {
            if (why) *why = "the private key does not match the certificate";
            r = Code::Key;
        }
    }
    gcry_sexp_release(certKey);
    return r;
}

Code SignerKey::SignDigest(const unsigned char digest[32], std::string& sigval) const {
    gcry_sexp_t data = nullptr, sig = nullptr;
    const char* fmt =
        ecdsa_ ? "(data(flags rfc6979)(hash sha256 %b))" : "(data(flags pkcs1)(hash sha256 %b))";
    if (gcry_sexp_build(&data, nullptr, fmt, 32, digest) ||
        gcry_pk_sign(&sig, data, static_cast<gcry_sexp_t>(secret_))) {
        gcry_sexp_release(data);
        return Code::Crypto;
    }
    gcry_sexp_release(data);
    std::size_t n = gcry_sexp_sprint(sig, GCRYSEXP_FMT_CANON, nullptr, 0);
    sigval.assign(n, '\0');
    sigval.resize(gcry_sexp_sprint(sig, GCRYSEXP_FMT_CANON, &sigval[0], n));
    gcry_sexp_release(sig);
    return Code::Ok;
}

}  // namespace pdf
