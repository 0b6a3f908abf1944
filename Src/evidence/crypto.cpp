// crypto.cpp: the primitives over libgcrypt.
#include "evidence/crypto.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "evidence/system_random.h"

namespace evidence {
namespace {

Status g_initStatus;
std::once_flag g_initOnce;

// A library does not talk on the host's standard error: libgcrypt's notes are dropped; only
// what precedes an abort is kept.
void QuietLog(void*, int level, const char* format, va_list args) {
    if (level == GCRY_LOG_FATAL || level == GCRY_LOG_BUG) std::vfprintf(stderr, format, args);
}

void InitOnce() {
    // A host that uses libgcrypt itself may have set it up already; its settings stand.
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    gcry_set_log_handler(QuietLog, nullptr);
    if (!gcry_check_version("1.9.0")) {
        g_initStatus = Fail(Code::kCryptoFailure, "libgcrypt 1.9 or later is needed");
        return;
    }
    // Secret key material inside libgcrypt lives in its wiped, locked-where-possible pool; a
    // process that may not lock memory still works, so the warning would only be noise.
    gcry_control(GCRYCTL_SUSPEND_SECMEM_WARN);
    gcry_control(GCRYCTL_INIT_SECMEM, 65536, 0);
    gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, 65536, 0);
    gcry_control(GCRYCTL_RESUME_SECMEM_WARN);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

Status GcryFail(const char* what, gcry_error_t error) {
    return Fail(Code::kCryptoFailure, std::string(what) + ": " + gcry_strerror(error));
}

// The bytes of one named element of an S-expression, or false when absent.
bool SexpBytes(gcry_sexp_t sexp, const char* token, std::uint8_t* out, std::size_t n) {
    gcry_sexp_t part = gcry_sexp_find_token(sexp, token, 0);
    if (!part) return false;
    std::size_t len = 0;
    const char* data = gcry_sexp_nth_data(part, 1, &len);
    bool ok = data && len == n;
    if (ok) std::copy(data, data + n, out);
    gcry_sexp_release(part);
    return ok;
}

}  // namespace

Status CryptoInit() {
    std::call_once(g_initOnce, InitOnce);
    return g_initStatus;
}

void RandomBytes(void* out, std::size_t n) {
    CryptoInit();
    SystemRandomBytes(out, n);
}

Digest32 Sha256(const void* data, std::size_t n) {
    CryptoInit();
    Digest32 out{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data, n);
    return out;
}

std::array<std::uint8_t, 64> Blake2b512(const void* data, std::size_t n) {
    CryptoInit();
    std::array<std::uint8_t, 64> out{};
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, out.data(), data, n);
    return out;
}

Digest32 Blake2b256(const void* data, std::size_t n) {
    CryptoInit();
    Digest32 out{};
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_256, out.data(), data, n);
    return out;
}

namespace {
int DigestAlgo(const std::string& name) {
    if (name == "sha256") return GCRY_MD_SHA256;
    if (name == "sha384") return GCRY_MD_SHA384;
    if (name == "sha512") return GCRY_MD_SHA512;
    return 0;
}
}  // namespace

bool DigestKnown(const std::string& name, std::size_t* bytes) {
    int algo = DigestAlgo(name);
    if (!algo) return false;
    if (bytes) *bytes = gcry_md_get_algo_dlen(algo);
    return true;
}

Status HasherStart(const std::string& algorithm, Hasher* hasher) {
    Status init = CryptoInit();
    if (!init.ok()) return init;
    int algo = DigestAlgo(algorithm);
    if (!algo) return Fail(Code::kBadArgument, "unknown digest algorithm '" + algorithm + "'");
    gcry_md_hd_t md = nullptr;
    gcry_error_t error = gcry_md_open(&md, algo, 0);
    if (error) return GcryFail("digest", error);
    hasher->handle = md;
    return Ok();
}

void HasherWrite(Hasher* hasher, const void* data, std::size_t n) {
    gcry_md_write(static_cast<gcry_md_hd_t>(hasher->handle), data, n);
}

