// output_files_test.cpp: a signing's files against another process that writes the output
// folder meanwhile: files renamed over the outputs and names planted as they are written,
// reached through the companion's platform table between one file and the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "evidence/age.h"
#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "evidence/evidence.h"
#include "evidence/files.h"
#include "evidence/manifest.h"
#include "evidence/minisign.h"
#include "evidence_output.h"
#include "platform/companion_ops.h"
#include "signing.h"
#include "support/e2e_support.h"
#include "support/files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace companion;

namespace {

using support::ReadAll;
using support::WriteAll;

std::string Sha256Hex(const std::string& bytes) {
    const evidence::Digest32 d = evidence::Sha256(bytes.data(), bytes.size());
    return evidence::Hex(d.data(), d.size());
}

// What the other process does once the companion has put a file of this suffix in place.
std::string g_afterSuffix;
void (*g_after)(const fs::path& placed) = nullptr;
std::vector<std::string> g_traceLines;

bool MoveThenInterfere(const VlqxChar* from, const VlqxChar* to, bool* exists) {
    const bool moved = g_platCompanionDefault.MoveNoReplace(from, to, exists);
    const fs::path placed = PathOf(VlqxString(to));
    const std::string name = placed.filename().u8string();
    if (moved && g_after != nullptr && name.size() > g_afterSuffix.size() &&
        name.compare(name.size() - g_afterSuffix.size(), g_afterSuffix.size(), g_afterSuffix) ==
            0) {
        auto after = g_after;
        g_after = nullptr;  // once
        after(placed);
    }
    return moved;
}

void KeepTrace(const VlqxChar* text) { g_traceLines.push_back(Utf16ToUtf8Lenient(text)); }

// One signing's folder, keys and document, with the table entries the test steps in through.
class OutputFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::current_path() / ("output-files-test-" + std::to_string(e2e::OwnPid()));
        fs::remove_all(root_);
        folder_ = root_ / "out";
        fs::create_directories(folder_);
        block_ = SignBlock(folder_.u8string(), 120, 60, 0xFF336699u, 4);
        WriteAll(root_ / "victim.txt", "precious");
        WriteAll(root_ / "contract.pdf", "%PDF-1.7 the document");

        evidence::MinisignSecretKey secret;
        ASSERT_TRUE(evidence::GenerateMinisignKey(secret).ok());
        const evidence::SecretText sk = evidence::MinisignSecretKeyText(secret);
        WriteAll(root_ / "sign.key", std::string(sk.begin(), sk.end()));
        WriteAll(root_ / "sign.pub",
                 evidence::MinisignPublicKeyText(evidence::PublicKeyOf(secret)));
        evidence::AgeIdentity identity;
        evidence::AgeRecipient recipient;
        ASSERT_TRUE(evidence::GenerateAgeIdentity(identity).ok());
        ASSERT_TRUE(evidence::AgeRecipientOf(identity, recipient).ok());
        WriteAll(root_ / "to.txt", evidence::AgeRecipientText(recipient) + "\n");

        request_.options.digestAlg = "sha256";
        ASSERT_TRUE(evidence::HashFile((root_ / "contract.pdf").u8string(), "sha256",
                                       request_.options.digestHex)
                        .ok());
        request_.options.signingKey = (root_ / "sign.key").u8string();
        request_.captureStart = evidence::Rfc3339Utc(std::chrono::system_clock::now());
        request_.companionVersion = "test";

        g_after = nullptr;
        g_traceLines.clear();
        g_platCompanion.MoveNoReplace = &MoveThenInterfere;
        g_platText.DebugOutput = &KeepTrace;
    }
    void TearDown() override {
        g_platCompanion = g_platCompanionDefault;
        g_platText = g_platTextDefault;
        std::error_code error;
        fs::remove_all(root_, error);
    }

    SignOutcome Sign(bool evidence, bool sealed = false) {
        if (sealed) request_.options.recipients = (root_ / "to.txt").u8string();
        SignOptions options;
        if (evidence) options.evidence = &request_;
        return SignWithStrokes(block_, guid_, strokes_, {}, options);
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(folder_))
            names.push_back(e.path().filename().u8string());
        return names;
    }

    fs::path root_, folder_;
    SignParamBlock block_{};
    EvidenceRequest request_;
    const std::string guid_ = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";
    const std::vector<Stroke> strokes_ = {{{10, 30, 1, 0}, {110, 30, 1, 50}}};
};

}  // namespace

// A writer of the folder renames a file of its own over the PNG once it is in place: the
// manifest still signs the PNG the companion made, and the verifier finds the swap.
TEST_F(OutputFilesTest, AFileRenamedOverAnOutputIsNotWhatTheManifestSigns) {
    g_afterSuffix = ".png";
    g_after = [](const fs::path& placed) {
        const fs::path forged = placed.parent_path() / "forged.png";
        WriteAll(forged, "\x89PNG\r\n\x1a\n not what was signed");
        fs::rename(forged, placed);
    };
    const SignOutcome outcome = Sign(true);
    ASSERT_EQ(outcome.code, SIGN_OK);
    ASSERT_EQ(g_after, nullptr) << "the swap never happened";

    std::string png, manifestText;
    for (const std::string& d : outcome.imageData) {
        if (d.rfind("png:", 0) == 0) {
            evidence::Bytes raw;
            ASSERT_TRUE(evidence::Base64Decode(d.substr(4), true, raw));
            png.assign(raw.begin(), raw.end());
        }
        if (d.rfind("manifest:", 0) == 0) manifestText = d.substr(9);
    }
    evidence::Manifest manifest;
    ASSERT_TRUE(evidence::ParseManifest(manifestText, manifest).ok());
    ASSERT_FALSE(manifest.entries.empty());
    EXPECT_EQ(manifest.entries[0].name, guid_ + ".png");
    EXPECT_EQ(manifest.entries[0].sha256, Sha256Hex(png));
    EXPECT_NE(manifest.entries[0].sha256, Sha256Hex(ReadAll(folder_ / (guid_ + ".png"))));

    std::vector<evidence::VerifyCheck> checks;
    const evidence::Status s = evidence::VerifyEvidence(
        {(root_ / "contract.pdf").u8string(), (folder_ / (guid_ + ".manifest.json")).u8string(),
         (folder_ / (guid_ + ".manifest.json.minisig")).u8string(), (root_ / "sign.pub").u8string(),
         "", ""},
        checks);
    EXPECT_EQ(s.code, evidence::Code::kDigestMismatch) << s.text;
    for (const evidence::VerifyCheck& c : checks)
        EXPECT_EQ(c.ok, c.name != "entry " + guid_ + ".png") << c.name << ": " << c.detail;
}

