// age.cpp: the age v1 envelope: the header with its recipient stanzas and MAC, and the chunked
// payload. Keys and their files are in age_keys.cpp.
#include "evidence/age.h"

#include <algorithm>

#include "evidence/encoding.h"

namespace evidence {
namespace {

const char kVersionLine[] = "age-encryption.org/v1";
const char kX25519Info[] = "age-encryption.org/v1/X25519";
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTag = 16;
constexpr std::size_t kFileKey = 16;

void Nonce(std::uint64_t counter, bool last, std::uint8_t nonce[12]) {
    for (int i = 10; i >= 0; --i) {
        nonce[i] = static_cast<std::uint8_t>(counter & 0xff);
        counter >>= 8;
    }
    nonce[11] = last ? 1 : 0;
}

void PayloadKey(const std::uint8_t* fileKey, const std::uint8_t* nonce, std::uint8_t key[32]) {
    HkdfSha256(fileKey, kFileKey, nonce, 16, "payload", key, 32);
}

Digest32 HeaderMac(const std::uint8_t* fileKey, std::string_view header) {
    std::uint8_t macKey[32];
    HkdfSha256(fileKey, kFileKey, nullptr, 0, "header", macKey, sizeof macKey);
    Digest32 mac = HmacSha256(macKey, sizeof macKey, header.data(), header.size());
    Wipe(macKey, sizeof macKey);
    return mac;
}

// The key that wraps the file key for one recipient.
Status WrapKey(const std::uint8_t shared[32], const std::uint8_t share[32],
               const std::uint8_t recipient[32], std::uint8_t key[32]) {
    static const std::uint8_t kZero[32] = {};
    // A low-order share gives the all-zero secret: refused, as the format requires.
    if (SameBytes(shared, kZero, 32))
        return Fail(Code::kBadEnvelope, "recipient stanza gives an all-zero shared secret");
    std::uint8_t salt[64];
    std::copy(share, share + 32, salt);
    std::copy(recipient, recipient + 32, salt + 32);
    HkdfSha256(shared, 32, salt, sizeof salt, kX25519Info, key, 32);
    return Ok();
}

// Stanza body: base64 wrapped at 64 columns, ending with a shorter (maybe empty) line.
std::string StanzaBody(const std::uint8_t* data, std::size_t n) {
    std::string b64 = Base64(data, n, false);
    std::string out;
    std::size_t i = 0;
    for (; i + 64 <= b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    out += b64.substr(i) + "\n";
    return out;
}

struct Stanza {
    std::string type;
    std::vector<std::string> args;
    Bytes body;
};

// Reads one line ending in LF from text at *pos; false when there is none.
bool NextLine(std::string_view text, std::size_t* pos, std::string_view* line) {
    std::size_t end = text.find('\n', *pos);
    if (end == std::string_view::npos) return false;
    *line = text.substr(*pos, end - *pos);
    *pos = end + 1;
    return true;
}

Status BadHeader(const std::string& why) {
    return Fail(Code::kBadEnvelope, "envelope header " + why);
}

// Parses the header; headerEnd: the offset just past "---", payload: just past the MAC line.
Status ParseHeader(std::string_view envelope, std::vector<Stanza>* stanzas, std::size_t* headerEnd,
                   Digest32* mac, std::size_t* payload) {
    const std::string_view text = envelope.substr(0, kMaxAgeHeaderBytes);
    std::size_t pos = 0;
    std::string_view line;
    if (text.substr(0, 10) == "-----BEGIN")
        return Fail(Code::kBadEnvelope, "armored envelope: only the binary form is read");
    if (!NextLine(text, &pos, &line) || line != kVersionLine)
        return Fail(Code::kBadEnvelope, "not an age v1 envelope");
    for (;;) {
        std::size_t lineStart = pos;
        if (!NextLine(text, &pos, &line))
            return BadHeader(text.size() < envelope.size()
                                 ? "is longer than " + std::to_string(kMaxAgeHeaderBytes) + " bytes"
                                 : "ends before its MAC line");
        if (line.substr(0, 4) == "--- ") {
            *headerEnd = lineStart + 3;
            Bytes raw;
            if (!Base64Decode(line.substr(4), false, raw) || raw.size() != 32)
                return BadHeader("MAC is not base64 of 32 bytes");
            std::copy(raw.begin(), raw.end(), mac->begin());
            *payload = pos;
            return Ok();
        }
        if (line.substr(0, 3) != "-> ") return BadHeader("holds a line that is no stanza");
        if (stanzas->size() == kMaxAgeStanzas)
            return BadHeader("holds more than " + std::to_string(kMaxAgeStanzas) + " stanzas");
        Stanza stanza;
        std::string_view rest = line.substr(3);
        while (!rest.empty()) {
            std::size_t sp = rest.find(' ');
            std::string_view arg = rest.substr(0, sp);
            if (arg.empty()) return BadHeader("stanza has an empty argument");
            for (char c : arg)
                if (c < 33 || c > 126) return BadHeader("stanza argument is not printable");
            stanza.args.emplace_back(arg);
            if (sp == std::string_view::npos) break;
            rest.remove_prefix(sp + 1);
            if (rest.empty()) return BadHeader("stanza line ends in a space");
        }
        if (stanza.args.empty()) return BadHeader("stanza has no type");
        stanza.type = stanza.args.front();
        stanza.args.erase(stanza.args.begin());
        std::string b64;
        for (;;) {
            if (!NextLine(text, &pos, &line))
                return BadHeader(text.size() < envelope.size()
                                     ? "is longer than " + std::to_string(kMaxAgeHeaderBytes) +
                                           " bytes"
                                     : "ends inside a stanza");
            if (line.size() > 64) return BadHeader("stanza line is longer than 64 columns");
            b64 += line;
            if (line.size() < 64) break;
        }
        if (!Base64Decode(b64, false, stanza.body)) return BadHeader("stanza body is not base64");
        stanzas->push_back(std::move(stanza));
    }
}

}  // namespace

Status AgeSeal(const std::vector<AgeRecipient>& recipients, const void* plain, std::size_t n,
               Bytes& envelope) {
    Status s = CryptoInit();
    if (!s.ok()) return s;
    if (recipients.empty()) return Fail(Code::kBadArgument, "no recipient to seal to");
    if (recipients.size() > kMaxAgeStanzas)
        return Fail(Code::kBadArgument, "more than " + std::to_string(kMaxAgeStanzas) +
                                            " recipients, which no envelope may hold");
    SecretBytes fileKey(kFileKey);
    RandomBytes(fileKey.data(), kFileKey);
    std::string header = std::string(kVersionLine) + "\n";
    for (const AgeRecipient& r : recipients) {
        SecretBytes ephemeral(32);
        RandomBytes(ephemeral.data(), 32);
        std::uint8_t share[32], shared[32], wrapKey[32], body[kFileKey + kTag];
        s = X25519Base(ephemeral.data(), share);
        if (s.ok()) s = X25519(ephemeral.data(), r.key.data(), shared);
        if (s.ok()) s = WrapKey(shared, share, r.key.data(), wrapKey);
        static const std::uint8_t kZeroNonce[12] = {};
        if (s.ok()) s = ChaChaPolySeal(wrapKey, kZeroNonce, fileKey.data(), kFileKey, body);
        Wipe(shared, sizeof shared);
        Wipe(wrapKey, sizeof wrapKey);
        if (!s.ok())
            return s.code == Code::kBadEnvelope
                       ? Fail(Code::kWrongKeyType, "recipient key is not usable")
                       : s;
        header += "-> X25519 " + Base64(share, sizeof share, false) + "\n" +
                  StanzaBody(body, sizeof body);
    }
    header += "---";
    Digest32 mac = HeaderMac(fileKey.data(), header);
    header += " " + Base64(mac.data(), mac.size(), false) + "\n";

    std::uint8_t nonce[16];
    RandomBytes(nonce, sizeof nonce);
    std::uint8_t key[32];
    PayloadKey(fileKey.data(), nonce, key);
    const std::size_t chunks = n == 0 ? 1 : (n + kChunk - 1) / kChunk;
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), nonce, nonce + sizeof nonce);
    std::size_t at = out.size();
    out.resize(at + n + chunks * kTag);
    const std::uint8_t* in = static_cast<const std::uint8_t*>(plain);
    for (std::size_t i = 0; i < chunks && s.ok(); ++i) {
        std::size_t len = std::min(kChunk, n - i * kChunk);
        std::uint8_t chunkNonce[12];
        Nonce(i, i + 1 == chunks, chunkNonce);
        s = ChaChaPolySeal(key, chunkNonce, in + i * kChunk, len, out.data() + at);
        at += len + kTag;
    }
    Wipe(key, sizeof key);
    if (!s.ok()) return s;
    envelope = std::move(out);
    return Ok();
}

