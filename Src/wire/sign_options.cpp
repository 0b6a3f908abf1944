// sign_options.cpp: packing, unpacking and checking the signing options.
#include "wire/sign_options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "evidence/age.h"
#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "evidence/files.h"
#include "evidence/minisign.h"
#include "text/utf.h"

namespace {

// False for a field that is not UTF-16 (a lone surrogate): the converter refuses it.
bool FieldUtf8(const VlqxChar* field, std::size_t chars, const char* name, std::string* out,
               std::string* why) {
    try {
        *out = Utf16ToUtf8(VlqxString(field, std::find(field, field + chars, VlqxChar(0))));
    } catch (const std::range_error&) {
        *why = std::string(name) + " is not UTF-16 text (a lone surrogate)";
        return false;
    }
    return true;
}

// A text that must end within its array (a text cut short would be signed or shown as if
// whole) and hold no control character but those keptLayout allows.
bool BoundedText(const VlqxChar* field, std::size_t chars, const char* name, bool keptLayout,
                 std::string* out, std::string* why) {
    const VlqxChar* end = std::find(field, field + chars, VlqxChar(0));
    if (end == field + chars) {
        *why = std::string(name) + " has no end within its " + std::to_string(chars - 1) +
               " characters";
        return false;
    }
    for (const VlqxChar* c = field; c != end; ++c) {
        const bool layout = *c == '\n' || *c == '\r' || *c == '\t';
        if ((*c < 0x20 && !(keptLayout && layout)) || *c == 0x7f) {
            *why = std::string(name) + " holds a control character";
            return false;
        }
    }
    return FieldUtf8(field, chars, name, out, why);
}

bool SignerField(const VlqxChar* field, std::size_t chars, const char* name, std::string* out,
                 std::string* why) {
    return BoundedText(field, chars, name, false, out, why);
}

// A BCP 47 tag by its shape: subtags of 1 to 8 letters or digits between hyphens.
bool LanguageTag(const VlqxChar* field, std::size_t chars, std::string* out, std::string* why) {
    const VlqxChar* end = std::find(field, field + chars, VlqxChar(0));
    std::string tag(field, end);
    std::size_t run = 0;
    bool shaped = end != field + chars;
    for (std::size_t i = 0; shaped && i < tag.size(); ++i) {
        const VlqxChar c = field[i];
        if (c == '-') {
            shaped = run > 0;
            run = 0;
        } else {
            shaped = c < 0x80 && std::isalnum(static_cast<unsigned char>(c)) && ++run <= 8;
        }
    }
    if (!shaped || (!tag.empty() && run == 0)) {
        *why = "language is not a BCP 47 tag";
        return false;
    }
    *out = tag;
    return true;
}

// Line feeds (and the carriage returns and tabs that come with pasted text) are the only
// control characters a shown text keeps; the others would show as boxes or nothing.
bool ShownText(const VlqxChar* field, std::size_t chars, const char* name, std::string* out,
               std::string* why) {
    return BoundedText(field, chars, name, true, out, why);
}

ResultCode KeyCode(evidence::Code code) {
    switch (code) {
        case evidence::Code::kFileMissing:
        case evidence::Code::kFileUnreadable:
            return RC_KEY_MISSING;
        case evidence::Code::kWrongKeyType:
            return RC_KEY_WRONG_TYPE;
        case evidence::Code::kWrongKeyLength:
            return RC_KEY_WRONG_LENGTH;
        default:
            return RC_KEY_UNUSABLE;
    }
}

}  // namespace

bool NormalizeSignOptions(const VlqxSignOptions* host, VlqxSignOptions* out) {
    std::memset(out, 0, sizeof *out);
    if (host == nullptr) return false;
    std::uint32_t size = 0;
    std::memcpy(&size, host, sizeof size);
    if (size < sizeof size) return false;
    std::memcpy(out, host, std::min<std::size_t>(size, sizeof *out));
    out->size = sizeof *out;
    return true;
}

