// minisign.h: Ed25519 signatures in minisign's file format, so that `minisign -V` checks them.
//
// Public key file: "untrusted comment: ..." line, then base64("Ed" || key id[8] || key[32]).
// Secret key file: only the unencrypted form `minisign -G -W` writes (KDF "\0\0"); a
// password-protected one is refused with kKeyEncrypted.
// Signature file: untrusted comment line; base64("ED" || key id || Ed25519(BLAKE2b-512(message)));
// "trusted comment: TEXT" line; base64(Ed25519(signature || TEXT)). Only the untrusted comment
// is not covered by the key. Legacy "Ed" signatures (over the message itself) are verified too.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "evidence/crypto.h"
#include "evidence/status.h"

namespace evidence {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId keyId{};
    Key32 key{};
};

struct MinisignSecretKey {
    KeyId keyId{};
    SecretBytes seed;  // 32 bytes
    Key32 publicKey{};
};

Status ParseMinisignPublicKey(std::string_view text, MinisignPublicKey& key);
Status ParseMinisignSecretKey(std::string_view text, MinisignSecretKey& key);
Status ReadMinisignPublicKey(const std::string& path, MinisignPublicKey& key);
Status ReadMinisignSecretKey(const std::string& path, MinisignSecretKey& key);

/// A fresh key with a random key id.
Status GenerateMinisignKey(MinisignSecretKey& key);
MinisignPublicKey PublicKeyOf(const MinisignSecretKey& key);
std::string MinisignPublicKeyText(const MinisignPublicKey& key);
/// The unencrypted secret key file, as `minisign -G -W` writes it.
SecretText MinisignSecretKeyText(const MinisignSecretKey& key);

/// The whole signature file; the trusted comment is one line (no CR or LF).
Status MinisignSign(const MinisignSecretKey& key, const void* message, std::size_t n,
                    const std::string& trustedComment, std::string& signatureText);
/// kKeyMismatch for another key's signature, kBadSignature when either signature fails,
/// kBadEncoding for a file that is not a signature.
Status MinisignVerify(const MinisignPublicKey& key, const void* message, std::size_t n,
                      std::string_view signatureText, std::string* trustedComment);

}  // namespace evidence
