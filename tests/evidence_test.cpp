// evidence_test.cpp: the evidence module: libgcrypt used right (known answers), the canonical
// manifest, minisign signatures and age envelopes against the real tools, and verification of a
// whole result with one byte flipped at a time.
#include "evidence/evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "evidence/age.h"
#include "evidence/canonical_json.h"
#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "evidence/files.h"
#include "evidence/manifest.h"
#include "evidence/minisign.h"
#include "evidence/session_id.h"
#include "support/files.h"
#include "support/process.h"

using namespace evidence;
namespace fs = std::filesystem;

namespace {

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string HexOf(const std::uint8_t* data, std::size_t n) { return Hex(data, n); }

// A fresh folder of the test's own, removed with it.
struct TempDir {
    fs::path path;
    TempDir() {
        static int count = 0;
        std::uint8_t salt[8];
        RandomBytes(salt, sizeof salt);
        path = fs::temp_directory_path() /
               ("vlqx-evidence-" + Hex(salt, 8) + "-" + std::to_string(++count));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

using support::ReadAll;
using support::WriteAll;

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
}

// The independent tools are Linux programs: the Windows build's files are checked with them by
// the shell test of the tool instead.
std::string FindTool(const std::string& name) {
    if (!VLQX_TOOLS_USABLE) return "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::error_code error;
        if (!dir.empty() && fs::is_regular_file(fs::path(dir) / name, error))
            return (fs::path(dir) / name).string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

#define NEED_TOOL(var, name)                \
    const std::string var = FindTool(name); \
    if (var.empty()) GTEST_SKIP() << name << " is not installed here (scripts/install-deps.sh)"

support::RunResult RunTool(const std::string& program, const std::vector<std::string>& args) {
    support::ProcessOptions options;
    options.program = program;
    options.args = args;
    return support::Run(options, 60000);
}

// A signing key and an age identity of the test's own, written as files.
struct Keys {
    TempDir dir;
    MinisignSecretKey secret;
    AgeIdentity identity;
    std::string secretPath = dir / "sign.key", publicPath = dir / "sign.pub";
    std::string identityPath = dir / "id.txt", recipientPath = dir / "recipient.txt";
    Keys() {
        EXPECT_TRUE(GenerateMinisignKey(secret).ok());
        SecretText sk = MinisignSecretKeyText(secret);
        WriteAll(secretPath, std::string(sk.begin(), sk.end()));
        WriteAll(publicPath, MinisignPublicKeyText(PublicKeyOf(secret)));
        EXPECT_TRUE(GenerateAgeIdentity(identity).ok());
        SecretText id = AgeIdentityText(identity);
        WriteAll(identityPath, std::string(id.begin(), id.end()));
        AgeRecipient r;
        EXPECT_TRUE(AgeRecipientOf(identity, r).ok());
        WriteAll(recipientPath, AgeRecipientText(r) + "\n");
    }
};

Manifest SampleManifest() {
    Manifest m;
    m.sessionId = "0f8e2a34-51c7-4d2b-9a0e-6b3c5d7e8f90";
    m.document.hex = std::string(64, 'a');
    m.entries = {{"0f8e2a34.png", std::string(64, 'b')},
                 {"0f8e2a34.iso.age", std::string(64, 'c')}};
    m.captureStart = "2026-12-25T16:26:22.123Z";
    m.captureEnd = "2026-12-25T16:26:30.000Z";
    m.padType = 2;
    m.companionVersion = "VLQX Companion 1.0.0";
    m.channels = {"x", "y", "pressure", "time"};
    return m;
}

}  // namespace

// --- libgcrypt used as the standards say ---------------------------------------------------

TEST(EvidenceCrypto, DigestsAndHkdfGiveTheStandardsAnswers) {
    Digest32 abc = Sha256("abc", 3);
    EXPECT_EQ(HexOf(abc.data(), 32),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 5869, test case 1.
    Bytes ikm(22, 0x0b), salt = FromHex("000102030405060708090a0b0c");
    Bytes infoBytes = FromHex("f0f1f2f3f4f5f6f7f8f9");
    std::uint8_t okm[42];
    HkdfSha256(ikm.data(), ikm.size(), salt.data(), salt.size(),
               std::string(infoBytes.begin(), infoBytes.end()), okm, sizeof okm);
    EXPECT_EQ(
        HexOf(okm, sizeof okm),
        "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // RFC 5869, test case 3: no salt.
    HkdfSha256(ikm.data(), ikm.size(), nullptr, 0, "", okm, sizeof okm);
    EXPECT_EQ(
        HexOf(okm, sizeof okm),
        "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(EvidenceCrypto, X25519MatchesRfc7748) {
    Bytes scalar = FromHex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    Bytes point = FromHex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
    std::uint8_t out[32];
    ASSERT_TRUE(X25519(scalar.data(), point.data(), out).ok());
    EXPECT_EQ(HexOf(out, 32), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
    // Section 6.1: Alice's public key from her private key.
    Bytes alice = FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    ASSERT_TRUE(X25519Base(alice.data(), out).ok());
    EXPECT_EQ(HexOf(out, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

struct Ed25519Case {
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
};

TEST(EvidenceCrypto, Ed25519MatchesRfc8032) {
    const Ed25519Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
         "cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d"
         "0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const Ed25519Case& c : cases) {
        SCOPED_TRACE(c.seed);
        Bytes seed = FromHex(c.seed), message = FromHex(c.message);
        Key32 pub{};
        ASSERT_TRUE(Ed25519PublicKey(seed.data(), &pub).ok());
        EXPECT_EQ(HexOf(pub.data(), 32), c.publicKey);
        Signature64 sig{};
        ASSERT_TRUE(Ed25519Sign(seed.data(), pub, message.data(), message.size(), &sig).ok());
        EXPECT_EQ(HexOf(sig.data(), 64), c.signature);
        EXPECT_TRUE(Ed25519Verify(pub, message.data(), message.size(), sig));
        sig[5] ^= 1;
        EXPECT_FALSE(Ed25519Verify(pub, message.data(), message.size(), sig));
    }
}

// --- encodings ----------------------------------------------------------------------------

TEST(EvidenceEncoding, Base64AcceptsOnlyTheCanonicalForm) {
    struct Case {
        const char* text;
        bool padded;
        bool ok;
    } cases[] = {
        {"Zm9vYg==", true, true},  {"Zm9vYmE=", true, true},
        {"Zm9vYmFy", true, true},  {"Zm9vYg", false, true},
        {"", false, true},         {"Zm9vYh==", true, false},  // unused bits set
        {"Zm9vYg=", true, false},  {"Zm9vYg==", false, false},
        {"Zm9v!mFy", true, false}, {"Zm9vY", false, false},
        {"Zm9vYh", false, false},
    };
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(Base64Decode(c.text, c.padded, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(Base64(out.data(), out.size(), c.padded), c.text);
        }
    }
}

TEST(EvidenceEncoding, Bech32RoundTripsAndRefusesDamage) {
    Bytes key = FromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    std::string text = Bech32("age", key.data(), key.size(), false);
    Bytes back;
    ASSERT_TRUE(Bech32Decode(text, "age", back));
    EXPECT_EQ(back, key);
    std::string upper = Bech32("AGE-SECRET-KEY-", key.data(), key.size(), true);
    EXPECT_EQ(upper.substr(0, 16), "AGE-SECRET-KEY-1");
    ASSERT_TRUE(Bech32Decode(upper, "AGE-SECRET-KEY-", back));
    EXPECT_EQ(back, key);

    std::string flipped = text;
    flipped[10] = flipped[10] == 'q' ? 'p' : 'q';
    std::string mixed = text;
    std::size_t letter = mixed.find_first_of("abcdefghijklmnopqrstuvwxyz", 4);
    mixed[letter] = static_cast<char>(std::toupper(mixed[letter]));
    for (const std::string& bad : {flipped, mixed, text.substr(0, text.size() - 1), "x" + text})
        EXPECT_FALSE(Bech32Decode(bad, "age", back)) << bad;
}

// --- session ids --------------------------------------------------------------------------

TEST(EvidenceSessionId, Version4FromTheRandomSource) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        std::string id = NewSessionIdText();
        ASSERT_TRUE(IsSessionIdText(id)) << id;
        ASSERT_EQ(id[14], '4') << id;
        ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
    for (const char* bad :
         {"0F8E2A34-51C7-4D2B-9A0E-6B3C5D7E8F90", "0f8e2a34-51c7-4d2b-9a0e-6b3c5d7e8f9",
          "0f8e2a34551c7-4d2b-9a0e-6b3c5d7e8f90", "{0f8e2a34-51c7-4d2b-9a0e-6b3c5d7e8f}"})
        EXPECT_FALSE(IsSessionIdText(bad)) << bad;
}

// --- canonical JSON -----------------------------------------------------------------------

TEST(EvidenceCanonicalJson, SortsByUtf16CodeUnitsAsRfc8785Shows) {
    // RFC 8785 section 3.2.3: the emoji (a surrogate pair) sorts before U+FB33 in UTF-16 order,
    // though its UTF-8 bytes sort after.
    const char* input = R"({
        "\u20ac": "Euro Sign", "\r": "Carriage Return", "\ufb33": "Hebrew Letter Dalet With Dagesh",
        "1": "One", "\ud83d\ude00": "Emoji: Grinning Face", "\u0080": "Control",
        "\u00f6": "Latin Small Letter O With Diaeresis"})";
    std::string out;
    ASSERT_TRUE(CanonicalizeJsonText(input, out).ok());
    EXPECT_EQ(out,
              "{\"\\r\":\"Carriage Return\",\"1\":\"One\",\"\xc2\x80\":\"Control\","
              "\"\xc3\xb6\":\"Latin Small Letter O With Diaeresis\",\"\xe2\x82\xac\":\"Euro Sign\","
              "\"\xf0\x9f\x98\x80\":\"Emoji: Grinning Face\","
              "\"\xef\xac\xb3\":\"Hebrew Letter Dalet With Dagesh\"}");
}

TEST(EvidenceCanonicalJson, EscapesStringsAsRfc8785Shows) {
    // RFC 8785 section 3.2.2, its string and literals (its numbers are floats, refused here).
    const char* input =
        R"({"string": "\u20ac$\u000F\u000aA'\u0042\u0022\u005c\\\"\/", "literals": [null, true, false],
            "ints": [0, -1, 9007199254740991, -9007199254740991], "nested": {"b": [], "a": {}}})";
    std::string out;
    ASSERT_TRUE(CanonicalizeJsonText(input, out).ok());
    EXPECT_EQ(out,
              "{\"ints\":[0,-1,9007199254740991,-9007199254740991],\"literals\":[null,true,false],"
              "\"nested\":{\"a\":{},\"b\":[]},\"string\":\"\xe2\x82\xac$\\u000f\\nA'"
              "B\\\"\\\\\\\\\\\"/\"}");
}

TEST(EvidenceCanonicalJson, RefusesWhatHasNoSingleForm) {
    const char* cases[] = {
        R"({"n": 4.5})",  // floats: not in the integer subset
        R"({"n": 1e3})",
        R"({"n": 9007199254740992})",  // beyond 2^53 - 1
        R"({"n": -9007199254740992})",
        R"({"a": 1, "a": 2})",  // duplicate names
        R"({"x": {"a": 1, "a": 1}})",
        "{\"s\": \"\xc3\x28\"}",      // not UTF-8
        "{\"s\": \"\xed\xa0\x80\"}",  // an encoded surrogate
        "{\"s\": \"\xc0\xaf\"}",      // overlong
        R"({"a": 1)",
    };
    for (const char* c : cases) {
        std::string out;
        EXPECT_EQ(CanonicalizeJsonText(c, out).code, Code::kBadJson) << c;
    }
    std::string out;
    EXPECT_TRUE(CanonicalizeJsonText(R"({"a": {"a": 1}, "b": {"a": 1}})", out).ok())
        << "the same name in two objects is no duplicate";
}

// --- manifest -----------------------------------------------------------------------------

TEST(EvidenceManifest, CanonicalFormRoundTrips) {
    Manifest m = SampleManifest();
    std::string text;
    ASSERT_TRUE(ManifestJson(m, text).ok()) << text;
    EXPECT_EQ(text,
              "{\"capture\":{\"end\":\"2026-12-25T16:26:30.000Z\",\"start\":\"2026-12-25T16:26:22."
              "123Z\"},"
              "\"channels\":[\"x\",\"y\",\"pressure\",\"time\"],"
              "\"companion\":{\"version\":\"VLQX Companion 1.0.0\"},"
              "\"document\":{\"alg\":\"sha256\",\"digest\":\"" +
                  std::string(64, 'a') +
                  "\"},"
                  "\"entries\":[{\"name\":\"0f8e2a34.png\",\"sha256\":\"" +
                  std::string(64, 'b') +
                  "\"},"
                  "{\"name\":\"0f8e2a34.iso.age\",\"sha256\":\"" +
                  std::string(64, 'c') +
                  "\"}],"
                  "\"format\":\"vlqx-evidence-manifest/1\",\"pad\":{\"type\":2},"
                  "\"session\":\"0f8e2a34-51c7-4d2b-9a0e-6b3c5d7e8f90\"}");
    Manifest back;
    ASSERT_TRUE(ParseManifest(text, back).ok());
    EXPECT_EQ(back.sessionId, m.sessionId);
    EXPECT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[1].name, "0f8e2a34.iso.age");
    EXPECT_EQ(back.channels, m.channels);
    EXPECT_EQ(back.padType, 2);

    // Same fields, other bytes: whitespace, or keys in another order.
    std::string spaced = text;
    spaced.insert(1, " ");
    EXPECT_EQ(ParseManifest(spaced, back).code, Code::kBadManifest);
    std::string extra = text;
    extra.insert(1, "\"aaa\":1,");
    EXPECT_EQ(ParseManifest(extra, back).code, Code::kBadManifest);
}

// Who signed is in the signed bytes when given, and absent otherwise; a "signer" naming nobody
// or not of its shape is refused, as it would be a second form of the same manifest.
TEST(EvidenceManifest, SignerIsSignedWhenGivenAndRefusedWhenMalformed) {
    Manifest m = SampleManifest();
    m.signatory =
        "Ana N\xc3\xba\xc3\xb1"
        "ez";
    m.location = "Lisboa";
    std::string text;
    ASSERT_TRUE(ManifestJson(m, text).ok()) << text;
    const std::string signer =
        "\"signer\":{\"location\":\"Lisboa\",\"reason\":\"\",\"signatory\":\"Ana "
        "N\xc3\xba\xc3\xb1"
        "ez\"}";
    ASSERT_NE(text.find(signer), std::string::npos) << text;
    Manifest back;
    ASSERT_TRUE(ParseManifest(text, back).ok());
    EXPECT_EQ(back.signatory, m.signatory);
    EXPECT_EQ(back.reason, "");
    EXPECT_EQ(back.location, "Lisboa");

    std::string plain;
    ASSERT_TRUE(ManifestJson(SampleManifest(), plain).ok());
    EXPECT_EQ(plain.find("signer"), std::string::npos);
    const std::string bad[] = {
        "\"signer\":{\"location\":\"\",\"reason\":\"\",\"signatory\":\"\"}",
        "\"signer\":{\"location\":\"Lisboa\",\"signatory\":\"Ana\"}",
        "\"signer\":{\"location\":\"Lisboa\",\"reason\":1,\"signatory\":\"Ana\"}",
        "\"signer\":\"Ana\"",
    };
    for (const std::string& b : bad) {
        SCOPED_TRACE(b);
        std::string t = text;
        t.replace(t.find(signer), signer.size(), b);
        EXPECT_EQ(ParseManifest(t, back).code, Code::kBadManifest);
    }
}

TEST(EvidenceManifest, RefusesMalformedFieldsNamingThem) {
    struct Case {
        const char* field;
        void (*spoil)(Manifest&);
    } cases[] = {
        {"session", [](Manifest& m) { m.sessionId = "not-a-uuid"; }},
        {"document.alg", [](Manifest& m) { m.document.alg = "md5"; }},
        {"document.digest", [](Manifest& m) { m.document.hex = std::string(63, 'a'); }},
        {"document.digest", [](Manifest& m) { m.document.hex = std::string(64, 'A'); }},
        {"entries", [](Manifest& m) { m.entries[0].name = "../escape.png"; }},
        {"entries", [](Manifest& m) { m.entries[0].name = "sub\\x.png"; }},
        {"entries", [](Manifest& m) { m.entries[1].name = m.entries[0].name; }},
        {"entries", [](Manifest& m) { m.entries[0].sha256 = "00"; }},
        {"capture.start", [](Manifest& m) { m.captureStart = "2026-12-25 16:26:22Z"; }},
        {"capture.end", [](Manifest& m) { m.captureEnd = "2026-12-25T16:26:22+01:00"; }},
        {"channels", [](Manifest& m) { m.channels.push_back(""); }},
    };
    for (const Case& c : cases) {
        Manifest m = SampleManifest();
        c.spoil(m);
        std::string text;
        Status s = ManifestJson(m, text);
        EXPECT_EQ(s.code, Code::kBadManifest) << c.field;
        EXPECT_NE(s.text.find("'" + std::string(c.field) + "'"), std::string::npos) << s.text;
    }
}

TEST(EvidenceManifest, TimesAreRfc3339Utc) {
    using namespace std::chrono;
    struct Case {
        long long ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1709164800123, "2024-02-29T00:00:00.123Z"},  // leap day
        {1798761599999, "2026-12-31T23:59:59.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rfc3339Utc(system_clock::time_point(milliseconds(c.ms))), c.text);
}

// --- minisign -----------------------------------------------------------------------------

TEST(EvidenceMinisign, SignsAndVerifiesAndRefusesOtherKeysAndEdits) {
    Keys keys, other;
    const std::string message = "{\"a\":1}";
    std::string sig;
    ASSERT_TRUE(MinisignSign(keys.secret, message.data(), message.size(), "session:x", sig).ok());
    std::string comment;
    ASSERT_TRUE(
        MinisignVerify(PublicKeyOf(keys.secret), message.data(), message.size(), sig, &comment)
            .ok());
    EXPECT_EQ(comment, "session:x");
    EXPECT_EQ(
        MinisignVerify(PublicKeyOf(other.secret), message.data(), message.size(), sig, nullptr)
            .code,
        Code::kKeyMismatch);
    // The same id on another key: the signature itself must fail.
    MinisignPublicKey impostor = PublicKeyOf(other.secret);
    impostor.keyId = keys.secret.keyId;
    EXPECT_EQ(MinisignVerify(impostor, message.data(), message.size(), sig, nullptr).code,
              Code::kBadSignature);
    const std::string edited = "{\"a\":2}";
    EXPECT_EQ(
        MinisignVerify(PublicKeyOf(keys.secret), edited.data(), edited.size(), sig, nullptr).code,
        Code::kBadSignature);
    std::string newComment = sig;
    newComment.replace(newComment.find("session:x"), 9, "session:y");
    EXPECT_EQ(MinisignVerify(PublicKeyOf(keys.secret), message.data(), message.size(), newComment,
                             nullptr)
                  .code,
              Code::kBadSignature);
    EXPECT_EQ(MinisignSign(keys.secret, message.data(), message.size(), "two\nlines", sig).code,
              Code::kBadArgument);
}

TEST(EvidenceMinisign, KeyFileErrorsHaveTheirCodes) {
    Keys keys;
    TempDir dir;
    SecretText skText = MinisignSecretKeyText(keys.secret);
    std::string sk(skText.begin(), skText.end());
    std::string pub = ReadAll(keys.publicPath);
    std::string skLine = sk.substr(sk.find('\n') + 1);
    Bytes raw;
    ASSERT_TRUE(Base64Decode(skLine.substr(0, skLine.size() - 1), true, raw));
    auto withRaw = [&](const Bytes& b) {
        return "untrusted comment: x\n" + Base64(b.data(), b.size(), true) + "\n";
    };
    Bytes encrypted = raw;
    encrypted[2] = 'S';
    encrypted[3] = 'c';
    Bytes damagedPublicHalf = raw;
    damagedPublicHalf[54 + 8 + 40] ^= 1;
    Bytes damagedSeed = raw;
    damagedSeed[54 + 8 + 3] ^= 1;
    Bytes shortKey(raw.begin(), raw.end() - 1);

    struct Case {
        const char* what;
        std::string content;  // empty: no file at all
        bool secret;          // read as a secret key, else as a public key
        Code code;
    } cases[] = {
        {"missing secret", "", true, Code::kFileMissing},
        {"missing public", "", false, Code::kFileMissing},
        {"public where secret", pub, true, Code::kWrongKeyType},
        {"secret where public", sk, false, Code::kWrongKeyType},
        {"age key where secret", "AGE-SECRET-KEY-1QQQQ\n", true, Code::kBadEncoding},
        {"not base64", "untrusted comment: x\nRWQ*notbase64\n", false, Code::kBadEncoding},
        {"three lines", "untrusted comment: x\nRWQ=\nRWQ=\n", false, Code::kBadEncoding},
        {"encrypted", withRaw(encrypted), true, Code::kKeyEncrypted},
        {"short secret", withRaw(shortKey), true, Code::kWrongKeyLength},
        {"short public", withRaw(Bytes{'E', 'd', 1, 2, 3}), false, Code::kWrongKeyLength},
        {"other algorithm", withRaw(Bytes(42, 'x')), false, Code::kWrongKeyType},
        {"damaged public half", withRaw(damagedPublicHalf), true, Code::kBadChecksum},
        {"damaged seed", withRaw(damagedSeed), true, Code::kBadChecksum},
    };
    for (const Case& c : cases) {
        std::string path = dir / (std::string(c.what) + ".key");
        if (!c.content.empty()) WriteAll(path, c.content);
        Status s;
        if (c.secret) {
            MinisignSecretKey key;
            s = ReadMinisignSecretKey(path, key);
        } else {
            MinisignPublicKey key;
            s = ReadMinisignPublicKey(path, key);
        }
        EXPECT_EQ(s.code, c.code) << c.what << ": " << s.text;
        EXPECT_NE(s.text.find(path), std::string::npos) << "the text names the file: " << s.text;
        // A key error's text never carries the key.
        EXPECT_EQ(s.text.find(skLine.substr(0, 40)), std::string::npos) << c.what;
    }
}

TEST(EvidenceMinisign, TheMinisignToolAgreesBothWays) {
    NEED_TOOL(minisign, "minisign");
    TempDir dir;
    std::string pub = dir / "k.pub", sec = dir / "k.key", file = dir / "m.json";
    support::RunResult made = RunTool(minisign, {"-G", "-W", "-p", pub, "-s", sec});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    WriteAll(file, Pattern(5000));

    // Ours, with minisign's own key, checked by minisign.
    ASSERT_TRUE(SignFile(sec, file, dir / "ours.sig").ok());
    support::RunResult checked =
        RunTool(minisign, {"-V", "-p", pub, "-m", file, "-x", dir / "ours.sig"});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_NE(checked.output.find("Trusted comment: vlqx7310 evidence manifest"), std::string::npos)
        << checked.output;

    // minisign's, checked here: prehashed (its default) and legacy.
    MinisignPublicKey key;
    ASSERT_TRUE(ReadMinisignPublicKey(pub, key).ok());
    std::string content = ReadAll(file);
    for (bool legacy : {false, true}) {
        std::vector<std::string> args = {
            "-S", "-s", sec, "-m", file, "-x", dir / "theirs.sig", "-t", "their comment"};
        if (legacy) args.push_back("-l");
        support::RunResult signedByTool = RunTool(minisign, args);
        ASSERT_EQ(signedByTool.exitCode, 0) << signedByTool.output;
        std::string comment;
        Status s = MinisignVerify(key, content.data(), content.size(), ReadAll(dir / "theirs.sig"),
                                  &comment);
        EXPECT_TRUE(s.ok()) << (legacy ? "legacy: " : "prehashed: ") << s.text;
        EXPECT_EQ(comment, "their comment");
        std::string edited = content;
        edited[100] ^= 1;
        EXPECT_EQ(
            MinisignVerify(key, edited.data(), edited.size(), ReadAll(dir / "theirs.sig"), nullptr)
                .code,
            Code::kBadSignature);
    }

    // Our key files, used by minisign.
    Keys keys;
    support::RunResult withOurKey =
        RunTool(minisign, {"-S", "-s", keys.secretPath, "-m", file, "-x", dir / "k2.sig"});
    ASSERT_EQ(withOurKey.exitCode, 0) << withOurKey.output;
    support::RunResult checkOurKey =
        RunTool(minisign, {"-V", "-p", keys.publicPath, "-m", file, "-x", dir / "k2.sig"});
    EXPECT_EQ(checkOurKey.exitCode, 0) << checkOurKey.output;
}

// --- age ----------------------------------------------------------------------------------

TEST(EvidenceAge, SealsAndOpensAtChunkBoundaries) {
    Keys keys, other;
    std::vector<AgeRecipient> to(1);
    ASSERT_TRUE(AgeRecipientOf(keys.identity, to[0]).ok());
    for (std::size_t n : {0u, 1u, 65535u, 65536u, 65537u, 3u * 65536u, 200000u}) {
        SCOPED_TRACE(n);
        std::string plain = Pattern(n);
        Bytes envelope;
        ASSERT_TRUE(AgeSeal(to, plain.data(), plain.size(), envelope).ok());
        SecretBytes back;
        std::vector<AgeIdentity> ids(1);
        ids[0].key = keys.identity.key;
        ASSERT_TRUE(AgeOpen(ids, envelope.data(), envelope.size(), back).ok());
        EXPECT_EQ(std::string(back.begin(), back.end()), plain);
        std::vector<AgeIdentity> wrong(1);
        wrong[0].key = other.identity.key;
        EXPECT_EQ(AgeOpen(wrong, envelope.data(), envelope.size(), back).code, Code::kKeyMismatch);
        // Cut at the end, and cut after a whole chunk (the stream's last-chunk flag catches it).
        Bytes cut(envelope.begin(), envelope.end() - 1);
        EXPECT_NE(AgeOpen(ids, cut.data(), cut.size(), back).code, Code::kOk);
        if (n > 65536) {
            std::size_t header = envelope.size() - n - 16 * ((n + 65535) / 65536) - 16;
            Bytes oneChunk(envelope.begin(), envelope.begin() + header + 16 + 65536 + 16);
            EXPECT_EQ(AgeOpen(ids, oneChunk.data(), oneChunk.size(), back).code,
                      Code::kBadEnvelope);
        }
    }
}

TEST(EvidenceAge, SealsToSeveralRecipients) {
    Keys a, b;
    std::vector<AgeRecipient> to(2);
    ASSERT_TRUE(AgeRecipientOf(a.identity, to[0]).ok());
    ASSERT_TRUE(AgeRecipientOf(b.identity, to[1]).ok());
    Bytes envelope;
    ASSERT_TRUE(AgeSeal(to, "pen", 3, envelope).ok());
    for (const std::string& idPath : {a.identityPath, b.identityPath}) {
        std::vector<AgeIdentity> ids;
        ASSERT_TRUE(ReadAgeIdentities(idPath, ids).ok());
        SecretBytes back;
        ASSERT_TRUE(AgeOpen(ids, envelope.data(), envelope.size(), back).ok());
        EXPECT_EQ(std::string(back.begin(), back.end()), "pen");
    }
}

TEST(EvidenceAge, KeyFileErrorsHaveTheirCodes) {
    Keys keys;
    TempDir dir;
    std::string recipient = ReadAll(keys.recipientPath);
    recipient.pop_back();
    SecretText idText = AgeIdentityText(keys.identity);
    std::string idLine(idText.begin(), idText.end());
    idLine = idLine.substr(idLine.find("AGE-SECRET-KEY-1"));
    idLine.pop_back();
    std::string badChecksum = recipient;
    badChecksum.back() = badChecksum.back() == 'q' ? 'p' : 'q';
    Bytes shortKey(31, 7);
    struct Case {
        const char* what;
        std::string content;
        bool identity;  // read as an identity file, else as recipients
        Code code;
    } cases[] = {
        {"missing identity", "", true, Code::kFileMissing},
        {"missing recipients", "", false, Code::kFileMissing},
        {"recipient where identity", recipient + "\n", true, Code::kWrongKeyType},
        {"identity where recipient", idLine + "\n", false, Code::kWrongKeyType},
        {"minisign key where identity", ReadAll(keys.publicPath), true, Code::kWrongKeyType},
        {"only comments", "# nothing here\n\n", true, Code::kWrongKeyType},
        {"bad checksum", badChecksum + "\n", false, Code::kBadEncoding},
        {"lowercase identity", "age-secret-key-1" + idLine.substr(16) + "\n", true,
         Code::kWrongKeyType},
        {"short recipient", Bech32("age", shortKey.data(), shortKey.size(), false) + "\n", false,
         Code::kWrongKeyLength},
        {"short identity", Bech32("AGE-SECRET-KEY-", shortKey.data(), shortKey.size(), true) + "\n",
         true, Code::kWrongKeyLength},
    };
    for (const Case& c : cases) {
        std::string path = dir / (std::string(c.what) + ".txt");
        if (!c.content.empty()) WriteAll(path, c.content);
        Status s;
        if (c.identity) {
            std::vector<AgeIdentity> ids;
            s = ReadAgeIdentities(path, ids);
        } else {
            std::vector<AgeRecipient> rs;
            s = ReadAgeRecipients(path, rs);
        }
        EXPECT_EQ(s.code, c.code) << c.what << ": " << s.text;
        EXPECT_NE(s.text.find(path), std::string::npos) << s.text;
        EXPECT_EQ(s.text.find(idLine.substr(16, 20)), std::string::npos) << "no key in: " << s.text;
    }
}

TEST(EvidenceAge, TheAgeToolAgreesBothWays) {
    NEED_TOOL(age, "age");
    NEED_TOOL(keygen, "age-keygen");
    TempDir dir;
    std::string id = dir / "id.txt";
    ASSERT_EQ(RunTool(keygen, {"-o", id}).exitCode, 0);
    support::RunResult pub = RunTool(keygen, {"-y", id});
    ASSERT_EQ(pub.exitCode, 0) << pub.output;
    WriteAll(dir / "r.txt", pub.output);
    for (std::size_t n : {0u, 65536u, 100000u}) {
        SCOPED_TRACE(n);
        std::string file = dir / ("plain" + std::to_string(n));
        WriteAll(file, Pattern(n));
        // Ours, opened by age.
        ASSERT_TRUE(SealFile(dir / "r.txt", file, dir / "ours.age").ok());
        support::RunResult opened =
            RunTool(age, {"-d", "-i", id, "-o", dir / "out", dir / "ours.age"});
        ASSERT_EQ(opened.exitCode, 0) << opened.output;
        EXPECT_EQ(ReadAll(dir / "out"), Pattern(n));
        // age's, opened here.
        support::RunResult sealed =
            RunTool(age, {"-R", dir / "r.txt", "-o", dir / "theirs.age", file});
        ASSERT_EQ(sealed.exitCode, 0) << sealed.output;
        SecretBytes back;
        Status s = OpenFile(id, dir / "theirs.age", back);
        ASSERT_TRUE(s.ok()) << s.text;
        EXPECT_EQ(std::string(back.begin(), back.end()), Pattern(n));
    }
}

TEST(EvidenceAge, AnyFlippedByteIsRefusedHereAndByAge) {
    Keys keys;
    const std::string plain = Pattern(70000);
    WriteAll(keys.dir / "plain", plain);
    ASSERT_TRUE(SealFile(keys.recipientPath, keys.dir / "plain", keys.dir / "sealed.age").ok());
    const std::string envelope = ReadAll(keys.dir / "sealed.age");
    const std::size_t macLine = envelope.find("\n--- ") + 1;
    const std::size_t payload = envelope.find('\n', macLine) + 1;
    struct Case {
        const char* where;
        std::size_t offset;
    } cases[] = {
        {"version line", 3},
        {"stanza share", envelope.find("X25519 ") + 10},
        {"stanza body", envelope.find('\n', envelope.find("-> X25519")) + 5},
        {"MAC", macLine + 8},
        {"payload nonce", payload + 2},
        {"first chunk", payload + 16 + 100},
        {"first chunk's tag", payload + 16 + 65536 + 3},
        {"last byte", envelope.size() - 1},
    };
    const std::string age = FindTool("age");
    for (const Case& c : cases) {
        std::string flipped = envelope;
        flipped[c.offset] ^= 0x01;
        SecretBytes back;
        std::vector<AgeIdentity> ids;
        ASSERT_TRUE(ReadAgeIdentities(keys.identityPath, ids).ok());
        Status s = AgeOpen(ids, flipped.data(), flipped.size(), back);
        EXPECT_FALSE(s.ok()) << c.where;
        EXPECT_TRUE(back.empty()) << c.where << ": nothing of a damaged envelope is handed out";
        if (!age.empty()) {
            WriteAll(keys.dir / "flipped.age", flipped);
            support::RunResult r = RunTool(age, {"-d", "-i", keys.identityPath, "-o",
                                                 keys.dir / "out", keys.dir / "flipped.age"});
            EXPECT_NE(r.exitCode, 0) << c.where << ": age opened it";
        }
    }
}

// --- a whole result -----------------------------------------------------------------------

// A signed result as the signing leaves it: document, image, sealed pen data, manifest, its
// signature and its sealed copy, all in one folder.
struct SignedResult {
    Keys keys;
    std::string document = keys.dir / "contract.pdf", png = keys.dir / "s.png";
    std::string envelope = keys.dir / "s.iso.age", manifest = keys.dir / "s.manifest.json";
    std::string signature = keys.dir / "s.manifest.json.minisig";
    std::string sealedCopy;  // <session>.manifest.json.age
    SignedResult() {
        WriteAll(document, "%PDF-1.7 " + Pattern(3000));
        WriteAll(png, "\x89PNG\r\n\x1a\n" + Pattern(2000));
        WriteAll(keys.dir / "pen.iso", Pattern(9000));
        EXPECT_TRUE(SealFile(keys.recipientPath, keys.dir / "pen.iso", envelope).ok());
        Manifest m = SampleManifest();
        m.sessionId = NewSessionIdText();
        EXPECT_TRUE(HashFile(document, "sha256", m.document.hex).ok());
        m.entries.resize(2);
        EXPECT_TRUE(EntryForFile(png, m.entries[0]).ok());
        EXPECT_TRUE(EntryForFile(envelope, m.entries[1]).ok());
        std::string text;
        EXPECT_TRUE(ManifestJson(m, text).ok());
        WriteAll(manifest, text);
        EXPECT_TRUE(SignFile(keys.secretPath, manifest, signature).ok());
        sealedCopy = keys.dir / (m.sessionId + ".manifest.json.age");
        EXPECT_TRUE(SealFile(keys.recipientPath, manifest, sealedCopy).ok());
    }
    VerifyRequest Request(const std::string& identity = "") const {
        return {document, manifest, signature, keys.publicPath, "", identity};
    }
};

std::vector<std::string> Failed(const std::vector<VerifyCheck>& checks) {
    std::vector<std::string> names;
    for (const VerifyCheck& c : checks)
        if (!c.ok) names.push_back(c.name);
    return names;
}

TEST(EvidenceVerify, AnIntactResultPassesEveryCheck) {
    SignedResult result;
    std::vector<VerifyCheck> checks;
    Status s = VerifyEvidence(result.Request(), checks);
    EXPECT_TRUE(s.ok()) << s.text;
    std::vector<std::string> names;
    for (const VerifyCheck& c : checks) names.push_back(c.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"public key", "signature", "manifest", "document",
                                        "entry s.png", "entry s.iso.age", "sealed manifest"}));
    EXPECT_TRUE(Failed(checks).empty());
    // Without an identity the sealed copy is named as not checked, never passed over in silence.
    EXPECT_TRUE(checks.back().skipped);
    EXPECT_EQ(checks.back().detail.rfind("not checked: ", 0), 0u) << checks.back().detail;
}

TEST(EvidenceVerify, OneFlippedByteFailsTheCheckThatCoversIt) {
    SignedResult result;
    const std::string sig = ReadAll(result.signature);
    const std::size_t sigLine = sig.find('\n') + 1;
    const std::size_t trusted = sig.find("trusted comment: ", sigLine);
    const std::size_t globalLine = sig.find('\n', trusted) + 1;
    struct Case {
        std::string file;
        std::size_t offset;  // from the start; npos: the last byte
        std::string check;
    } cases[] = {
        {result.document, 0, "document"},
        {result.document, 1500, "document"},
        {result.document, std::string::npos, "document"},
        {result.png, 0, "entry s.png"},
        {result.png, 900, "entry s.png"},
        {result.png, std::string::npos, "entry s.png"},
        {result.envelope, 5, "entry s.iso.age"},
        {result.envelope, 300, "entry s.iso.age"},
        {result.envelope, std::string::npos, "entry s.iso.age"},
        {result.manifest, 2, "signature"},
        {result.manifest, 200, "signature"},
        {result.manifest, std::string::npos, "signature"},
        {result.signature, sigLine + 3, "signature"},   // key id
        {result.signature, sigLine + 40, "signature"},  // the signature
        {result.signature, trusted + 20, "signature"},  // the trusted comment
        {result.signature, globalLine + 10, "signature"},
    };
    for (const Case& c : cases) {
        std::string original = ReadAll(c.file);
        std::string flipped = original;
        std::size_t at = c.offset == std::string::npos ? flipped.size() - 1 : c.offset;
        flipped[at] ^= 0x01;
        WriteAll(c.file, flipped);
        std::vector<VerifyCheck> checks;
        Status s = VerifyEvidence(result.Request(), checks);
        WriteAll(c.file, original);
        SCOPED_TRACE(fs::path(c.file).filename().string() + " at " + std::to_string(at));
        EXPECT_FALSE(s.ok());
        std::vector<std::string> failed = Failed(checks);
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed.front(), c.check);
    }
    std::vector<VerifyCheck> checks;
    EXPECT_TRUE(VerifyEvidence(result.Request(), checks).ok()) << "every file was put back";
}