std::vector<std::uint8_t> PackSignRequest(const SignParamBlock& block,
                                          const VlqxSignOptions& options) {
    const std::uint32_t blockBytes = sizeof block;
    const std::uint32_t optionBytes = sizeof options;
    std::vector<std::uint8_t> out(8 + blockBytes + optionBytes);
    std::memcpy(&out[0], &blockBytes, 4);
    std::memcpy(&out[4], &block, blockBytes);
    std::memcpy(&out[4 + blockBytes], &optionBytes, 4);
    std::memcpy(&out[8 + blockBytes], &options, optionBytes);
    std::memcpy(&out[8 + blockBytes], &optionBytes, 4);
    return out;
}

bool UnpackSignRequest(const void* data, std::uint32_t bytes, SignParamBlock* block,
                       VlqxSignOptions* options) {
    const std::uint8_t* raw = static_cast<const std::uint8_t*>(data);
    std::uint32_t blockBytes = 0, optionBytes = 0;
    if (raw == nullptr || bytes < 4) return false;
    std::memcpy(&blockBytes, raw, 4);
    if (blockBytes != sizeof *block || bytes - 4 < blockBytes || bytes - 4 - blockBytes < 4)
        return false;
    std::memcpy(&optionBytes, raw + 4 + blockBytes, 4);
    if (optionBytes < 4 || bytes - 8 - blockBytes < optionBytes) return false;
    std::memcpy(block, raw + 4, sizeof *block);
    std::memset(options, 0, sizeof *options);
    std::memcpy(options, raw + 8 + blockBytes, std::min<std::size_t>(optionBytes, sizeof *options));
    options->size = sizeof *options;
    return true;
}