std::string HasherFinishHex(Hasher* hasher) {
    gcry_md_hd_t md = static_cast<gcry_md_hd_t>(hasher->handle);
    int algo = gcry_md_get_algo(md);
    const unsigned char* digest = gcry_md_read(md, algo);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < gcry_md_get_algo_dlen(algo); ++i) {
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 15]);
    }
    HasherDrop(hasher);
    return hex;
}

void HasherDrop(Hasher* hasher) {
    if (hasher->handle) gcry_md_close(static_cast<gcry_md_hd_t>(hasher->handle));
    hasher->handle = nullptr;
}

Digest32 HmacSha256(const void* key, std::size_t keyLen, const void* data, std::size_t n) {
    CryptoInit();
    Digest32 out{};
    gcry_mac_hd_t mac = nullptr;
    std::size_t len = out.size();
    if (gcry_mac_open(&mac, GCRY_MAC_HMAC_SHA256, GCRY_MAC_FLAG_SECURE, nullptr) == 0) {
        // HMAC takes a key of any length, empty too; libgcrypt wants a non-null pointer.
        static const std::uint8_t kNone = 0;
        gcry_mac_setkey(mac, keyLen ? key : &kNone, keyLen);
        gcry_mac_write(mac, data, n);
        gcry_mac_read(mac, out.data(), &len);
        gcry_mac_close(mac);
    }
    return out;
}

void HkdfSha256(const void* ikm, std::size_t ikmLen, const void* salt, std::size_t saltLen,
                const std::string& info, std::uint8_t* out, std::size_t outLen) {
    static const std::uint8_t kZeroSalt[32] = {};
    // An absent salt is a string of HashLen zeros, which as an HMAC key equals the empty key.
    Digest32 prk = saltLen ? HmacSha256(salt, saltLen, ikm, ikmLen)
                           : HmacSha256(kZeroSalt, sizeof kZeroSalt, ikm, ikmLen);
    SecretBytes block;
    Digest32 t{};
    std::size_t tLen = 0;
    for (std::uint8_t counter = 1; outLen > 0; ++counter) {
        block.assign(t.begin(), t.begin() + tLen);
        block.insert(block.end(), info.begin(), info.end());
        block.push_back(counter);
        t = HmacSha256(prk.data(), prk.size(), block.data(), block.size());
        tLen = t.size();
        std::size_t take = outLen < tLen ? outLen : tLen;
        std::copy(t.begin(), t.begin() + take, out);
        out += take;
        outLen -= take;
    }
    Wipe(prk.data(), prk.size());
    Wipe(t.data(), t.size());
}

namespace {
Status ChaChaPoly(const std::uint8_t key[32], const std::uint8_t nonce[12], bool encrypt,
                  const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::uint8_t tag[16]) {
    Status init = CryptoInit();
    if (!init.ok()) return init;
    gcry_cipher_hd_t cipher = nullptr;
    gcry_error_t error = gcry_cipher_open(&cipher, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305,
                                          GCRY_CIPHER_SECURE);
    if (error) return GcryFail("cipher", error);
    error = gcry_cipher_setkey(cipher, key, 32);
    if (!error) error = gcry_cipher_setiv(cipher, nonce, 12);
    if (!error) error = gcry_cipher_final(cipher);
    if (!error)
        error = encrypt ? gcry_cipher_encrypt(cipher, out, n, in, n)
                        : gcry_cipher_decrypt(cipher, out, n, in, n);
    Status status;
    if (error) {
        status = GcryFail("cipher", error);
    } else if (encrypt) {
        error = gcry_cipher_gettag(cipher, tag, 16);
        if (error) status = GcryFail("cipher tag", error);
    } else if (gcry_cipher_checktag(cipher, tag, 16) != 0) {
        Wipe(out, n);
        status = Fail(Code::kBadEnvelope, "authentication tag does not match");
    }
    gcry_cipher_close(cipher);
    return status;
}
}  // namespace

