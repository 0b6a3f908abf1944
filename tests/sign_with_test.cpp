// Signings started with options against the product's companion, through the C interface: what
// reaches the host (entries, files, trace lines) when the pen data are sealed, and faults of
// the key files reported before the companion is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "evidence/age.h"
#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "evidence/evidence.h"
#include "evidence/minisign.h"
#include "support/e2e_support.h"
#include "support/files.h"
#include "support/trace_capture.h"
#include "vlqx7310.h"

namespace {

namespace fs = std::filesystem;

// Samples in the form the companion writes them, so that sealed and opened they are the same.
const char kPen[] =
    "20.00 40.00 0.800 0\n"
    "311.37 47.19 0.613 100\n"
    "\n"
    "160.00 80.00 1.000 200\n"
    "161.29 150.00 0.500 300\n";
const char* const kPenLines[] = {"311.37 47.19 0.613 100", "161.29 150.00 0.500 300"};

std::string Utf8(const VlqxString& text) {
    std::string out;
    for (VlqxChar c : text) {
        if (c >= 0x80) return "(not ASCII)";
        out += static_cast<char>(c);
    }
    return out;
}

template <std::size_t N>
void Put(VlqxChar (&field)[N], const std::string& ascii) {
    std::fill(std::begin(field), std::end(field), VlqxChar(0));
    std::copy(ascii.begin(), ascii.begin() + std::min(ascii.size(), N - 1), field);
}

using support::ReadAll;

struct Delivery {
    bool arrived = false;
    std::int32_t code = -1;
    std::vector<std::string> files, data;
};

std::mutex g_lock;
std::condition_variable g_cv;
Delivery g_delivery;
void VLQX7310_CALL Handler(void*, std::int32_t code, const VlqxGuid*, const VlqxChar* const* files,
                           std::uint32_t fileCount, const VlqxChar* const* data,
                           std::uint32_t dataCount) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_delivery.arrived = true;
    g_delivery.code = code;
    for (std::uint32_t i = 0; i < fileCount; ++i) g_delivery.files.push_back(Utf8(files[i]));
    for (std::uint32_t i = 0; i < dataCount; ++i) g_delivery.data.push_back(Utf8(data[i]));
    g_cv.notify_all();
}

class SignWithTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(evidence::CryptoInit().ok());
        ASSERT_TRUE(e2e::WaitFor(VLQX7310_Ready, 10000));
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_delivery = Delivery{};
        }
        dir_ = fs::current_path() / ("sign-with-" + std::to_string(e2e::OwnPid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        evidence::MinisignSecretKey key;
        ASSERT_TRUE(evidence::GenerateMinisignKey(key).ok());
        const evidence::SecretText keyText = evidence::MinisignSecretKeyText(key);
        Write("sign.key", std::string(keyText.begin(), keyText.end()));
        Write("sign.pub", evidence::MinisignPublicKeyText(evidence::PublicKeyOf(key)));
        evidence::AgeRecipient recipient;
        ASSERT_TRUE(evidence::GenerateAgeIdentity(identity_).ok());
        ASSERT_TRUE(evidence::AgeRecipientOf(identity_, recipient).ok());
        Write("recipients.txt", evidence::AgeRecipientText(recipient) + "\n");
        const evidence::SecretText idText = evidence::AgeIdentityText(identity_);
        Write("identity.txt", std::string(idText.begin(), idText.end()));
        identityFile_ = P("identity.txt");
        Write("doc.pdf", "%PDF-1.7 the contract");
        Write("pen.txt", kPen);
        const std::u16string wrapper = (fs::current_path() / "Wrapper").u16string();
        const VlqxString folder(wrapper.begin(), wrapper.end());
        ASSERT_EQ(VLQX7310_SetCompanionFolder(folder.c_str()), RC_OK);
        ASSERT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_OK);
    }
    void TearDown() override {
        VLQX7310_UnInitial();
        trace_.Take();
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    SignParamBlock Block() const {
        SignParamBlock block{};
        Put(block.outputFolder, P("out"));
        Put(block.penSamplesFile, P("pen.txt"));
        block.width = 400;
        block.height = 200;
        block.inkColor = 0xFF000000;
        block.inkWidth = 3;
        return block;
    }
    VlqxSignOptions Options(const char* key, const char* recipients) const {
        VlqxSignOptions o{};
        o.size = sizeof o;
        Put(o.documentFile, P("doc.pdf"));
        if (*key) Put(o.signingKeyFile, P(key));
        if (*recipients) Put(o.recipientsFile, P(recipients));
        return o;
    }
    Delivery Await(int ms) {
        std::unique_lock<std::mutex> lock(g_lock);
        g_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_delivery.arrived; });
        return g_delivery;
    }
    // A signing with the key and the recipients, which must give its five files.
    ::testing::AssertionResult SignSealed(Delivery* d) {
        const SignParamBlock block = Block();
        const VlqxSignOptions options = Options("sign.key", "recipients.txt");
        const ResultCode rc = VLQX7310_StartSignWith(&block, &options);
        if (rc != RC_OK) return ::testing::AssertionFailure() << "the signing's start gave " << rc;
        *d = Await(20000);
        if (!d->arrived) return ::testing::AssertionFailure() << "no result within 20 s";
        if (d->code != 0) return ::testing::AssertionFailure() << "result code " << d->code;
        if (d->files.size() != 5u)
            return ::testing::AssertionFailure() << d->files.size() << " files, not 5";
        return ::testing::AssertionSuccess();
    }
    std::vector<std::string> Folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / "out"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    support::TraceCapture trace_;
    fs::path dir_;
    evidence::AgeIdentity identity_;
    std::string identityFile_;
};

