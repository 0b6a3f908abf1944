// crypto.h: the primitives the evidence formats are made of, every one from libgcrypt; random
// bytes from the system's source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "evidence/status.h"

namespace evidence {

using Key32 = std::array<std::uint8_t, 32>;
using Digest32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

/// Initialises libgcrypt once per process (unless the host already did); false, with the
/// reason, when the library is missing or too old.
Status CryptoInit();

/// From the system's cryptographic random source (evidence/system_random.h).
void RandomBytes(void* out, std::size_t n);

Digest32 Sha256(const void* data, std::size_t n);
std::array<std::uint8_t, 64> Blake2b512(const void* data, std::size_t n);
Digest32 Blake2b256(const void* data, std::size_t n);

// A digest named as the manifest names it: "sha256", "sha384", "sha512".
bool DigestKnown(const std::string& name, std::size_t* bytes);

// Incremental hashing for files of any size.
struct Hasher {
    void* handle = nullptr;
};
Status HasherStart(const std::string& algorithm, Hasher* hasher);
void HasherWrite(Hasher* hasher, const void* data, std::size_t n);
std::string HasherFinishHex(Hasher* hasher);  // ends the hasher either way
void HasherDrop(Hasher* hasher);

Digest32 HmacSha256(const void* key, std::size_t keyLen, const void* data, std::size_t n);
/// RFC 5869 over HMAC-SHA-256; out holds outLen bytes (at most 255 * 32).
void HkdfSha256(const void* ikm, std::size_t ikmLen, const void* salt, std::size_t saltLen,
                const std::string& info, std::uint8_t* out, std::size_t outLen);

/// RFC 8439 AEAD without additional data: out = ciphertext || 16-byte tag.
Status ChaChaPolySeal(const std::uint8_t key[32], const std::uint8_t nonce[12],
                      const std::uint8_t* plain, std::size_t n, std::uint8_t* out);
/// in = ciphertext || tag (n >= 16); out receives n - 16 bytes; kBadEnvelope when the tag fails.
Status ChaChaPolyOpen(const std::uint8_t key[32], const std::uint8_t nonce[12],
                      const std::uint8_t* in, std::size_t n, std::uint8_t* out);

/// RFC 7748 X25519: scalar times the point given by its u coordinate.
Status X25519(const std::uint8_t scalar[32], const std::uint8_t point[32], std::uint8_t out[32]);
Status X25519Base(const std::uint8_t scalar[32], std::uint8_t out[32]);

/// RFC 8032 Ed25519 over the 32-byte seed.
Status Ed25519PublicKey(const std::uint8_t seed[32], Key32* publicKey);
Status Ed25519Sign(const std::uint8_t seed[32], const Key32& publicKey, const void* message,
                   std::size_t n, Signature64* signature);
bool Ed25519Verify(const Key32& publicKey, const void* message, std::size_t n,
                   const Signature64& signature);

/// Compares in time that does not depend on where the bytes differ.
bool SameBytes(const void* a, const void* b, std::size_t n);

}  // namespace evidence