Status ChaChaPolySeal(const std::uint8_t key[32], const std::uint8_t nonce[12],
                      const std::uint8_t* plain, std::size_t n, std::uint8_t* out) {
    return ChaChaPoly(key, nonce, true, plain, n, out, out + n);
}

Status ChaChaPolyOpen(const std::uint8_t key[32], const std::uint8_t nonce[12],
                      const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    if (n < 16) return Fail(Code::kBadEnvelope, "sealed block shorter than its tag");
    std::uint8_t tag[16];
    std::copy(in + n - 16, in + n, tag);
    return ChaChaPoly(key, nonce, false, in, n - 16, out, tag);
}

Status X25519(const std::uint8_t scalar[32], const std::uint8_t point[32], std::uint8_t out[32]) {
    Status init = CryptoInit();
    if (!init.ok()) return init;
    gcry_error_t error = gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out, scalar, point);
    if (error) return GcryFail("X25519", error);
    return Ok();
}

Status X25519Base(const std::uint8_t scalar[32], std::uint8_t out[32]) {
    static const std::uint8_t kBase[32] = {9};
    return X25519(scalar, kBase, out);
}

Status Ed25519PublicKey(const std::uint8_t seed[32], Key32* publicKey) {
    Status init = CryptoInit();
    if (!init.ok()) return init;
    gcry_sexp_t key = nullptr;
    gcry_error_t error = gcry_sexp_build(
        &key, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))", 32, seed);
    if (error) return GcryFail("Ed25519 key", error);
    gcry_ctx_t ctx = nullptr;
    error = gcry_mpi_ec_new(&ctx, key, nullptr);
    gcry_sexp_release(key);
    if (error) return GcryFail("Ed25519 key", error);
    Status status = Fail(Code::kCryptoFailure, "Ed25519 public key not derived");
    gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
    if (q) {
        unsigned int bits = 0;
        const void* data = gcry_mpi_get_opaque(q, &bits);
        if (data && bits == 256) {
            const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
            std::copy(bytes, bytes + 32, publicKey->begin());
            status = Ok();
        }
        gcry_mpi_release(q);
    }
    gcry_ctx_release(ctx);
    return status;
}

Status Ed25519Sign(const std::uint8_t seed[32], const Key32& publicKey, const void* message,
                   std::size_t n, Signature64* signature) {
    Status init = CryptoInit();
    if (!init.ok()) return init;
    gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
    gcry_error_t error =
        gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))",
                        32, publicKey.data(), 32, seed);
    if (!error)
        error = gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                                static_cast<int>(n), message);
    if (!error) error = gcry_pk_sign(&sig, data, key);
    Status status;
    if (error)
        status = GcryFail("Ed25519 sign", error);
    else if (!SexpBytes(sig, "r", signature->data(), 32) ||
             !SexpBytes(sig, "s", signature->data() + 32, 32))
        status = Fail(Code::kCryptoFailure, "Ed25519 signature of unexpected shape");
    gcry_sexp_release(sig);
    gcry_sexp_release(data);
    gcry_sexp_release(key);
    return status;
}

bool Ed25519Verify(const Key32& publicKey, const void* message, std::size_t n,
                   const Signature64& signature) {
    if (!CryptoInit().ok()) return false;
    gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
    gcry_error_t error = gcry_sexp_build(
        &key, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", 32, publicKey.data());
    if (!error)
        error = gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                                static_cast<int>(n), message);
    if (!error)
        error = gcry_sexp_build(&sig, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(),
                                32, signature.data() + 32);
    bool good = !error && gcry_pk_verify(sig, data, key) == 0;
    gcry_sexp_release(sig);
    gcry_sexp_release(data);
    gcry_sexp_release(key);
    return good;
}

bool SameBytes(const void* a, const void* b, std::size_t n) {
    const std::uint8_t* x = static_cast<const std::uint8_t*>(a);
    const std::uint8_t* y = static_cast<const std::uint8_t*>(b);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) diff |= x[i] ^ y[i];
    return diff == 0;
}

}  // namespace evidence