TEST(EvidenceVerify, MissingPiecesAreNamed) {
    SignedResult result;
    struct Case {
        const char* what;
        void (*change)(VerifyRequest&, const SignedResult&);
        std::string check;
        Code code;
    } cases[] = {
        {"no public key", [](VerifyRequest& r, const SignedResult&) { r.publicKey += ".none"; },
         "public key", Code::kFileMissing},
        {"another key",
         [](VerifyRequest& r, const SignedResult&) {
             static Keys other;
             r.publicKey = other.publicPath;
         },
         "signature", Code::kKeyMismatch},
        {"no signature", [](VerifyRequest& r, const SignedResult&) { r.signature += ".none"; },
         "signature", Code::kFileMissing},
        {"no document", [](VerifyRequest& r, const SignedResult&) { r.document += ".none"; },
         "document", Code::kFileMissing},
        {"another document", [](VerifyRequest& r, const SignedResult& s) { r.document = s.png; },
         "document", Code::kDigestMismatch},
        {"files elsewhere",
         [](VerifyRequest& r, const SignedResult&) {
             r.filesDir = fs::temp_directory_path().string();
         },
         "entry s.png", Code::kFileMissing},
    };
    for (const Case& c : cases) {
        VerifyRequest request = result.Request();
        c.change(request, result);
        std::vector<VerifyCheck> checks;
        Status s = VerifyEvidence(request, checks);
        EXPECT_EQ(s.code, c.code) << c.what << ": " << s.text;
        std::vector<std::string> failed = Failed(checks);
        ASSERT_FALSE(failed.empty()) << c.what;
        EXPECT_EQ(failed.front(), c.check) << c.what;
    }
}

