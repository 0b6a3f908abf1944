// evidence_bounds_test.cpp: hostile input to the evidence module: key files that are FIFOs,
// devices or too large, JSON nested beyond its limit, envelope headers of too many stanzas or
// bytes, and result folders whose entries are links or whose signature fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "evidence/age.h"
#include "evidence/canonical_json.h"
#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "evidence/evidence.h"
#include "evidence/files.h"
#include "evidence/manifest.h"
#include "evidence/minisign.h"
#include "evidence/session_id.h"
#include "support/files.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace evidence;
using nlohmann::json;

namespace {

using support::ReadAll;
using support::WriteAll;

struct TempDir {
    fs::path path;
    TempDir() {
        std::uint8_t salt[8];
        RandomBytes(salt, sizeof salt);
        path = fs::temp_directory_path() / ("vlqx-bounds-" + Hex(salt, 8));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string operator/(const std::string& name) const { return (path / name).u8string(); }
};

// A signing key and an age identity with their files.
struct Keys {
    TempDir dir;
    MinisignSecretKey secret;
    AgeIdentity identity;
    AgeRecipient recipient;
    std::string secretPath = dir / "sign.key", publicPath = dir / "sign.pub";
    std::string identityPath = dir / "id.txt", recipientPath = dir / "to.txt";
    Keys() {
        EXPECT_TRUE(GenerateMinisignKey(secret).ok());
        const SecretText sk = MinisignSecretKeyText(secret);
        WriteAll(secretPath, std::string(sk.begin(), sk.end()));
        WriteAll(publicPath, MinisignPublicKeyText(PublicKeyOf(secret)));
        EXPECT_TRUE(GenerateAgeIdentity(identity).ok());
        const SecretText id = AgeIdentityText(identity);
        WriteAll(identityPath, std::string(id.begin(), id.end()));
        EXPECT_TRUE(AgeRecipientOf(identity, recipient).ok());
        WriteAll(recipientPath, AgeRecipientText(recipient) + "\n");
    }
};

AgeRecipient OtherRecipient() {
    AgeIdentity other;
    AgeRecipient r;
    EXPECT_TRUE(GenerateAgeIdentity(other).ok());
    EXPECT_TRUE(AgeRecipientOf(other, r).ok());
    return r;
}

// The call's status, or a failure when it has not returned within the limit: a FIFO is then
// given a writer so that the read ends; a read that still runs (a device without end) ends the
// program, since the thread cannot be stopped.
Status WithinSeconds(int seconds, const fs::path& fifo, std::function<Status()> call) {
    auto pending = std::async(std::launch::async, std::move(call));
    if (pending.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
        return pending.get();
    ADD_FAILURE() << "still reading after " << seconds << " s";
    if (!fifo.empty()) std::ofstream(fifo).close();
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) std::_Exit(1);
    return Fail(Code::kBadArgument, "blocked");
}

using Reader = Status (*)(const std::string& path);
struct NamedReader {
    const char* what;
    Reader read;
    std::size_t cap;  // 0: no cap of its own
};
const NamedReader kReaders[] = {
    {"secret key",
     [](const std::string& p) {
         MinisignSecretKey k;
         return ReadMinisignSecretKey(p, k);
     },
     kMaxKeyFileBytes},
    {"public key",
     [](const std::string& p) {
         MinisignPublicKey k;
         return ReadMinisignPublicKey(p, k);
     },
     kMaxKeyFileBytes},
    {"recipients",
     [](const std::string& p) {
         std::vector<AgeRecipient> r;
         return ReadAgeRecipients(p, r);
     },
     kMaxAgeKeysFileBytes},
    {"identities",
     [](const std::string& p) {
         std::vector<AgeIdentity> i;
         return ReadAgeIdentities(p, i);
     },
     kMaxAgeKeysFileBytes},
    {"document",
     [](const std::string& p) {
         std::string hex;
         return HashFile(p, "sha256", hex);
     },
     0},
};

}  // namespace

// Each file a signing or a check reads is refused at once unless it is a regular file: a FIFO
// without a writer, /dev/zero or a folder never holds a call up or fills memory.
TEST(EvidenceBounds, OnlyRegularFilesAreRead) {
    TempDir dir;
    std::vector<fs::path> files = {dir.path};
    if (VLQX_POSIX_HOST) {
        const fs::path fifo = dir.path / "fifo";
        support::ProcessOptions mkfifo;
        mkfifo.program = "/usr/bin/mkfifo";
        mkfifo.args = {fifo.string()};
        ASSERT_EQ(support::Run(mkfifo, 10000).exitCode, 0);
        files.push_back(fifo);
    }
    // Under Wine the same name reaches the Unix device through drive Z:.
    if (fs::exists("/dev/zero")) files.push_back("/dev/zero");
    for (const NamedReader& reader : kReaders) {
        for (const fs::path& file : files) {
            SCOPED_TRACE(std::string(reader.what) + " from " + file.string());
            const std::string path = file.u8string();
            const fs::path fifo = file.filename() == "fifo" ? file : fs::path();
            const Status s = WithinSeconds(5, fifo, [&] { return reader.read(path); });
            EXPECT_EQ(s.code, Code::kFileUnreadable) << s.text;
        }
    }
}

// A key file is read up to its cap and no further: one byte more is refused unread.
TEST(EvidenceBounds, KeyFilesAreHeldToTheirCaps) {
    Keys keys;
    const std::string files[] = {keys.secretPath, keys.publicPath, keys.recipientPath,
                                 keys.identityPath};
    for (std::size_t i = 0; i < 4; ++i) {
        const NamedReader& reader = kReaders[i];
        const std::string key = ReadAll(files[i]);
        for (const std::size_t size : {reader.cap, reader.cap + 1}) {
            SCOPED_TRACE(std::string(reader.what) + " of " + std::to_string(size) + " bytes");
            // Padded where each format lets a file say what it likes: minisign's untrusted
            // comment line, an age file's comment.
            std::string padded = key;
            const std::size_t at = i < 2 ? padded.find('\n') : 0;
            const std::string fill = i < 2 ? std::string(size - key.size(), 'x')
                                           : "#" + std::string(size - key.size() - 2, 'x') + "\n";
            padded.insert(at, fill);
            ASSERT_EQ(padded.size(), size);
            WriteAll(files[i], padded);
            const Status s = reader.read(files[i]);
            if (size == reader.cap)
                EXPECT_TRUE(s.ok()) << s.text;
            else
                EXPECT_EQ(s.code, Code::kFileUnreadable) << s.text;
        }
        WriteAll(files[i], key);
    }
}

json Nested(int levels) {
    json value = json::array();
    for (int i = 1; i < levels; ++i) value = json::array({std::move(value)});
    return value;
}

// Nesting as deep as the result parser's limit is written and read; one level more, or an
// attacker's 50,000, is refused as malformed JSON without recursing into it.
TEST(EvidenceBounds, JsonNestsNoDeeperThanItsLimit) {
    for (const int levels : {kMaxJsonNesting, kMaxJsonNesting + 1, 50000}) {
        SCOPED_TRACE(std::to_string(levels) + " levels");
        const bool fits = levels <= kMaxJsonNesting;
        std::string out;
        EXPECT_EQ(CanonicalJson(Nested(levels), out).code, fits ? Code::kOk : Code::kBadJson);
        const std::string text = std::string(levels, '[') + std::string(levels, ']');
        EXPECT_EQ(CanonicalizeJsonText(text, out).code, fits ? Code::kOk : Code::kBadJson);
        EXPECT_EQ(out == text, fits);
        const std::string object = "{\"a\":" + text + "}";
        EXPECT_EQ(CanonicalizeJsonText(object, out).code,
                  levels < kMaxJsonNesting ? Code::kOk : Code::kBadJson);
    }
    // Brackets inside strings are text, not nesting.
    std::string out;
    const std::string quoted = "[\"" + std::string(100, '[') + "\\\"{\"]";
    EXPECT_TRUE(CanonicalizeJsonText(quoted, out).ok());
    EXPECT_EQ(out, quoted);
}

// A manifest file of 50,000 nested arrays, signed by the right key, fails its check; every
// other check runs and the call returns.
TEST(EvidenceBounds, ADeepManifestFailsItsCheck) {
    Keys keys;
    const std::string manifest = keys.dir / "deep.manifest.json";
    WriteAll(manifest, std::string(50000, '[') + std::string(50000, ']'));
    const std::string signature = manifest + ".minisig";
    ASSERT_TRUE(SignFile(keys.secretPath, manifest, signature).ok());
    std::vector<VerifyCheck> checks;
    const Status s =
        VerifyEvidence({manifest, manifest, signature, keys.publicPath, "", ""}, checks);
    EXPECT_EQ(s.code, Code::kBadManifest) << s.text;
    EXPECT_NE(s.text.find("nested deeper"), std::string::npos) << s.text;
    ASSERT_GE(checks.size(), 3u);
    EXPECT_EQ(checks[2].name, "manifest");
    EXPECT_FALSE(checks[2].ok);
}

// An envelope's header is refused once it holds more stanzas or bytes than its caps, before any
// key is tried: 100,000 stanzas for others ahead of the one that opens cost no more than one.
TEST(EvidenceBounds, EnvelopeHeadersAreHeldToTheirCaps) {
    Keys keys;
    const std::string plain = "pen data";
    Bytes envelope;
    ASSERT_TRUE(AgeSeal({keys.recipient}, plain.data(), plain.size(), envelope).ok());
    Bytes foreign;
    ASSERT_TRUE(AgeSeal({OtherRecipient()}, plain.data(), plain.size(), foreign).ok());
    const std::string ours(envelope.begin(), envelope.end());
    const std::string theirs(foreign.begin(), foreign.end());
    const std::size_t start = ours.find('\n') + 1;
    const std::string stanza = theirs.substr(start, theirs.find("---") - start);
    std::string body;
    for (int i = 0; i < 3200; ++i) body += std::string(64, 'A') + "\n";
    struct Case {
        const char* what;
        std::string inserted;  // ahead of our stanza
        const char* reason;
    } cases[] = {
        {"100,000 stanzas",
         [&] {
             std::string s;
             for (int i = 0; i < 100000; ++i) s += stanza;
             return s;
         }(),
         "more than 64 stanzas"},
        {"a 200 KiB stanza", "-> other\n" + body + "\n", "longer than 131072 bytes"},
    };
    std::vector<AgeIdentity> ids;
    ids.push_back(keys.identity);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string altered = ours;
        altered.insert(start, c.inserted);
        SecretBytes opened;
        const auto began = std::chrono::steady_clock::now();
        const Status s = AgeOpen(ids, altered.data(), altered.size(), opened);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - began)
                            .count();
        EXPECT_EQ(s.code, Code::kBadEnvelope) << s.text;
        EXPECT_NE(s.text.find(c.reason), std::string::npos) << s.text;
        EXPECT_LT(ms, 1000);
    }

    // At the cap an envelope still opens, for the last of its recipients too.
    std::vector<AgeRecipient> many(kMaxAgeStanzas - 1, OtherRecipient());
    many.push_back(keys.recipient);
    ASSERT_TRUE(AgeSeal(many, plain.data(), plain.size(), envelope).ok());
    SecretBytes opened;
    ASSERT_TRUE(AgeOpen(ids, envelope.data(), envelope.size(), opened).ok());
    EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);
    // One more is refused when sealing, and in a recipients file.
    many.push_back(keys.recipient);
    EXPECT_EQ(AgeSeal(many, plain.data(), plain.size(), envelope).code, Code::kBadArgument);
    std::string lines;
    for (const AgeRecipient& r : many) lines += AgeRecipientText(r) + "\n";
    WriteAll(keys.recipientPath, lines);
    std::vector<AgeRecipient> read;
    EXPECT_EQ(ReadAgeRecipients(keys.recipientPath, read).code, Code::kBadArgument);
}