struct Planted {
    const char* what;
    const char* suffix;  // the name planted, after the session id
    bool link;           // a link to a file outside the folder, else a file of its own
    bool evidence;
    bool sealed;
    const char* after;  // planted once the file of this suffix is in place; null: beforehand
};

class PlantedNameTest : public OutputFilesTest, public ::testing::WithParamInterface<Planted> {};

// A name that another process made first, whether a link or a file, is left as it is: the
// signing fails, says which name it met, and leaves none of its own files.
TEST_P(PlantedNameTest, FailsTheSigningAndWritesThroughNothing) {
    const Planted& p = GetParam();
    static fs::path s_name;
    static bool s_link;
    static fs::path s_victim;
    s_name = folder_ / (guid_ + p.suffix);
    s_link = p.link;
    s_victim = root_ / "victim.txt";
    auto plant = [](const fs::path&) {
        if (s_link)
            fs::create_symlink(s_victim, s_name);
        else
            WriteAll(s_name, "the other process's");
    };
    if (p.link) {
        std::error_code error;
        fs::create_symlink(s_victim, root_ / "probe", error);
        if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    if (p.after == nullptr) {
        plant(s_name);
    } else {
        g_afterSuffix = p.after;
        g_after = plant;
    }

    const SignOutcome outcome = Sign(p.evidence, p.sealed);
    EXPECT_EQ(outcome.code, SIGN_OUTPUT_FAILURE);
    EXPECT_EQ(g_after, nullptr) << "the name was never planted";
    EXPECT_EQ(ReadAll(root_ / "victim.txt"), "precious");
    if (p.link)
        EXPECT_EQ(fs::read_symlink(s_name), s_victim);
    else
        EXPECT_EQ(ReadAll(s_name), "the other process's");
    EXPECT_EQ(Names(), std::vector<std::string>{s_name.filename().u8string()});
    ASSERT_EQ(g_traceLines.size(), 1u);
    EXPECT_NE(g_traceLines[0].find(s_name.filename().u8string() + " exists already"),
              std::string::npos)
        << g_traceLines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedNameTest,
    ::testing::Values(Planted{"PngLinkBeforehand", ".png", true, false, false, nullptr},
                      Planted{"PenFileBeforehand", ".pen.txt", false, true, false, nullptr},
                      Planted{"PenLink", ".pen.txt", true, false, false, ".png"},
                      Planted{"PenLinkWithEvidence", ".pen.txt", true, true, false, ".png"},
                      Planted{"SealedPenFile", ".pen.txt.age", false, true, true, ".png"},
                      Planted{"ManifestLink", ".manifest.json", true, true, false, ".png"},
                      Planted{"ManifestFile", ".manifest.json", false, true, false, ".pen.txt"},
                      Planted{"SignatureLink", ".manifest.json.minisig", true, true, false,
                              ".manifest.json"}),
    [](const ::testing::TestParamInfo<Planted>& info) { return std::string(info.param.what); });

// Each step that fails leaves the folder as it was: a temporary that cannot be written, closed
// or moved is removed again, and the files placed before it go with it.
TEST_F(OutputFilesTest, AFailedStepLeavesNoFileBehind) {
    struct Case {
        const char* what;
        void (*fail)();
    } cases[] = {
        {"create",
         [] {
             g_platCompanion.CreateNewFile = [](const VlqxChar*, bool* exists) {
                 *exists = false;
                 return static_cast<void*>(nullptr);
             };
         }},
        {"write",
         [] {
             g_platCompanion.WriteNewFile = [](void*, const void*, std::size_t) { return false; };
         }},
        {"close",
         [] {
             g_platCompanion.CloseNewFile = [](void* file) {
                 g_platCompanionDefault.CloseNewFile(file);
                 return false;
             };
         }},
        {"move",
         [] {
             g_platCompanion.MoveNoReplace = [](const VlqxChar*, const VlqxChar*, bool* exists) {
                 *exists = false;
                 return false;
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_platCompanion = g_platCompanionDefault;
        g_traceLines.clear();
        // The second file fails, after the PNG was placed.
        static int s_calls;
        s_calls = 0;
        c.fail();
        const PlatformCompanion failing = g_platCompanion;
        g_platCompanion = g_platCompanionDefault;
        static PlatformCompanion s_failing;
        s_failing = failing;
        g_platCompanion.MoveNoReplace = [](const VlqxChar* from, const VlqxChar* to, bool* e) {
            const bool moved = g_platCompanionDefault.MoveNoReplace(from, to, e);
            if (++s_calls == 1) g_platCompanion = s_failing;
            return moved;
        };
        EXPECT_EQ(Sign(true).code, SIGN_OUTPUT_FAILURE);
        EXPECT_TRUE(Names().empty()) << Names().front();
        EXPECT_EQ(g_traceLines.size(), 1u);
    }
}
