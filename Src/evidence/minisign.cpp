// minisign.cpp: minisign's key and signature files.
#include "evidence/minisign.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "evidence/encoding.h"
#include "evidence/files.h"

namespace evidence {
namespace {

const char kUntrusted[] = "untrusted comment: ";
const char kTrusted[] = "trusted comment: ";

// The file's lines without their line ends (LF or CRLF).
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The base64 line of a key file: the line after the untrusted comment, or the only line.
Status KeyLine(std::string_view text, std::string_view* line) {
    std::vector<std::string_view> lines = Lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() == 2 && StartsWith(lines[0], kUntrusted)) {
        *line = lines[1];
    } else if (lines.size() == 1) {
        *line = lines[0];
    } else {
        return Fail(Code::kBadEncoding,
                    "not a minisign key file: expected a comment line and a key line");
    }
    return Ok();
}

std::string KeyIdText(const KeyId& id) {
    // minisign prints the id as the little-endian number it reads.
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | id[i];
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, v);
    return text;
}

}  // namespace

Status ParseMinisignPublicKey(std::string_view text, MinisignPublicKey& key) {
    std::string_view line;
    Status s = KeyLine(text, &line);
    if (!s.ok()) return s;
    Bytes raw;
    if (!Base64Decode(line, true, raw))
        return Fail(Code::kBadEncoding, "public key line is not base64");
    if (raw.size() < 2 || raw[0] != 'E' || raw[1] != 'd')
        return Fail(Code::kWrongKeyType, "not a minisign Ed25519 public key");
    if (raw.size() == 158)
        return Fail(Code::kWrongKeyType, "a secret key where a public key is needed");
    if (raw.size() != 42)
        return Fail(Code::kWrongKeyLength,
                    "public key of " + std::to_string(raw.size()) + " bytes, expected 42");
    std::copy(raw.begin() + 2, raw.begin() + 10, key.keyId.begin());
    std::copy(raw.begin() + 10, raw.end(), key.key.begin());
    return Ok();
}

Status ParseMinisignSecretKey(std::string_view text, MinisignSecretKey& key) {
    std::string_view line;
    Status s = KeyLine(text, &line);
    if (!s.ok()) return s;
    SecretBytes raw;
    if (!Base64Decode(line, true, raw))
        return Fail(Code::kBadEncoding, "secret key line is not base64");
    // sig alg[2] kdf alg[2] checksum alg[2] salt[32] opslimit[8] memlimit[8]
    // key id[8] secret key[64] checksum[32]
    if (raw.size() == 42 && raw[0] == 'E' && raw[1] == 'd')
        return Fail(Code::kWrongKeyType, "a public key where a secret key is needed");
    if (raw.size() < 6 || raw[0] != 'E' || raw[1] != 'd' || raw[4] != 'B' || raw[5] != '2')
        return Fail(Code::kWrongKeyType, "not a minisign Ed25519 secret key");
    if (raw.size() != 158)
        return Fail(Code::kWrongKeyLength,
                    "secret key of " + std::to_string(raw.size()) + " bytes, expected 158");
    if (raw[2] != 0 || raw[3] != 0)
        return Fail(
            Code::kKeyEncrypted,
            "secret key is password-protected; make an unencrypted one with minisign -G -W");
    const std::uint8_t* id = raw.data() + 54;
    const std::uint8_t* sk = id + 8;
    const std::uint8_t* sum = sk + 64;
    SecretBytes summed(raw.begin(), raw.begin() + 2);
    summed.insert(summed.end(), id, id + 8 + 64);
    Digest32 expect = Blake2b256(summed.data(), summed.size());
    static const std::uint8_t kNoSum[32] = {};
    // minisign -W leaves the checksum of an unencrypted key all zero; the check of the public
    // half below still catches a damaged key.
    if (!SameBytes(expect.data(), sum, 32) && !SameBytes(kNoSum, sum, 32))
        return Fail(Code::kBadChecksum, "secret key checksum does not match");
    MinisignSecretKey out;
    std::copy(id, id + 8, out.keyId.begin());
    out.seed.assign(sk, sk + 32);
    std::copy(sk + 32, sk + 64, out.publicKey.begin());
    // The stored public half must be the seed's own, or signatures would not verify.
    Key32 derived{};
    s = Ed25519PublicKey(out.seed.data(), &derived);
    if (!s.ok()) return s;
    if (derived != out.publicKey)
        return Fail(Code::kBadChecksum, "secret key's public half does not belong to it");
    key = std::move(out);
    return Ok();
}

Status ReadMinisignPublicKey(const std::string& path, MinisignPublicKey& key) {
    Bytes text;
    Status s = ReadFileBytes(path, text, kMaxKeyFileBytes);
    if (!s.ok()) return s;
    s = ParseMinisignPublicKey(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), key);
    if (!s.ok()) s.text = path + ": " + s.text;
    return s;
}

Status ReadMinisignSecretKey(const std::string& path, MinisignSecretKey& key) {
    SecretBytes text;
    Status s = ReadSecretFile(path, text, kMaxKeyFileBytes);
    if (!s.ok()) return s;
    s = ParseMinisignSecretKey(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), key);
    if (!s.ok()) s.text = path + ": " + s.text;
    return s;
}

Status GenerateMinisignKey(MinisignSecretKey& key) {
    key.seed.assign(32, 0);
    RandomBytes(key.seed.data(), 32);
    RandomBytes(key.keyId.data(), key.keyId.size());
    return Ed25519PublicKey(key.seed.data(), &key.publicKey);
}