// A signed result: a document, a PNG entry and an envelope entry, the manifest and its
// signature in one folder.
struct SignedResult {
    Keys keys;
    std::string document = keys.dir / "contract.pdf", png = keys.dir / "s.png";
    std::string envelope = keys.dir / "s.pen.age", manifest = keys.dir / "s.manifest.json";
    std::string signature = manifest + ".minisig";
    SignedResult() {
        WriteAll(document, "%PDF-1.7 the document");
        WriteAll(png, "\x89PNG\r\n\x1a\n the signature");
        WriteAll(envelope, "age-encryption.org/v1 stands in for one");
        Manifest m;
        m.sessionId = NewSessionIdText();
        EXPECT_TRUE(HashFile(document, "sha256", m.document.hex).ok());
        m.entries.resize(2);
        EXPECT_TRUE(EntryForFile(png, m.entries[0]).ok());
        EXPECT_TRUE(EntryForFile(envelope, m.entries[1]).ok());
        m.captureStart = m.captureEnd = "2026-12-25T16:26:22.123Z";
        m.companionVersion = "test";
        m.channels = {"x", "y", "time"};
        std::string text;
        EXPECT_TRUE(ManifestJson(m, text).ok());
        WriteAll(manifest, text);
        EXPECT_TRUE(SignFile(keys.secretPath, manifest, signature).ok());
    }
    std::vector<VerifyCheck> Verify(Status* status) const {
        std::vector<VerifyCheck> checks;
        *status = VerifyEvidence({document, manifest, signature, keys.publicPath, "", ""}, checks);
        return checks;
    }
};