// The recipient's copy of the manifest is the one thing of the result its manifest cannot list:
// given an identity, verify opens it and holds it to the signed bytes.
TEST(EvidenceVerify, TheSealedCopyMustOpenToTheSignedManifest) {
    SignedResult result;
    Keys stranger;
    Manifest otherSession;
    ASSERT_TRUE(ParseManifest(ReadAll(result.manifest), otherSession).ok());
    otherSession.sessionId = NewSessionIdText();
    std::string otherText;
    ASSERT_TRUE(ManifestJson(otherSession, otherText).ok());
    Bytes swapped;
    ASSERT_TRUE(
        SealBytes(result.keys.recipientPath, otherText.data(), otherText.size(), swapped).ok());
    const std::string copy = ReadAll(result.sealedCopy);
    std::string flipped = copy;
    flipped[flipped.size() - 1] ^= 0x01;
    struct Case {
        const char* what;
        std::string identity;
        bool present;
        std::string content;
        Code code;
        const char* detail;
    } cases[] = {
        {"intact", result.keys.identityPath, true, copy, Code::kOk, "opens to the signed"},
        {"flipped", result.keys.identityPath, true, flipped, Code::kBadEnvelope, ""},
        {"swapped", result.keys.identityPath, true, std::string(swapped.begin(), swapped.end()),
         Code::kDigestMismatch, otherSession.sessionId.c_str()},
        {"removed", result.keys.identityPath, false, "", Code::kFileMissing, ""},
        {"another identity", stranger.identityPath, true, copy, Code::kKeyMismatch, ""},
        {"removed, no identity", "", false, "", Code::kOk, "not checked: no "},
        {"flipped, no identity", "", true, flipped, Code::kOk, "not checked: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(result.sealedCopy);
        if (c.present) WriteAll(result.sealedCopy, c.content);
        std::vector<VerifyCheck> checks;
        const Status s = VerifyEvidence(result.Request(c.identity), checks);
        EXPECT_EQ(s.code, c.code) << s.text;
        ASSERT_FALSE(checks.empty());
        const VerifyCheck& last = checks.back();
        EXPECT_EQ(last.name, "sealed manifest");
        EXPECT_EQ(last.skipped, c.identity.empty());
        EXPECT_NE(last.detail.find(c.detail), std::string::npos) << last.detail;
        // Only the copy's own check fails: the signed result is otherwise whole.
        EXPECT_EQ(Failed(checks), c.code == Code::kOk
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{"sealed manifest"});
    }
}

// Signed with the right key, yet no signing's: a manifest listing nothing, or not the image.
TEST(EvidenceVerify, AManifestWithoutTheImageOrWithNoEntriesIsRefused) {
    SignedResult result;
    Manifest m;
    ASSERT_TRUE(ParseManifest(ReadAll(result.manifest), m).ok());
    const std::vector<ManifestEntry> all = m.entries;
    struct Case {
        const char* what;
        std::vector<ManifestEntry> entries;
        const char* detail;
    } cases[] = {
        {"no entries", {}, "no entries"},
        {"no image", {all[1]}, "no entry for the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.entries = c.entries;
        std::string text;
        ASSERT_TRUE(ManifestJson(m, text).ok());
        WriteAll(result.manifest, text);
        ASSERT_TRUE(SignFile(result.keys.secretPath, result.manifest, result.signature).ok());
        ASSERT_TRUE(SealFile(result.keys.recipientPath, result.manifest, result.sealedCopy).ok());
        std::vector<VerifyCheck> checks;
        const Status s = VerifyEvidence(result.Request(result.keys.identityPath), checks);
        EXPECT_EQ(s.code, Code::kBadManifest) << s.text;
        EXPECT_EQ(Failed(checks), std::vector<std::string>{"manifest"});
        for (const VerifyCheck& check : checks) {
            if (check.name == "manifest") {
                EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
            }
        }
    }
}

TEST(EvidenceVerify, ASignedManifestCannotPointOutsideItsFolder) {
    SignedResult result;
    // Canonical and signed by the right key, but its entry climbs out of the result's folder.
    std::string text = ReadAll(result.manifest);
    const std::string name = "\"name\":\"s.png\"";
    text.replace(text.find(name), name.size(), "\"name\":\"../s.png\"");
    WriteAll(result.manifest, text);
    ASSERT_TRUE(SignFile(result.keys.secretPath, result.manifest, result.signature).ok());
    std::vector<VerifyCheck> checks;
    Status s = VerifyEvidence(result.Request(), checks);
    EXPECT_EQ(s.code, Code::kBadManifest) << s.text;
    std::vector<std::string> failed = Failed(checks);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.front(), "manifest");
    for (const VerifyCheck& c : checks)
        EXPECT_EQ(c.name.find("entry"), std::string::npos) << c.name;
}
