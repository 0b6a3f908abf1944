// The signing options record, its request payload, and the check of its files that the library
// and the companion both make before a signing starts.
#include "wire/sign_options.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "evidence/age.h"
#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "evidence/minisign.h"

namespace {

namespace fs = std::filesystem;

template <std::size_t N>
void Put(VlqxChar (&field)[N], const std::string& ascii) {
    ASSERT_LT(ascii.size(), N);
    std::fill(std::begin(field), std::end(field), VlqxChar(0));
    std::copy(ascii.begin(), ascii.end(), field);
}

VlqxSignOptions Filled() {
    VlqxSignOptions o{};
    o.size = sizeof o;
    Put(o.digestAlgorithm, "sha256");
    o.digestSize = 32;
    for (int i = 0; i < 32; ++i) o.digest[i] = static_cast<std::uint8_t>(i);
    Put(o.documentFile, "doc.pdf");
    Put(o.signingKeyFile, "sign.key");
    Put(o.recipientsFile, "recipients.txt");
    o.outputs = VLQX_OUTPUT_SVG;
    o.resolutionDpi = 300;
    Put(o.timestampUrl, "http://127.0.0.1:8080/tsa");
    Put(o.signatory, "Ana");
    Put(o.location, "Lisboa");
    o.ruleFlags = VLQX_RULE_GIVEN;
    o.minStrokes = 2;
    o.timeoutSeconds = 90;
    Put(o.language, "de-CH");
    Put(o.documentText, "I agree.");
    return o;
}

TEST(SignOptionsRecord, AnOlderHostsFieldsAreAbsentAndANewerHostsExtraFieldsIgnored) {
    // A host record of the given size inside a larger buffer whose tail is garbage.
    struct Case {
        const char* name;
        std::uint32_t size;
        bool signingKeyKept, recipientsKept, dpiKept, stampKept, signerKept, padKept;
    };
    const Case cases[] = {
        {"up to the digest", offsetof(VlqxSignOptions, documentFile), false, false, false, false,
         false, false},
        {"up to the signing key", offsetof(VlqxSignOptions, recipientsFile), true, false, false,
         false, false, false},
        {"all but the resolution", offsetof(VlqxSignOptions, resolutionDpi), true, true, false,
         false, false, false},
        {"before the timestamp and signer", VLQX_SIGN_OPTIONS_SIZE_V1, true, true, true, false,
         false, false},
        {"all but the signer", offsetof(VlqxSignOptions, signatory), true, true, true, true, false,
         false},
        {"before the pad's fields", VLQX_SIGN_OPTIONS_SIZE_V2, true, true, true, true, true, false},
        {"this header's", sizeof(VlqxSignOptions), true, true, true, true, true, true},
        {"a newer header's", sizeof(VlqxSignOptions) + 64, true, true, true, true, true, true},
    };
    static_assert(VLQX_SIGN_OPTIONS_SIZE_V1 == offsetof(VlqxSignOptions, timestampUrl),
                  "the older record ends where the timestamp begins");
    static_assert(VLQX_SIGN_OPTIONS_SIZE_V2 == offsetof(VlqxSignOptions, ruleFlags),
                  "the second record ends where the pad's rule begins");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buffer[sizeof(VlqxSignOptions) + 64];
        std::memset(buffer, 0x5A, sizeof buffer);
        VlqxSignOptions host = Filled();
        host.size = c.size;
        std::memcpy(buffer, &host, std::min<std::size_t>(c.size, sizeof host));
        VlqxSignOptions out;
        ASSERT_TRUE(NormalizeSignOptions(reinterpret_cast<const VlqxSignOptions*>(buffer), &out));
        EXPECT_EQ(out.size, sizeof out);
        EXPECT_EQ(out.digestSize, 32u);
        EXPECT_EQ(out.signingKeyFile[0] != 0, c.signingKeyKept);
        EXPECT_EQ(out.recipientsFile[0] != 0, c.recipientsKept);
        EXPECT_EQ(out.resolutionDpi, c.dpiKept ? 300u : 0u);
        EXPECT_EQ(out.timestampUrl[0] != 0, c.stampKept);
        EXPECT_EQ(out.signatory[0] != 0, c.signerKept);
        EXPECT_EQ(out.location[0] != 0, c.signerKept);
        EXPECT_EQ(out.ruleFlags, c.padKept ? std::uint32_t(VLQX_RULE_GIVEN) : 0u);
        EXPECT_EQ(out.minStrokes, c.padKept ? 2u : 0u);
        EXPECT_EQ(out.timeoutSeconds, c.padKept ? 90u : 0u);
        EXPECT_EQ(out.language[0] != 0, c.padKept);
        EXPECT_EQ(out.documentText[0] != 0, c.padKept);
        if (!c.padKept) {
            EXPECT_EQ(out.documentText[4000], 0) << "the garbage past the host's record";
        }
        // Past the host's size nothing of the garbage may come through.
        if (!c.signingKeyKept) {
            EXPECT_EQ(out.signingKeyFile[100], 0);
        }
    }
    VlqxSignOptions out;
    for (std::uint32_t size : {0u, 3u}) {
        VlqxSignOptions tiny{};
        tiny.size = size;
        EXPECT_FALSE(NormalizeSignOptions(&tiny, &out)) << size;
    }
    EXPECT_FALSE(NormalizeSignOptions(nullptr, &out));
}