// An entry that is a link is refused, even to a file whose bytes the manifest lists: what lies
// outside the folder is not the result's.
TEST(EvidenceBounds, TheVerifierFollowsNoEntryLink) {
    SignedResult result;
    const fs::path elsewhere = result.keys.dir.path / "elsewhere";
    fs::create_directories(elsewhere);
    fs::rename(result.png, elsewhere / "s.png");
    std::error_code error;
    fs::create_symlink(elsewhere / "s.png", result.png, error);
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    Status s;
    const std::vector<VerifyCheck> checks = result.Verify(&s);
    EXPECT_EQ(s.code, Code::kFileUnreadable) << s.text;
    for (const VerifyCheck& c : checks)
        EXPECT_EQ(c.ok, c.name != "entry s.png") << c.name << ": " << c.detail;
}

// Once the signature fails, nothing the manifest names is read, though every file is intact.
TEST(EvidenceBounds, NothingIsHashedAfterTheSignatureFailed) {
    SignedResult result;
    std::string sig = ReadAll(result.signature);
    const std::size_t line = sig.find('\n') + 1;
    sig[line + 20] = sig[line + 20] == 'A' ? 'B' : 'A';
    WriteAll(result.signature, sig);
    Status s;
    const std::vector<VerifyCheck> checks = result.Verify(&s);
    EXPECT_FALSE(s.ok());
    std::vector<std::string> names;
    for (const VerifyCheck& c : checks) {
        names.push_back(c.name);
        if (c.name == "public key" || c.name == "manifest") {
            EXPECT_TRUE(c.ok) << c.name << ": " << c.detail;
        } else if (c.name != "signature") {
            EXPECT_FALSE(c.ok) << c.name;
            EXPECT_NE(c.detail.find("not checked"), std::string::npos) << c.detail;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"public key", "signature", "manifest", "document",
                                               "entry s.png", "entry s.pen.age"}));
}
