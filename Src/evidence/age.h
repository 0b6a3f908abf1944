// age.h: sealed envelopes in the age v1 format (age-encryption.org/v1) with X25519 recipients,
// so that `age -d -i KEYFILE` opens what is sealed here and files from `age -r` open here.
//
// Header: "age-encryption.org/v1", one "-> X25519 <share>" stanza per recipient (the file key
// wrapped with ChaCha20-Poly1305 under HKDF-SHA-256 of the shared secret), "--- <HMAC>".
// Payload: a 16-byte nonce, then ChaCha20-Poly1305 in 64 KiB chunks. Binary form only; the
// armored (PEM) form is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "evidence/crypto.h"
#include "evidence/status.h"

namespace evidence {

/// The most stanzas and bytes an envelope's header may have: each X25519 stanza costs a scalar
/// multiplication per identity tried, so a longer header is refused before any key is tried.
/// Sixty-four recipients are far beyond any signing's; 128 KiB leaves room for stanzas of
/// other kinds, whose bodies may be kilobytes.
constexpr std::size_t kMaxAgeStanzas = 64;
constexpr std::size_t kMaxAgeHeaderBytes = 128 * 1024;

struct AgeRecipient {
    Key32 key{};
};

struct AgeIdentity {
    SecretBytes key;  // the 32-byte X25519 scalar
};

/// "age1..." (bech32, lowercase).
Status ParseAgeRecipient(std::string_view text, AgeRecipient& recipient);
std::string AgeRecipientText(const AgeRecipient& recipient);
/// A recipients file: one "age1..." a line; '#' comments and blank lines are skipped.
Status ReadAgeRecipients(const std::string& path, std::vector<AgeRecipient>& recipients);

/// An identity file as age-keygen writes it: "AGE-SECRET-KEY-1..." lines among '#' comments.
Status ParseAgeIdentities(std::string_view text, std::vector<AgeIdentity>& identities);
Status ReadAgeIdentities(const std::string& path, std::vector<AgeIdentity>& identities);
Status GenerateAgeIdentity(AgeIdentity& identity);
Status AgeRecipientOf(const AgeIdentity& identity, AgeRecipient& recipient);
/// The identity file's text, with the public key in a comment as age-keygen writes it.
SecretText AgeIdentityText(const AgeIdentity& identity);

Status AgeSeal(const std::vector<AgeRecipient>& recipients, const void* plain, std::size_t n,
               Bytes& envelope);
/// kKeyMismatch when no identity opens it, kBadEnvelope when it is altered or cut short.
Status AgeOpen(const std::vector<AgeIdentity>& identities, const void* envelope, std::size_t n,
               SecretBytes& plain);

}  // namespace evidence