Status AgeOpen(const std::vector<AgeIdentity>& identities, const void* data, std::size_t n,
               SecretBytes& plain) {
    Status s = CryptoInit();
    if (!s.ok()) return s;
    std::string_view text(static_cast<const char*>(data), n);
    std::vector<Stanza> stanzas;
    std::size_t headerEnd = 0, payload = 0;
    Digest32 mac{};
    s = ParseHeader(text, &stanzas, &headerEnd, &mac, &payload);
    if (!s.ok()) return s;

    SecretBytes fileKey;
    for (const Stanza& stanza : stanzas) {
        if (stanza.type != "X25519" || !fileKey.empty()) continue;
        Bytes share;
        if (stanza.args.size() != 1 || !Base64Decode(stanza.args[0], false, share) ||
            share.size() != 32 || stanza.body.size() != kFileKey + kTag)
            return BadHeader("holds a malformed X25519 stanza");
        for (const AgeIdentity& id : identities) {
            if (id.key.size() != 32) continue;
            std::uint8_t ours[32], shared[32], wrapKey[32];
            s = X25519Base(id.key.data(), ours);
            if (s.ok()) s = X25519(id.key.data(), share.data(), shared);
            if (s.ok()) s = WrapKey(shared, share.data(), ours, wrapKey);
            Wipe(shared, sizeof shared);
            if (!s.ok()) return s;
            static const std::uint8_t kZeroNonce[12] = {};
            SecretBytes key(kFileKey);
            // A tag that fails here only means the stanza is for someone else.
            if (ChaChaPolyOpen(wrapKey, kZeroNonce, stanza.body.data(), stanza.body.size(),
                               key.data())
                    .ok()) {
                fileKey = std::move(key);
                Wipe(wrapKey, sizeof wrapKey);
                break;
            }
            Wipe(wrapKey, sizeof wrapKey);
        }
    }
    if (fileKey.empty()) return Fail(Code::kKeyMismatch, "no identity given opens this envelope");
    Digest32 expect = HeaderMac(fileKey.data(), text.substr(0, headerEnd));
    if (!SameBytes(expect.data(), mac.data(), mac.size()))
        return Fail(Code::kBadEnvelope, "envelope header was altered (MAC does not match)");

    if (n - payload < 16 + kTag) return Fail(Code::kBadEnvelope, "envelope payload is cut short");
    const std::uint8_t* in = static_cast<const std::uint8_t*>(data) + payload;
    std::uint8_t key[32];
    PayloadKey(fileKey.data(), in, key);
    in += 16;
    std::size_t left = n - payload - 16;
    SecretBytes out;
    out.reserve(left);
    for (std::uint64_t i = 0; left > 0; ++i) {
        std::size_t len = std::min(left, kChunk + kTag);
        bool last = len == left;
        if (len == kTag && i > 0) {
            s = Fail(Code::kBadEnvelope, "envelope ends with an empty chunk");
            break;
        }
        if (len < kTag) {
            s = Fail(Code::kBadEnvelope, "envelope payload is cut short");
            break;
        }
        std::uint8_t chunkNonce[12];
        Nonce(i, last, chunkNonce);
        std::size_t at = out.size();
        out.resize(at + len - kTag);
        s = ChaChaPolyOpen(key, chunkNonce, in, len, out.data() + at);
        if (!s.ok()) {
            s = Fail(Code::kBadEnvelope, last ? "envelope payload was altered or cut short"
                                              : "envelope payload was altered");
            break;
        }
        in += len;
        left -= len;
    }
    Wipe(key, sizeof key);
    if (!s.ok()) return s;
    plain = std::move(out);
    return Ok();
}

}  // namespace evidence