MinisignPublicKey PublicKeyOf(const MinisignSecretKey& key) { return {key.keyId, key.publicKey}; }

std::string MinisignPublicKeyText(const MinisignPublicKey& key) {
    Bytes raw = {'E', 'd'};
    raw.insert(raw.end(), key.keyId.begin(), key.keyId.end());
    raw.insert(raw.end(), key.key.begin(), key.key.end());
    return std::string(kUntrusted) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
           Base64(raw.data(), raw.size(), true) + "\n";
}

SecretText MinisignSecretKeyText(const MinisignSecretKey& key) {
    SecretBytes raw = {'E', 'd', 0, 0, 'B', '2'};
    raw.resize(6 + 32 + 8 + 8, 0);  // no KDF: salt and limits unused
    raw.insert(raw.end(), key.keyId.begin(), key.keyId.end());
    raw.insert(raw.end(), key.seed.begin(), key.seed.end());
    raw.insert(raw.end(), key.publicKey.begin(), key.publicKey.end());
    SecretBytes summed = {'E', 'd'};
    summed.insert(summed.end(), raw.begin() + 54, raw.end());
    Digest32 sum = Blake2b256(summed.data(), summed.size());
    raw.insert(raw.end(), sum.begin(), sum.end());
    std::string line = Base64(raw.data(), raw.size(), true);
    SecretText text = SecretText(kUntrusted) + "minisign secret key\n" +
                      SecretText(line.begin(), line.end()) + "\n";
    Wipe(&line[0], line.size());
    return text;
}

Status MinisignSign(const MinisignSecretKey& key, const void* message, std::size_t n,
                    const std::string& trustedComment, std::string& signatureText) {
    if (trustedComment.find_first_of("\r\n") != std::string::npos)
        return Fail(Code::kBadArgument, "trusted comment must be one line");
    if (key.seed.size() != 32)
        return Fail(Code::kWrongKeyLength, "secret key seed is not 32 bytes");
    std::array<std::uint8_t, 64> prehash = Blake2b512(message, n);
    Signature64 sig{};
    Status s = Ed25519Sign(key.seed.data(), key.publicKey, prehash.data(), prehash.size(), &sig);
    if (!s.ok()) return s;
    Bytes global(sig.begin(), sig.end());
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    Signature64 globalSig{};
    s = Ed25519Sign(key.seed.data(), key.publicKey, global.data(), global.size(), &globalSig);
    if (!s.ok()) return s;
    Bytes line = {'E', 'D'};
    line.insert(line.end(), key.keyId.begin(), key.keyId.end());
    line.insert(line.end(), sig.begin(), sig.end());
    signatureText = std::string(kUntrusted) + "signature from vlqx7310 secret key\n" +
                    Base64(line.data(), line.size(), true) + "\n" + kTrusted + trustedComment +
                    "\n" + Base64(globalSig.data(), globalSig.size(), true) + "\n";
    return Ok();
}

Status MinisignVerify(const MinisignPublicKey& key, const void* message, std::size_t n,
                      std::string_view signatureText, std::string* trustedComment) {
    std::vector<std::string_view> lines = Lines(signatureText);
    if (lines.size() == 5 && lines[4].empty()) lines.pop_back();
    if (lines.size() != 4 || !StartsWith(lines[0], kUntrusted) || !StartsWith(lines[2], kTrusted))
        return Fail(Code::kBadEncoding, "not a minisign signature file: expected four lines");
    Bytes sigLine, globalLine;
    if (!Base64Decode(lines[1], true, sigLine) || sigLine.size() != 74)
        return Fail(Code::kBadEncoding, "signature line is not base64 of 74 bytes");
    if (!Base64Decode(lines[3], true, globalLine) || globalLine.size() != 64)
        return Fail(Code::kBadEncoding, "trusted comment signature is not base64 of 64 bytes");
    bool prehashed = sigLine[0] == 'E' && sigLine[1] == 'D';
    if (!prehashed && !(sigLine[0] == 'E' && sigLine[1] == 'd'))
        return Fail(Code::kWrongKeyType, "signature algorithm is not Ed25519");
    if (!std::equal(key.keyId.begin(), key.keyId.end(), sigLine.begin() + 2))
        return Fail(Code::kKeyMismatch,
                    "signature made with another key (key id " +
                        KeyIdText(KeyId{sigLine[2], sigLine[3], sigLine[4], sigLine[5], sigLine[6],
                                        sigLine[7], sigLine[8], sigLine[9]}) +
                        ", expected " + KeyIdText(key.keyId) + ")");
    Signature64 sig{};
    std::copy(sigLine.begin() + 10, sigLine.end(), sig.begin());
    bool good;
    if (prehashed) {
        std::array<std::uint8_t, 64> prehash = Blake2b512(message, n);
        good = Ed25519Verify(key.key, prehash.data(), prehash.size(), sig);
    } else {
        good = Ed25519Verify(key.key, message, n, sig);
    }
    if (!good) return Fail(Code::kBadSignature, "signature does not match the signed file");
    std::string_view comment = lines[2].substr(sizeof kTrusted - 1);
    Bytes global(sig.begin(), sig.end());
    global.insert(global.end(), comment.begin(), comment.end());
    Signature64 globalSig{};
    std::copy(globalLine.begin(), globalLine.end(), globalSig.begin());
    if (!Ed25519Verify(key.key, global.data(), global.size(), globalSig))
        return Fail(Code::kBadSignature, "trusted comment does not match its signature");
    if (trustedComment) *trustedComment = std::string(comment);
    return Ok();
}

}  // namespace evidence