ResultCode CheckSignOptions(const VlqxSignOptions& options, SignRequestOptions* resolved,
                            std::string* why) {
    SignRequestOptions r;
    r.outputs = options.outputs;
    r.resolutionDpi = options.resolutionDpi;
    if ((options.outputs & ~std::uint32_t(VLQX_OUTPUTS_KNOWN)) != 0) {
        *why = "outputs asks for bits this library does not know: " +
               std::to_string(options.outputs & ~std::uint32_t(VLQX_OUTPUTS_KNOWN));
        return RC_BAD_OPTIONS;
    }
    evidence::Status s = evidence::CryptoInit();
    if (!s.ok()) {
        *why = s.text;
        return RC_BAD_OPTIONS;
    }
    std::string alg, document;
    if (!FieldUtf8(options.digestAlgorithm, std::size(options.digestAlgorithm), "digestAlgorithm",
                   &alg, why) ||
        !FieldUtf8(options.documentFile, std::size(options.documentFile), "documentFile", &document,
                   why) ||
        !FieldUtf8(options.signingKeyFile, std::size(options.signingKeyFile), "signingKeyFile",
                   &r.signingKey, why) ||
        !FieldUtf8(options.recipientsFile, std::size(options.recipientsFile), "recipientsFile",
                   &r.recipients, why))
        return RC_BAD_OPTIONS;
    if (!FieldUtf8(options.timestampUrl, std::size(options.timestampUrl), "timestampUrl",
                   &r.timestampUrl, why) ||
        !SignerField(options.signatory, std::size(options.signatory), "signatory", &r.signatory,
                     why) ||
        !SignerField(options.reason, std::size(options.reason), "reason", &r.reason, why) ||
        !SignerField(options.location, std::size(options.location), "location", &r.location, why))
        return RC_BAD_OPTIONS;
    if ((options.ruleFlags & ~std::uint32_t(VLQX_RULE_FLAGS_KNOWN)) != 0) {
        *why = "ruleFlags has bits this library does not know: " +
               std::to_string(options.ruleFlags & ~std::uint32_t(VLQX_RULE_FLAGS_KNOWN));
        return RC_BAD_OPTIONS;
    }
    r.ruleGiven = (options.ruleFlags & VLQX_RULE_GIVEN) != 0;
    r.minStrokes = options.minStrokes;
    r.minPathMm = options.minPathMm;
    r.minExtentMm = options.minExtentMm;
    r.minDurationMs = options.minDurationMs;
    r.timeoutSeconds = options.timeoutSeconds;
    if (!LanguageTag(options.language, std::size(options.language), &r.language, why) ||
        !ShownText(options.documentText, std::size(options.documentText), "documentText",
                   &r.documentText, why))
        return RC_BAD_OPTIONS;
    if (!r.timestampUrl.empty() && r.timestampUrl.rfind("http://", 0) != 0) {
        *why = "timestampUrl is not an http:// address (https is not taken)";
        return RC_BAD_OPTIONS;
    }
    if (alg.empty()) alg = "sha256";
    std::size_t digestBytes = 0;
    if (!evidence::DigestKnown(alg, &digestBytes)) {
        *why = "unknown digest algorithm " + alg;
        return RC_BAD_OPTIONS;
    }
    if (options.digestSize != 0) {
        if (options.digestSize != digestBytes) {
            *why = "a " + alg + " digest is " + std::to_string(digestBytes) + " bytes, not " +
                   std::to_string(options.digestSize);
            return RC_BAD_OPTIONS;
        }
        r.digestAlg = alg;
        r.digestHex = evidence::Hex(options.digest, digestBytes);
    } else if (!document.empty()) {
        s = evidence::HashFile(document, alg, r.digestHex);
        if (!s.ok()) {
            *why = "document: " + s.text;
            return RC_DOCUMENT_UNREADABLE;
        }
        r.digestAlg = alg;
    }
    // The signature is over the manifest, and a manifest names its document.
    if (!r.signingKey.empty() && r.digestAlg.empty()) {
        *why = "a signing key needs a document (digest or file)";
        return RC_BAD_OPTIONS;
    }
    if ((!r.signatory.empty() || !r.reason.empty() || !r.location.empty()) && r.digestAlg.empty()) {
        *why = "signer fields are signed in the manifest, which needs a document";
        return RC_BAD_OPTIONS;
    }
    // The token is over the manifest's signature.
    if (!r.timestampUrl.empty() && r.signingKey.empty()) {
        *why = "a timestampUrl needs a signing key";
        return RC_BAD_OPTIONS;
    }
    if (!r.signingKey.empty()) {
        evidence::MinisignSecretKey key;
        s = evidence::ReadMinisignSecretKey(r.signingKey, key);
        if (!s.ok()) {
            *why = "signing key: " + s.text;
            return KeyCode(s.code);
        }
    }
    if (!r.recipients.empty()) {
        std::vector<evidence::AgeRecipient> recipients;
        s = evidence::ReadAgeRecipients(r.recipients, recipients);
        if (!s.ok()) {
            *why = "recipients: " + s.text;
            return KeyCode(s.code);
        }
    }
    *resolved = r;
    return RC_OK;
}

void CarryDigest(const SignRequestOptions& resolved, VlqxSignOptions* options) {
    std::size_t bytes = 0;
    if (options->digestSize != 0 || resolved.digestAlg.empty() ||
        !evidence::DigestKnown(resolved.digestAlg, &bytes) ||
        !evidence::IsLowerHex(resolved.digestHex, bytes) || bytes > sizeof options->digest ||
        resolved.digestAlg.size() >= std::size(options->digestAlgorithm))
        return;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i < bytes; ++i)
        options->digest[i] = static_cast<std::uint8_t>(nibble(resolved.digestHex[2 * i]) << 4 |
                                                       nibble(resolved.digestHex[2 * i + 1]));
    std::fill(std::begin(options->digestAlgorithm), std::end(options->digestAlgorithm),
              VlqxChar(0));
    std::copy(resolved.digestAlg.begin(), resolved.digestAlg.end(), options->digestAlgorithm);
    options->digestSize = static_cast<std::uint32_t>(bytes);
}
