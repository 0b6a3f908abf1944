// age_keys.cpp: age X25519 recipients and identities: their texts, files and generation.
#include <algorithm>

#include "evidence/age.h"
#include "evidence/encoding.h"
#include "evidence/files.h"

namespace evidence {
namespace {

const char kRecipientHrp[] = "age";
const char kIdentityHrp[] = "AGE-SECRET-KEY-";

std::string_view AsText(const void* data, std::size_t n) {
    return std::string_view(static_cast<const char*>(data), n);
}

// Lines with '#' comments, blanks and surrounding spaces dropped.
std::vector<std::string_view> KeyLines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty() && line.front() != '#') out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

Status ParseAgeRecipient(std::string_view text, AgeRecipient& recipient) {
    if (text.substr(0, 14) == "AGE-SECRET-KEY")
        return Fail(Code::kWrongKeyType, "a secret key where a recipient (age1...) is needed");
    if (text.substr(0, 4) != "age1")
        return Fail(Code::kWrongKeyType, "not an age X25519 recipient (age1...)");
    Bytes raw;
    if (!Bech32Decode(text, kRecipientHrp, raw))
        return Fail(Code::kBadEncoding, "recipient is not valid bech32");
    if (raw.size() != 32)
        return Fail(Code::kWrongKeyLength,
                    "recipient of " + std::to_string(raw.size()) + " bytes, expected 32");
    std::copy(raw.begin(), raw.end(), recipient.key.begin());
    return Ok();
}

std::string AgeRecipientText(const AgeRecipient& recipient) {
    return Bech32(kRecipientHrp, recipient.key.data(), recipient.key.size(), false);
}

Status ReadAgeRecipients(const std::string& path, std::vector<AgeRecipient>& recipients) {
    Bytes text;
    Status s = ReadFileBytes(path, text, kMaxAgeKeysFileBytes);
    if (!s.ok()) return s;
    std::vector<AgeRecipient> out;
    for (std::string_view line : KeyLines(AsText(text.data(), text.size()))) {
        AgeRecipient r;
        s = ParseAgeRecipient(line, r);
        if (!s.ok()) return Fail(s.code, path + ": " + s.text);
        out.push_back(r);
    }
    if (out.empty()) return Fail(Code::kWrongKeyType, path + ": holds no recipient (age1...)");
    if (out.size() > kMaxAgeStanzas)
        return Fail(Code::kBadArgument, path + ": more than " + std::to_string(kMaxAgeStanzas) +
                                            " recipients, which no envelope may hold");
    recipients = out;
    return Ok();
}

Status ParseAgeIdentities(std::string_view text, std::vector<AgeIdentity>& identities) {
    std::vector<AgeIdentity> out;
    for (std::string_view line : KeyLines(text)) {
        if (line.substr(0, 4) == "age1")
            return Fail(Code::kWrongKeyType,
                        "a recipient where a secret key (AGE-SECRET-KEY-1...) is needed");
        if (line.substr(0, 16) != "AGE-SECRET-KEY-1")
            return Fail(Code::kWrongKeyType, "not an age X25519 identity (AGE-SECRET-KEY-1...)");
        AgeIdentity id;
        bool upper =
            std::none_of(line.begin(), line.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        if (!upper || !Bech32Decode(line, kIdentityHrp, id.key))
            return Fail(Code::kBadEncoding, "identity is not valid bech32");
        if (id.key.size() != 32)
            return Fail(Code::kWrongKeyLength,
                        "identity of " + std::to_string(id.key.size()) + " bytes, expected 32");
        out.push_back(std::move(id));
    }
    if (out.empty()) return Fail(Code::kWrongKeyType, "holds no identity (AGE-SECRET-KEY-1...)");
    identities = std::move(out);
    return Ok();
}

Status ReadAgeIdentities(const std::string& path, std::vector<AgeIdentity>& identities) {
    SecretBytes text;
    Status s = ReadSecretFile(path, text, kMaxAgeKeysFileBytes);
    if (!s.ok()) return s;
    s = ParseAgeIdentities(AsText(text.data(), text.size()), identities);
    if (!s.ok()) s.text = path + ": " + s.text;
    return s;
}

Status GenerateAgeIdentity(AgeIdentity& identity) {
    Status s = CryptoInit();
    if (!s.ok()) return s;
    identity.key.assign(32, 0);
    RandomBytes(identity.key.data(), 32);
    return Ok();
}

Status AgeRecipientOf(const AgeIdentity& identity, AgeRecipient& recipient) {
    if (identity.key.size() != 32) return Fail(Code::kWrongKeyLength, "identity is not 32 bytes");
    return X25519Base(identity.key.data(), recipient.key.data());
}

SecretText AgeIdentityText(const AgeIdentity& identity) {
    AgeRecipient r;
    SecretText text;
    if (AgeRecipientOf(identity, r).ok())
        text = SecretText("# public key: ") + AgeRecipientText(r).c_str() + "\n";
    std::string line = Bech32(kIdentityHrp, identity.key.data(), identity.key.size(), true);
    text += SecretText(line.begin(), line.end()) + "\n";
    Wipe(&line[0], line.size());
    return text;
}

}  // namespace evidence