TEST(SignOptionsRequest, TravelsWholeAndRefusesPayloadsOfAnotherLayout) {
    SignParamBlock block{};
    block.width = 321;
    block.penSamplesFile[255] = 'z';
    const VlqxSignOptions options = Filled();
    const std::vector<std::uint8_t> payload = PackSignRequest(block, options);
    ASSERT_EQ(payload.size(), 8 + sizeof block + sizeof options);

    SignParamBlock b{};
    VlqxSignOptions o{};
    ASSERT_TRUE(
        UnpackSignRequest(payload.data(), static_cast<std::uint32_t>(payload.size()), &b, &o));
    EXPECT_EQ(std::memcmp(&b, &block, sizeof b), 0);
    EXPECT_EQ(std::memcmp(&o, &options, sizeof o), 0);

    // A sender with a smaller record: its size tells where its fields end.
    std::vector<std::uint8_t> older(payload.begin(), payload.begin() + 8 + sizeof block +
                                                         offsetof(VlqxSignOptions, recipientsFile));
    const std::uint32_t olderSize = offsetof(VlqxSignOptions, recipientsFile);
    std::memcpy(&older[4 + sizeof block], &olderSize, 4);
    ASSERT_TRUE(UnpackSignRequest(older.data(), static_cast<std::uint32_t>(older.size()), &b, &o));
    EXPECT_NE(o.signingKeyFile[0], 0);
    EXPECT_EQ(o.recipientsFile[0], 0);
    EXPECT_EQ(o.size, sizeof o);

    // The previous header's record, as a host built on it sends it: the pad's fields absent.
    std::vector<std::uint8_t> second(
        payload.begin(), payload.begin() + 8 + sizeof block + VLQX_SIGN_OPTIONS_SIZE_V2);
    const std::uint32_t secondSize = VLQX_SIGN_OPTIONS_SIZE_V2;
    std::memcpy(&second[4 + sizeof block], &secondSize, 4);
    ASSERT_TRUE(
        UnpackSignRequest(second.data(), static_cast<std::uint32_t>(second.size()), &b, &o));
    EXPECT_EQ(std::memcmp(o.signatory, options.signatory, sizeof o.signatory), 0);
    EXPECT_EQ(o.ruleFlags, 0u);
    EXPECT_EQ(o.timeoutSeconds, 0u);
    EXPECT_EQ(o.language[0], 0);
    EXPECT_EQ(o.documentText[0], 0);

    for (std::size_t cut :
         {std::size_t(0), std::size_t(3), std::size_t(4 + sizeof block), payload.size() - 1}) {
        EXPECT_FALSE(UnpackSignRequest(payload.data(), static_cast<std::uint32_t>(cut), &b, &o))
            << "cut to " << cut;
    }
    std::vector<std::uint8_t> otherBlock = payload;
    otherBlock[0] = 0x10;  // a block of another size
    EXPECT_FALSE(UnpackSignRequest(otherBlock.data(), static_cast<std::uint32_t>(otherBlock.size()),
                                   &b, &o));
    EXPECT_FALSE(UnpackSignRequest(nullptr, 100, &b, &o));
}