std::string Prefix(const std::string& entry) { return entry.substr(0, entry.find(':') + 1); }

TEST_F(SignWithTest, SealedPenDataReachNeitherTheFolderNorTheEntriesNorTheTrace) {
    Delivery d;
    ASSERT_TRUE(SignSealed(&d));
    const std::string id = fs::path(d.files[0]).stem().string();
    const char* const suffixes[] = {".png", ".pen.txt.age", ".manifest.json",
                                    ".manifest.json.minisig", ".manifest.json.age"};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(fs::path(d.files[i]).filename().string(), id + suffixes[i]);
    EXPECT_EQ(Folder(), (std::vector<std::string>{id + ".manifest.json", id + ".manifest.json.age",
                                                  id + ".manifest.json.minisig", id + ".pen.txt.age",
                                                  id + ".png"}));
    ASSERT_EQ(d.data.size(), 5u);
    EXPECT_EQ(Prefix(d.data[0]), "png:");
    EXPECT_EQ(Prefix(d.data[1]), "pen.age:");
    EXPECT_EQ(Prefix(d.data[2]), "manifest:");
    EXPECT_EQ(Prefix(d.data[3]), "minisig:");
    EXPECT_EQ(Prefix(d.data[4]), "manifest.age:");
    // The recipient's copy of the manifest opens to the signed one.
    evidence::SecretBytes sealedManifest;
    ASSERT_TRUE(evidence::OpenFile(identityFile_, d.files[4], sealedManifest).ok());
    EXPECT_EQ(std::string(sealedManifest.begin(), sealedManifest.end()), ReadAll(d.files[2]));

    // The entries hold the files' bytes; the envelope opens to the pen samples.
    EXPECT_EQ(d.data[2].substr(9), ReadAll(d.files[2]));
    EXPECT_EQ(d.data[3].substr(8), ReadAll(d.files[3]));
    evidence::Bytes envelope;
    ASSERT_TRUE(evidence::Base64Decode(d.data[1].substr(8), true, envelope));
    const std::string onDisk = ReadAll(d.files[1]);
    EXPECT_EQ(std::string(envelope.begin(), envelope.end()), onDisk);
    evidence::SecretBytes plain;
    ASSERT_TRUE(evidence::AgeOpen({identity_}, envelope.data(), envelope.size(), plain).ok());
    EXPECT_EQ(std::string(plain.begin(), plain.end()), kPen);

    const std::vector<std::string> traces = trace_.Lines();
    EXPECT_FALSE(traces.empty());  // the handler did get the library's lines
    for (const char* line : kPenLines) {
        for (const std::string& entry : d.data) EXPECT_EQ(entry.find(line), std::string::npos);
        for (const std::string& name : Folder())
            EXPECT_EQ(ReadAll(dir_ / "out" / name).find(line), std::string::npos) << name;
        for (const std::string& traced : traces)
            EXPECT_EQ(traced.find(line), std::string::npos) << traced;
    }
}

struct Checks {
    std::vector<std::pair<std::string, bool>> seen;
};

void VLQX7310_CALL CollectCheck(void* context, const char* name, std::int32_t held, const char*) {
    static_cast<Checks*>(context)->seen.emplace_back(name, held != 0);
}

VlqxString Wide(const std::string& path) { return VlqxString(path.begin(), path.end()); }

// The verifier's checks and the opening of an envelope, through the C interface: a signed,
// sealed result verifies whole; one flipped byte of its PNG fails the PNG's entry and nothing
// else; the envelope opens to the pen samples with the identity, and not with another.
TEST_F(SignWithTest, TheCInterfaceVerifiesTheResultAndOpensItsEnvelope) {
    Delivery d;
    ASSERT_TRUE(SignSealed(&d));
    const VlqxString doc = Wide(P("doc.pdf")), manifest = Wide(d.files[2]),
                     signature = Wide(d.files[3]), pub = Wide(P("sign.pub"));
    Checks whole;
    EXPECT_EQ(VLQX7310_EvidenceVerify(doc.c_str(), manifest.c_str(), signature.c_str(),
                                      pub.c_str(), nullptr, CollectCheck, &whole),
              0);
    ASSERT_FALSE(whole.seen.empty());
    for (const auto& check : whole.seen) EXPECT_TRUE(check.second) << check.first;

    std::string png = ReadAll(d.files[0]);
    png[png.size() / 2] ^= 0x01;
    std::ofstream(d.files[0], std::ios::binary) << png;
    Checks flipped;
    EXPECT_EQ(VLQX7310_EvidenceVerify(doc.c_str(), manifest.c_str(), signature.c_str(),
                                      pub.c_str(), nullptr, CollectCheck, &flipped),
              1);
    std::vector<std::string> failed;
    for (const auto& check : flipped.seen)
        if (!check.second) failed.push_back(check.first);
    EXPECT_EQ(failed, std::vector<std::string>{"entry " + fs::path(d.files[0]).filename().string()});
    EXPECT_EQ(VLQX7310_EvidenceVerify(nullptr, manifest.c_str(), signature.c_str(), pub.c_str(),
                                      nullptr, nullptr, nullptr),
              RC_BAD_ARGUMENT);

    const VlqxString identity = Wide(identityFile_), envelope = Wide(d.files[1]);
    std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(VLQX7310_EvidenceOpen(identity.c_str(), envelope.c_str(), &bytes, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size), kPen);
    VLQX7310_EvidenceFree(bytes, size);
    evidence::AgeIdentity other;
    ASSERT_TRUE(evidence::GenerateAgeIdentity(other).ok());
    const evidence::SecretText otherText = evidence::AgeIdentityText(other);
    Write("other.txt", std::string(otherText.begin(), otherText.end()));
    const VlqxString otherFile = Wide(P("other.txt"));
    bytes = nullptr;
    EXPECT_NE(VLQX7310_EvidenceOpen(otherFile.c_str(), envelope.c_str(), &bytes, &size), 0);
    EXPECT_EQ(bytes, nullptr);
}

// Every biometric output is sealed: the pen texts, the record and the SVG, whose outlines
// follow every segment and its pressure. Only the PNG, which is shown, stays in the clear.
TEST_F(SignWithTest, WithRecipientsOnlyThePngStaysInTheClear) {
    const SignParamBlock block = Block();
    VlqxSignOptions options = Options("", "recipients.txt");
    options.outputs = VLQX_OUTPUT_SVG | VLQX_OUTPUT_ISO_RECORD | VLQX_OUTPUT_PEN2;
    options.resolutionDpi = 200;
    ASSERT_EQ(VLQX7310_StartSignWith(&block, &options), RC_OK);
    const Delivery d = Await(20000);
    ASSERT_TRUE(d.arrived);
    ASSERT_EQ(d.code, 0);
    ASSERT_EQ(d.files.size(), 7u);
    const std::string id = fs::path(d.files[0]).stem().string();
    EXPECT_EQ(Folder(),
              (std::vector<std::string>{id + ".iso19794-7.age", id + ".manifest.json",
                                        id + ".manifest.json.age", id + ".pen.txt.age",
                                        id + ".pen2.txt.age", id + ".png", id + ".svg.age"}));
    std::vector<std::string> prefixes;
    for (const std::string& entry : d.data) prefixes.push_back(Prefix(entry));
    EXPECT_EQ(prefixes, (std::vector<std::string>{"png:", "pen.age:", "svg.age:", "pen2.age:",
                                                  "iso.age:", "manifest:", "manifest.age:"}));
    for (const std::string& entry : d.data)
        EXPECT_EQ(entry.find("<svg"), std::string::npos) << Prefix(entry);
    struct Sealed {
        std::size_t file;
        std::string begins;
    } sealed[] = {{2, "<?xml"}, {3, "vlqx-pen 2\n"}, {4, std::string("SDI\0", 4)}};
    for (const Sealed& s : sealed) {
        evidence::SecretBytes plain;
        ASSERT_TRUE(evidence::OpenFile(identityFile_, d.files[s.file], plain).ok()) << s.file;
        ASSERT_GE(plain.size(), s.begins.size());
        EXPECT_EQ(std::string(plain.begin(), plain.begin() + s.begins.size()), s.begins)
            << d.files[s.file];
    }
    // The manifest lists the envelopes, which is what binds them to the signed result.
    const std::string manifest = ReadAll(d.files[5]);
    for (const char* suffix : {".svg.age", ".pen2.txt.age", ".iso19794-7.age"})
        EXPECT_NE(manifest.find(id + suffix), std::string::npos) << manifest;
}