// A change to a record, and what the check says of it.
struct OptionsCase {
    const char* name;
    void (*change)(VlqxSignOptions*);
    const char* why;  // null: taken
};

template <std::size_t N>
void ExpectEachChecked(const VlqxSignOptions& base, const OptionsCase (&cases)[N]) {
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        VlqxSignOptions o = base;
        c.change(&o);
        SignRequestOptions r;
        std::string why;
        const ResultCode code = CheckSignOptions(o, &r, &why);
        if (c.why == nullptr) {
            EXPECT_EQ(code, RC_OK) << why;
        } else {
            EXPECT_EQ(code, RC_BAD_OPTIONS);
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

class SignOptionsCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(evidence::CryptoInit().ok());
        dir_ =
            fs::temp_directory_path() /
            ("sign-options-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(dir_);
        evidence::MinisignSecretKey key;
        ASSERT_TRUE(evidence::GenerateMinisignKey(key).ok());
        const evidence::SecretText keyText = evidence::MinisignSecretKeyText(key);
        secretLine_ = std::string(keyText.begin(), keyText.end());
        secretLine_ = secretLine_.substr(secretLine_.find('\n') + 1, 40);
        Write("sign.key", std::string(keyText.begin(), keyText.end()));
        Write("sign.pub", evidence::MinisignPublicKeyText(evidence::PublicKeyOf(key)));
        evidence::AgeIdentity identity;
        evidence::AgeRecipient recipient;
        ASSERT_TRUE(evidence::GenerateAgeIdentity(identity).ok());
        ASSERT_TRUE(evidence::AgeRecipientOf(identity, recipient).ok());
        Write("recipients.txt",
              "# for the archive\n" + evidence::AgeRecipientText(recipient) + "\n");
        const evidence::SecretText idText = evidence::AgeIdentityText(identity);
        Write("identity.txt", std::string(idText.begin(), idText.end()));
        Write("doc.pdf", "%PDF-1.7 a contract");
        // Right type, wrong length: a minisign secret key's prefix on too few bytes, a
        // recipient of 31 bytes.
        std::uint8_t raw[100] = {'E', 'd', 0, 0, 'B', '2'};
        Write("short.key",
              "untrusted comment: short\n" + evidence::Base64(raw, sizeof raw, true) + "\n");
        Write("short-recipient.txt", evidence::Bech32("age", raw, 31, false) + "\n");
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    std::string secretLine_;
};

// A device, a folder or a key past its cap is refused unread, never read until memory ends
// (under Wine /dev/zero reaches the Unix device through drive Z:).
TEST_F(SignOptionsCheck, ReadsNoKeyOrDocumentThatIsNoRegularFileOrTooLarge) {
    std::ifstream in(dir_ / "sign.key", std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    key.insert(key.find('\n'), std::string(1024, 'x'));
    Write("long.key", key);
    const std::string zero = "/dev/zero";
    struct Case {
        const char* name;
        std::string document, key, recipients;
        ResultCode code;
    };
    const Case cases[] = {
        {"signing key /dev/zero", P("doc.pdf"), zero, "", RC_KEY_MISSING},
        {"recipients /dev/zero", "", "", zero, RC_KEY_MISSING},
        {"document /dev/zero", zero, "", "", RC_DOCUMENT_UNREADABLE},
        {"signing key a folder", P("doc.pdf"), dir_.string(), "", RC_KEY_MISSING},
        {"signing key past 1 KiB", P("doc.pdf"), P("long.key"), "", RC_KEY_MISSING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.document + c.key + c.recipients).find(zero) != std::string::npos &&
            !fs::exists(zero))
            continue;
        VlqxSignOptions o{};
        o.size = sizeof o;
        if (!c.document.empty()) Put(o.documentFile, c.document);
        if (!c.key.empty()) Put(o.signingKeyFile, c.key);
        if (!c.recipients.empty()) Put(o.recipientsFile, c.recipients);
        SignRequestOptions resolved;
        std::string why;
        EXPECT_EQ(CheckSignOptions(o, &resolved, &why), c.code) << why;
    }
}

TEST_F(SignOptionsCheck, GivesEachKeyAndDocumentFaultItsCodeAndNamesTheFile) {
    struct Case {
        const char* name;
        const char* document;
        const char* key;
        const char* recipients;
        ResultCode code;
        const char* named;  // a file the reason must name
    };
    const Case cases[] = {
        {"signing key missing", "doc.pdf", "none.key", "", RC_KEY_MISSING, "none.key"},
        {"signing key is a public key", "doc.pdf", "sign.pub", "", RC_KEY_WRONG_TYPE, "sign.pub"},
        // Not in minisign's two-line layout at all.
        {"signing key is an age identity", "doc.pdf", "identity.txt", "", RC_KEY_UNUSABLE,
         "identity.txt"},
        {"signing key too short", "doc.pdf", "short.key", "", RC_KEY_WRONG_LENGTH, "short.key"},
        {"signing key not base64", "doc.pdf", "doc.pdf", "", RC_KEY_UNUSABLE, "doc.pdf"},
        {"recipients missing", "", "", "none.txt", RC_KEY_MISSING, "none.txt"},
        {"recipients hold a minisign key", "", "", "sign.pub", RC_KEY_WRONG_TYPE, "sign.pub"},
        {"recipients hold a secret key", "", "", "identity.txt", RC_KEY_WRONG_TYPE, "identity.txt"},
        {"recipient too short", "", "", "short-recipient.txt", RC_KEY_WRONG_LENGTH,
         "short-recipient.txt"},
        {"document missing", "none.pdf", "", "", RC_DOCUMENT_UNREADABLE, "none.pdf"},
        {"signing key without a document", "", "sign.key", "", RC_BAD_OPTIONS, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VlqxSignOptions o{};
        o.size = sizeof o;
        if (*c.document) Put(o.documentFile, P(c.document));
        if (*c.key) Put(o.signingKeyFile, P(c.key));
        if (*c.recipients) Put(o.recipientsFile, P(c.recipients));
        SignRequestOptions resolved;
        std::string why;
        EXPECT_EQ(CheckSignOptions(o, &resolved, &why), c.code) << why;
        if (c.named) {
            EXPECT_NE(why.find(c.named), std::string::npos) << why;
        }
        EXPECT_EQ(why.find(secretLine_), std::string::npos) << "a key's content in: " << why;
    }
}

TEST_F(SignOptionsCheck, TakesADigestAsGivenOrHashesTheDocument) {
    VlqxSignOptions o{};
    o.size = sizeof o;
    Put(o.documentFile, P("doc.pdf"));
    Put(o.signingKeyFile, P("sign.key"));
    Put(o.recipientsFile, P("recipients.txt"));
    SignRequestOptions r;
    std::string why;
    ASSERT_EQ(CheckSignOptions(o, &r, &why), RC_OK) << why;
    const std::string doc = "%PDF-1.7 a contract";
    const evidence::Digest32 d = evidence::Sha256(doc.data(), doc.size());
    EXPECT_EQ(r.digestAlg, "sha256");
    EXPECT_EQ(r.digestHex, evidence::Hex(d.data(), d.size()));
    EXPECT_EQ(r.signingKey, P("sign.key"));
    EXPECT_EQ(r.recipients, P("recipients.txt"));

    // A digest given wins over the file, which is then not read at all.
    Put(o.documentFile, P("none.pdf"));
    Put(o.digestAlgorithm, "sha512");
    o.digestSize = 64;
    std::memset(o.digest, 0xAB, 64);
    ASSERT_EQ(CheckSignOptions(o, &r, &why), RC_OK) << why;
    EXPECT_EQ(r.digestAlg, "sha512");
    std::string abs;
    for (int i = 0; i < 64; ++i) abs += "ab";
    EXPECT_EQ(r.digestHex, abs);

    struct Bad {
        const char* alg;
        std::uint32_t size;
    };
    for (const Bad& b : {Bad{"sha512", 32}, Bad{"md5", 16}, Bad{"", 20}}) {
        SCOPED_TRACE(std::string(b.alg) + "/" + std::to_string(b.size));
        Put(o.digestAlgorithm, b.alg);
        o.digestSize = b.size;
        EXPECT_EQ(CheckSignOptions(o, &r, &why), RC_BAD_OPTIONS);
    }
}

// A bit no header declares would be reported as done with nothing made: both sides refuse it.
// What the library computed from the document travels as the digest: the companion's check
// then takes it without opening the file, here moved away before that check.
TEST_F(SignOptionsCheck, TheDocumentsDigestTravelsSoTheSecondCheckReadsNoFile) {
    struct Case {
        const char* alg;  // as the host gives it; empty: SHA-256
        const char* resolved;
        std::uint32_t bytes;
    };
    const Case cases[] = {{"", "sha256", 32}, {"sha384", "sha384", 48}, {"sha512", "sha512", 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolved);
        Write("doc.pdf", "%PDF-1.7 a contract");
        VlqxSignOptions o{};
        o.size = sizeof o;
        Put(o.digestAlgorithm, c.alg);
        Put(o.documentFile, P("doc.pdf"));
        SignRequestOptions first, second;
        std::string why;
        ASSERT_EQ(CheckSignOptions(o, &first, &why), RC_OK) << why;
        CarryDigest(first, &o);
        EXPECT_EQ(o.digestSize, c.bytes);
        fs::remove(dir_ / "doc.pdf");
        ASSERT_EQ(CheckSignOptions(o, &second, &why), RC_OK) << why;
        EXPECT_EQ(second.digestAlg, c.resolved);
        EXPECT_EQ(second.digestHex, first.digestHex);
        EXPECT_EQ(second.digestHex.size(), 2u * c.bytes);
    }
    const std::string doc = "%PDF-1.7 a contract";
    const evidence::Digest32 d = evidence::Sha256(doc.data(), doc.size());
    VlqxSignOptions o{};
    o.size = sizeof o;
    Write("doc.pdf", doc);
    Put(o.documentFile, P("doc.pdf"));
    SignRequestOptions r;
    std::string why;
    ASSERT_EQ(CheckSignOptions(o, &r, &why), RC_OK) << why;
    CarryDigest(r, &o);
    EXPECT_EQ(std::memcmp(o.digest, d.data(), d.size()), 0);

    // A digest the host gave is sent as given, and no document means no digest.
    VlqxSignOptions given{};
    given.size = sizeof given;
    Put(given.digestAlgorithm, "sha512");
    given.digestSize = 64;
    std::memset(given.digest, 0xAB, 64);
    const VlqxSignOptions before = given;
    ASSERT_EQ(CheckSignOptions(given, &r, &why), RC_OK) << why;
    CarryDigest(r, &given);
    EXPECT_EQ(std::memcmp(&given, &before, sizeof given), 0);
    VlqxSignOptions none{};
    none.size = sizeof none;
    ASSERT_EQ(CheckSignOptions(none, &r, &why), RC_OK) << why;
    CarryDigest(r, &none);
    EXPECT_EQ(none.digestSize, 0u);
    EXPECT_EQ(none.digestAlgorithm[0], VlqxChar(0));
}

TEST_F(SignOptionsCheck, TakesEveryDeclaredOutputsBitAndRefusesAnyOther) {
    VlqxSignOptions o{};
    o.size = sizeof o;
    SignRequestOptions r;
    std::string why;
    for (std::uint32_t bits : {0u, unsigned(VLQX_OUTPUT_SVG), unsigned(VLQX_OUTPUT_ISO_RECORD),
                               unsigned(VLQX_OUTPUT_PEN2), unsigned(VLQX_OUTPUTS_KNOWN)}) {
        o.outputs = bits;
        EXPECT_EQ(CheckSignOptions(o, &r, &why), RC_OK) << bits << ": " << why;
        EXPECT_EQ(r.outputs, bits);
    }
    for (std::uint32_t bits : {8u, 1u << 31, unsigned(VLQX_OUTPUTS_KNOWN) | 64u}) {
        o.outputs = bits;
        why.clear();
        EXPECT_EQ(CheckSignOptions(o, &r, &why), RC_BAD_OPTIONS) << bits;
        EXPECT_NE(why.find("outputs"), std::string::npos) << why;
    }
}

// The library and the companion both check with it: a lone surrogate is refused as the options'
// fault and named, never thrown (it would end the host or the companion).
TEST_F(SignOptionsCheck, RefusesATextFieldThatIsNotUtf16AndNamesIt) {
    struct Field {
        const char* name;
        VlqxChar* units;
        std::size_t count;
    };
    VlqxSignOptions o{};
    const Field fields[] = {
        {"digestAlgorithm", o.digestAlgorithm, std::size(o.digestAlgorithm)},
        {"documentFile", o.documentFile, std::size(o.documentFile)},
        {"signingKeyFile", o.signingKeyFile, std::size(o.signingKeyFile)},
        {"recipientsFile", o.recipientsFile, std::size(o.recipientsFile)},
    };
    for (const Field& f : fields) {
        for (VlqxChar lone : {VlqxChar(0xD800), VlqxChar(0xDFFF)}) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(lone));
            std::memset(&o, 0, sizeof o);
            o.size = sizeof o;
            Put(o.documentFile, P("doc.pdf"));
            std::memset(f.units, 0, f.count * sizeof(VlqxChar));
            f.units[0] = VlqxChar('a');
            f.units[1] = lone;
            SignRequestOptions r;
            std::string why;
            EXPECT_EQ(CheckSignOptions(o, &r, &why), RC_BAD_OPTIONS);
            EXPECT_NE(why.find(f.name), std::string::npos) << why;
        }
    }
}

// The older host's record, with a document and a key, starts its signing as before: no
// timestamp, no signer.
TEST_F(SignOptionsCheck, AnOlderHostsRecordAsksForNoTimestampAndNoSigner) {
    unsigned char buffer[sizeof(VlqxSignOptions)];
    std::memset(buffer, 0x5A, sizeof buffer);
    VlqxSignOptions host{};
    host.size = VLQX_SIGN_OPTIONS_SIZE_V1;
    Put(host.documentFile, P("doc.pdf"));
    Put(host.signingKeyFile, P("sign.key"));
    std::memcpy(buffer, &host, VLQX_SIGN_OPTIONS_SIZE_V1);
    VlqxSignOptions o;
    ASSERT_TRUE(NormalizeSignOptions(reinterpret_cast<const VlqxSignOptions*>(buffer), &o));
    SignRequestOptions r;
    std::string why;
    ASSERT_EQ(CheckSignOptions(o, &r, &why), RC_OK) << why;
    EXPECT_EQ(r.timestampUrl, "");
    EXPECT_EQ(r.signatory + r.reason + r.location, "");
    EXPECT_FALSE(r.signingKey.empty());
}

TEST_F(SignOptionsCheck, TakesTheSignerAndTimestampOrRefusesThemWith28) {
    auto base = [this] {
        VlqxSignOptions o{};
        o.size = sizeof o;
        Put(o.documentFile, P("doc.pdf"));
        Put(o.signingKeyFile, P("sign.key"));
        return o;
    };
    const OptionsCase cases[] = {
        {"all given",
         [](VlqxSignOptions* o) {
             const VlqxChar name[] = {'N', 0xFA, 0xF1, 'e', 'z', 0};
             std::copy(std::begin(name), std::end(name), o->signatory);
             Put(o->reason, "approves");
             Put(o->location, "Lisboa");
             Put(o->timestampUrl, "http://tsa.example:8080/stamp");
         },
         nullptr},
        {"a signatory of 127 characters",
         [](VlqxSignOptions* o) { std::fill_n(o->signatory, 127, VlqxChar('a')); }, nullptr},
        {"a signatory without its end",
         [](VlqxSignOptions* o) { std::fill_n(o->signatory, 128, VlqxChar('a')); },
         "signatory has no end"},
        {"a reason without its end",
         [](VlqxSignOptions* o) { std::fill_n(o->reason, 128, VlqxChar('a')); },
         "reason has no end"},
        {"a location with a line break", [](VlqxSignOptions* o) { Put(o->location, "Lis\nboa"); },
         "location holds a control character"},
        {"a reason with a lone surrogate",
         [](VlqxSignOptions* o) {
             o->reason[0] = 'a';
             o->reason[1] = 0xD800;
         },
         "reason is not UTF-16"},
        {"an https authority", [](VlqxSignOptions* o) { Put(o->timestampUrl, "https://tsa/"); },
         "timestampUrl is not an http://"},
        {"a timestamp without a signing key",
         [](VlqxSignOptions* o) {
             Put(o->timestampUrl, "http://tsa/");
             std::fill(std::begin(o->signingKeyFile), std::end(o->signingKeyFile), VlqxChar(0));
         },
         "needs a signing key"},
        {"a signer without a document",
         [](VlqxSignOptions* o) {
             Put(o->signatory, "Ana");
             std::fill(std::begin(o->signingKeyFile), std::end(o->signingKeyFile), VlqxChar(0));
             std::fill(std::begin(o->documentFile), std::end(o->documentFile), VlqxChar(0));
         },
         "needs a document"},
    };
    ExpectEachChecked(base(), cases);
    VlqxSignOptions o = base();
    cases[0].change(&o);
    SignRequestOptions r;
    std::string why;
    ASSERT_EQ(CheckSignOptions(o, &r, &why), RC_OK) << why;
    EXPECT_FALSE(r.ruleGiven) << "no rule asked for: the pad's own";
    EXPECT_EQ(r.signatory,
              "N\xc3\xba\xc3\xb1"
              "ez");
    EXPECT_EQ(r.reason, "approves");
    EXPECT_EQ(r.location, "Lisboa");
    EXPECT_EQ(r.timestampUrl, "http://tsa.example:8080/stamp");
}

TEST_F(SignOptionsCheck, TakesThePadsRuleLanguageAndTextOrRefusesThemWith28) {
    const OptionsCase cases[] = {
        {"a rule, a limit, a language and a text",
         [](VlqxSignOptions* o) {
             o->ruleFlags = VLQX_RULE_GIVEN;
             o->minStrokes = 3;
             o->minPathMm = 40;
             o->minExtentMm = 0;
             o->minDurationMs = 700;
             o->timeoutSeconds = 45;
             Put(o->language, "pt-BR");
             Put(o->documentText, "Terms:\r\n\t1. I agree.\n");
         },
         nullptr},
        {"a ruleFlags bit this library does not know", [](VlqxSignOptions* o) { o->ruleFlags = 2; },
         "ruleFlags has bits"},
        {"a language tag with a private subtag",
         [](VlqxSignOptions* o) { Put(o->language, "de-CH-x-phonebk"); }, nullptr},
        {"a language with an underscore", [](VlqxSignOptions* o) { Put(o->language, "pt_BR"); },
         "language is not a BCP 47 tag"},
        {"a language ending in a hyphen", [](VlqxSignOptions* o) { Put(o->language, "de-"); },
         "language is not a BCP 47 tag"},
        {"a language subtag of nine characters",
         [](VlqxSignOptions* o) { Put(o->language, "de-abcdefghi"); },
         "language is not a BCP 47 tag"},
        {"a language without its end",
         [](VlqxSignOptions* o) { std::fill_n(o->language, 36, VlqxChar('a')); },
         "language is not a BCP 47 tag"},
        {"a text of 4095 characters",
         [](VlqxSignOptions* o) { std::fill_n(o->documentText, 4095, VlqxChar('a')); }, nullptr},
        {"a text without its end",
         [](VlqxSignOptions* o) { std::fill_n(o->documentText, 4096, VlqxChar('a')); },
         "documentText has no end"},
        {"a text with an escape character",
         [](VlqxSignOptions* o) { Put(o->documentText, "a\x1b[2Jb"); },
         "documentText holds a control character"},
    };
    VlqxSignOptions empty{};
    empty.size = sizeof empty;
    ExpectEachChecked(empty, cases);
    VlqxSignOptions o = empty;
    cases[0].change(&o);
    SignRequestOptions r;
    std::string why;
    ASSERT_EQ(CheckSignOptions(o, &r, &why), RC_OK) << why;
    EXPECT_TRUE(r.ruleGiven);
    EXPECT_EQ(r.minStrokes, 3u);
    EXPECT_EQ(r.minPathMm, 40u);
    EXPECT_EQ(r.minExtentMm, 0u);
    EXPECT_EQ(r.minDurationMs, 700u);
    EXPECT_EQ(r.timeoutSeconds, 45u);
    EXPECT_EQ(r.language, "pt-BR");
    EXPECT_EQ(r.documentText, "Terms:\r\n\t1. I agree.\n");
}

}  // namespace