// A bit the header does not declare is refused before anything is sent, never taken as done;
// pen2, now declared, comes back.
TEST_F(SignWithTest, AnOutputsBitThisLibraryDoesNotKnowIsRefused) {
    const SignParamBlock block = Block();
    for (std::uint32_t bits : {8u, 1u << 31, VLQX_OUTPUT_SVG | 16u}) {
        SCOPED_TRACE(bits);
        trace_.Clear();
        VlqxSignOptions options = Options("", "");
        options.outputs = bits;
        EXPECT_EQ(VLQX7310_StartSignWith(&block, &options), RC_BAD_OPTIONS);
        bool named = false;
        for (const std::string& line : trace_.Lines())
            named = named || line.find("outputs") != std::string::npos;
        EXPECT_TRUE(named) << "no trace line names the field";
    }
    EXPECT_FALSE(Await(500).arrived);
    EXPECT_TRUE(Folder().empty());
    VlqxSignOptions options = Options("", "");
    options.outputs = VLQX_OUTPUT_PEN2;
    ASSERT_EQ(VLQX7310_StartSignWith(&block, &options), RC_OK);
    const Delivery d = Await(20000);
    ASSERT_TRUE(d.arrived);
    ASSERT_EQ(d.code, 0);
    std::vector<std::string> prefixes;
    for (const std::string& entry : d.data) prefixes.push_back(Prefix(entry));
    EXPECT_EQ(prefixes, (std::vector<std::string>{"png:", "pen:", "pen2:", "manifest:"}));
    ASSERT_EQ(d.data.size(), 4u);
    EXPECT_EQ(d.data[2].rfind("pen2:vlqx-pen 2\n", 0), 0u) << d.data[2];
}

// A host built against an older header: the fields past its size are absent, whatever the
// bytes there; without recipients the pen text is written as before, beside the manifest.
TEST_F(SignWithTest, AnOlderHostsRecordLeavesItsMissingFieldsOut) {
    const SignParamBlock block = Block();
    VlqxSignOptions options = Options("sign.key", "recipients.txt");
    options.size = offsetof(VlqxSignOptions, recipientsFile);
    ASSERT_EQ(VLQX7310_StartSignWith(&block, &options), RC_OK);
    const Delivery d = Await(20000);
    ASSERT_TRUE(d.arrived);
    ASSERT_EQ(d.code, 0);
    ASSERT_EQ(d.data.size(), 4u);
    EXPECT_EQ(Prefix(d.data[1]), "pen:");
    EXPECT_EQ(d.data[1].substr(4), kPen);
    EXPECT_EQ(Prefix(d.data[3]), "minisig:");
    ASSERT_EQ(d.files.size(), 4u);
    EXPECT_EQ(ReadAll(d.files[1]), kPen);
}

TEST_F(SignWithTest, KeyFaultsAreReportedBeforeTheCompanionIsAsked) {
    Write("secret.txt", "AGE-SECRET-KEY-1QQQQ\n");
    struct Case {
        const char* name;
        const char* key;
        const char* recipients;
        ResultCode code;
        const char* named;  // the file a trace line must name
    };
    const Case cases[] = {
        {"signing key missing", "none.key", "recipients.txt", RC_KEY_MISSING, "none.key"},
        {"signing key is a public key", "sign.pub", "recipients.txt", RC_KEY_WRONG_TYPE,
         "sign.pub"},
        {"recipients missing", "sign.key", "none.txt", RC_KEY_MISSING, "none.txt"},
        {"recipients hold a secret key", "sign.key", "secret.txt", RC_KEY_WRONG_TYPE,
         "secret.txt"},
    };
    const SignParamBlock block = Block();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace_.Clear();
        const VlqxSignOptions options = Options(c.key, c.recipients);
        EXPECT_EQ(VLQX7310_StartSignWith(&block, &options), c.code);
        bool named = false;
        for (const std::string& line : trace_.Lines())
            named = named || line.find(P(c.named)) != std::string::npos;
        EXPECT_TRUE(named) << "no trace line names " << c.named;
    }
    // Nothing was sent: no result comes, nothing is written, and no signing is left pending.
    EXPECT_FALSE(Await(500).arrived);
    EXPECT_TRUE(Folder().empty());
    EXPECT_EQ(VLQX7310_StartSign(block), RC_OK);
    const Delivery d = Await(20000);
    ASSERT_TRUE(d.arrived);
    EXPECT_EQ(d.code, 0);
    ASSERT_EQ(d.data.size(), 2u);  // a plain signing: png: and pen:, as ever
    EXPECT_EQ(Prefix(d.data[1]), "pen:");
}

}  // namespace
