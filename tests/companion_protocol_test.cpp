// The product's companion spoken to directly, as the library would, from a window of this
// process: its start codes, one answer per request, one result per signing, a clean close.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "launch/launch.h"
#include "platform/companion_ops.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "wire/protocol.h"
#include "wire/sign_options.h"

namespace fs = std::filesystem;

namespace {

struct Event {
    bool notice;  // else a copy-data message
    PlatWParam wParam;
    PlatLParam lParam;
    VlqxString text;
};
std::vector<Event> g_events;
std::uint32_t g_message = 0;

PlatResult Recorder(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    if (msg == PLAT_WM_COPYDATA && lParam != 0) {
        const auto* record = reinterpret_cast<const PlatCopyData*>(lParam);
        g_events.push_back(Event{false, record->dwData, static_cast<PlatLParam>(wParam),
                                 PayloadText(record->lpData, record->cbData)});
        return 0;
    }
    if (g_message != 0 && msg == g_message) {
        g_events.push_back(Event{true, wParam, lParam, VlqxString()});
        return 0;
    }
    return g_platWindows.DefaultProc(wnd, msg, wParam, lParam);
}

class CompanionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static const bool registered = g_platWindows.RegisterWindowClass(
            VLQX_TEXT("companion protocol test window"), Recorder);
        ASSERT_TRUE(registered);
        g_message = g_platWindows.RegisterMessage(VLQX_COMPANION_MESSAGE_NAME);
        ASSERT_NE(g_message, 0u);
        self_ = g_platWindows.CreateMessageWindow(VLQX_TEXT("companion protocol test window"),
                                                  VLQX_TEXT("host"));
        ASSERT_NE(self_, nullptr);
        g_events.clear();
    }
    void TearDown() override {
        if (self_ != nullptr) g_platWindows.DestroyWindow(self_);
    }

    // Pumps this thread's messages until count events have arrived or limitMs passed.
    bool Pump(std::size_t count, int limitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        PlatMsg msg{};
        while (g_events.size() < count && std::chrono::steady_clock::now() < end) {
            if (g_platCompanion.Peek(&msg))
                g_platWindows.Dispatch(&msg);
            else
                g_platThreads.Sleep(1);
        }
        return g_events.size() >= count;
    }

    // Starts the companion with this window on its command line; its window, or null.
    PlatWnd Start(std::int32_t type, const VlqxChar* logo, PlatLParam* code) {
        g_events.clear();
        if (g_platProcesses.ShellStartHidden(VLQX_TEXT("product\\Wrapper\\Velsig_WPF_Wrapper.exe"),
                                             BuildWrapperParameters(self_, type, logo).c_str(),
                                             nullptr) <= 32 ||
            !Pump(2, 30000))
            return nullptr;
        EXPECT_TRUE(g_events[0].notice && g_events[0].wParam == NTF_EXE_HANDLE);
        EXPECT_TRUE(g_events[1].notice && g_events[1].wParam == NTF_EXE_RETURN);
        *code = g_events[1].lParam;
        read_ = 2;
        return reinterpret_cast<PlatWnd>(g_events[0].lParam);
    }

    void SendCopyData(PlatWnd to, std::uint32_t kind, const void* data, std::uint32_t size) {
        PlatCopyData record{kind, size, const_cast<void*>(data)};
        g_platWindows.Send(to, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(self_),
                           reinterpret_cast<PlatLParam>(&record));
    }

    static std::string Events() {
        std::string text;
        for (const Event& e : g_events)
            text += (e.notice ? "notice " : "copydata ") + std::to_string(e.wParam) + " " +
                    std::to_string(e.lParam) + " " + Utf16ToUtf8(e.text) + "\n";
        return text;
    }

    // The answer to a request posted or sent just before, as the next event.
    const Event& Next() {
        if (!Pump(read_ + 1, 30000)) {
            ADD_FAILURE() << "no answer after " << Events();
            g_events.resize(read_ + 1);
        }
        return g_events[read_++];
    }

    // An empty folder of this test's own for a signing's files.
    static fs::path OutputFolder(const std::string& name) {
        const fs::path out = fs::current_path() /
                             ("protocol-test-" + name + "-" + std::to_string(support::OwnPid()));
        fs::create_directories(out);
        return out;
    }

    // A 100 x 50 signing in black, 2 pixels wide, into the folder.
    static SignParamBlock BlockFor(const fs::path& out) {
        return SignBlock(out.u8string(), 100, 50, 0xFF000000u, 2);
    }

    // Starts the simulated pad, which must accept the start.
    ::testing::AssertionResult StartSimulated(PlatWnd* companion) {
        PlatLParam code = -1;
        *companion = Start(2, nullptr, &code);
        if (*companion == nullptr) return ::testing::AssertionFailure() << "no start: " << Events();
        if (code != 0) return ::testing::AssertionFailure() << "start code " << code;
        return ::testing::AssertionSuccess();
    }

    // Closes the session: UnInitial's answer, then the closing notice.
    void Close(PlatWnd companion) {
        g_platWindows.Post(companion, g_message, CMD_UNINITIAL, 0);
        EXPECT_EQ(Next().lParam, 0) << "UnInitial's answer";
        EXPECT_EQ(Next().wParam, NTF_EXE_CLOSING);
    }

    PlatWnd self_ = nullptr;
    std::size_t read_ = 0;  // events taken by Next
};

struct StartCase {
    const char* name;
    std::int32_t type;
    const VlqxChar* logo;
    std::int32_t code;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartTest : public CompanionTest, public ::testing::WithParamInterface<StartCase> {
  protected:
    static void SetUpTestSuite() {
        std::ofstream("protocol-test-logo.png") << "logo";
        // Without a display GTK cannot bring the on-screen pad up.
        support::UnsetEnv("DISPLAY");
        support::UnsetEnv("WAYLAND_DISPLAY");
    }
    static void TearDownTestSuite() { std::remove("protocol-test-logo.png"); }
};

TEST_P(StartTest, StartCodeThenOneAnswerPerRequestAndACleanClose) {
    const StartCase& c = GetParam();
    PlatLParam code = -1;
    const PlatWnd companion = Start(c.type, c.logo, &code);
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
        // A refused start opens no session, so nobody would close the companion: it goes.
        ASSERT_TRUE(Pump(3, 30000)) << Events();
        EXPECT_TRUE(g_events[2].notice);
        EXPECT_EQ(g_events[2].wParam, NTF_EXE_CLOSING);
        EXPECT_TRUE(support::WaitFor([&] { return !g_platWindows.IsWindow(companion); }, 5000));
        Pump(4, 200);
        EXPECT_EQ(g_events.size(), 3u) << "nothing after the closing notice";
        return;
    }
    ASSERT_TRUE(g_platWindows.IsWindow(companion));

    // Each request gets its one answer; copy data names the companion's window.
    g_platWindows.Post(companion, g_message, CMD_GET_VERSION, 0);
    ASSERT_TRUE(Pump(3, 30000));
    EXPECT_FALSE(g_events[2].notice);
    EXPECT_EQ(g_events[2].wParam, CD_VERSION_TEXT);
    EXPECT_EQ(reinterpret_cast<PlatWnd>(g_events[2].lParam), companion);
    EXPECT_FALSE(g_events[2].text.empty());
    const std::size_t before = g_events.size();
    g_platWindows.Post(companion, g_message, CMD_UNINITIAL, 0);
    ASSERT_TRUE(Pump(before + 2, 30000));
    EXPECT_TRUE(g_events[before].notice);
    EXPECT_EQ(g_events[before].wParam, NTF_EXE_RETURN);
    EXPECT_EQ(g_events[before].lParam, 0);
    EXPECT_TRUE(g_events[before + 1].notice);
    EXPECT_EQ(g_events[before + 1].wParam, NTF_EXE_CLOSING);
    EXPECT_TRUE(support::WaitFor([&] { return !g_platWindows.IsWindow(companion); }, 5000));
    Pump(before + 3, 200);
    EXPECT_EQ(g_events.size(), before + 2) << "nothing after the closing notice";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartTest,
    ::testing::Values(
#if defined(_WIN32)
        StartCase{"on_screen_pad", 1, nullptr, 0},
#else
        StartCase{"on_screen_pad_without_a_display", 1, nullptr, 101},
#endif
        StartCase{"unknown_type", 77, nullptr, 101}, StartCase{"negative_type", -1, nullptr, 101},
        StartCase{"logo_that_does_not_exist", 2, VLQX_TEXT("no such logo.png"), 102},
        StartCase{"simulated_pad", 2, nullptr, 0},
        StartCase{"logo_that_exists", 2, VLQX_TEXT("protocol-test-logo.png"), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompanionTest, AbortEndsTheSigningWithItsOneResult) {
    PlatWnd companion = nullptr;
    ASSERT_TRUE(StartSimulated(&companion));

    const LogoPathBlock missing = MakeLogoPathBlock(VLQX_TEXT("no such logo.png"));
    SendCopyData(companion, CD_LOGO_IMAGE, &missing, sizeof missing);
    EXPECT_EQ(Next().lParam, 102);
    const LogoPathBlock none = MakeLogoPathBlock(nullptr);
    SendCopyData(companion, CD_LOGO_IMAGE, &none, sizeof none);
    EXPECT_EQ(Next().lParam, 0);

    const fs::path out = OutputFolder("abort");
    const SignParamBlock block = BlockFor(out);
    SendCopyData(companion, CD_START_SIGN, &block, sizeof block);
    // Posted at once: the simulated pad is still signing when it arrives.
    g_platWindows.Post(companion, g_message, CMD_ABORT, 0);
    const Event accepted = Next();
    EXPECT_TRUE(accepted.notice && accepted.wParam == NTF_EXE_RETURN && accepted.lParam == 0);
    const Event aborted = Next();
    EXPECT_TRUE(aborted.notice && aborted.wParam == NTF_EXE_RETURN && aborted.lParam == 0);
    const Event result = Next();
    ASSERT_FALSE(result.notice);
    EXPECT_EQ(result.wParam, CD_SIGN_RESULT);
    const nlohmann::json json = nlohmann::json::parse(Utf16ToUtf8(result.text));
    EXPECT_EQ(json.at("ErrorCode"), 2);
    const std::string guid = json.at("SessionId");
    EXPECT_EQ(guid.size(), 36u);
    EXPECT_EQ(guid.find_first_not_of("0123456789abcdef-"), std::string::npos) << guid;
    EXPECT_TRUE(json.at("ImageFile").empty());
    EXPECT_TRUE(json.at("ImageData").empty());

    // No second result once the pad's time is over, and nothing written.
    Pump(read_ + 1, 600);
    EXPECT_EQ(g_events.size(), read_) << Events();
    EXPECT_TRUE(fs::is_empty(out));
    fs::remove_all(out);

    Close(companion);
}

// A host that follows the protocol alone counts on one result for every accepted signing,
// also when it closes the session while the signing runs: the result comes before the answer.
TEST_F(CompanionTest, UnInitialDuringASigningSendsItsOneResultFirst) {
    PlatWnd companion = nullptr;
    ASSERT_TRUE(StartSimulated(&companion));
    const fs::path out = OutputFolder("uninitial");
    const SignParamBlock block = BlockFor(out);
    SendCopyData(companion, CD_START_SIGN, &block, sizeof block);
    g_platWindows.Post(companion, g_message, CMD_UNINITIAL, 0);
    EXPECT_EQ(Next().lParam, 0) << "the start's answer";
    const Event result = Next();
    ASSERT_FALSE(result.notice) << Events();
    EXPECT_EQ(result.wParam, CD_SIGN_RESULT);
    EXPECT_EQ(nlohmann::json::parse(Utf16ToUtf8(result.text)).at("ErrorCode"), 2);
    const Event answer = Next();
    EXPECT_TRUE(answer.notice && answer.wParam == NTF_EXE_RETURN && answer.lParam == 0);
    EXPECT_EQ(Next().wParam, NTF_EXE_CLOSING);
    EXPECT_TRUE(fs::is_empty(out));
    fs::remove_all(out);
}

// A copy-data request is the host's only when it names the host's window.
TEST_F(CompanionTest, ACopyDataRequestNotNamingTheHostsWindowIsIgnored) {
    PlatWnd companion = nullptr;
    ASSERT_TRUE(StartSimulated(&companion));
    const LogoPathBlock none = MakeLogoPathBlock(nullptr);
    PlatCopyData record{CD_LOGO_IMAGE, sizeof none, const_cast<LogoPathBlock*>(&none)};
    g_platWindows.Send(companion, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(companion),
                       reinterpret_cast<PlatLParam>(&record));
    Pump(read_ + 1, 300);
    EXPECT_EQ(g_events.size(), read_) << Events();
    const LogoPathBlock missing = MakeLogoPathBlock(VLQX_TEXT("no such logo.png"));
    SendCopyData(companion, CD_LOGO_IMAGE, &missing, sizeof missing);
    EXPECT_EQ(Next().lParam, 102);
    Close(companion);
}

// A signing asked for by another process in the host's name is not taken where the platform
// tells senders (natively, by the peer's credentials): no answer, no result, no file. Windows
// does not tell a window procedure who sent a message, so there the request is taken.
TEST_F(CompanionTest, ASigningAskedForByAnotherProcessInTheHostsNameIsNotTaken) {
    if (!g_platWindows.TellsMessageSender())
        GTEST_SKIP() << "this platform does not tell a message's sender";
    PlatWnd companion = nullptr;
    ASSERT_TRUE(StartSimulated(&companion));
    const fs::path out = OutputFolder("forged");
    support::Process forger;
    ASSERT_TRUE(support::ProcessStart({VLQX_FORGER,
                                       {std::to_string(WindowToLong(companion)),
                                        std::to_string(WindowToLong(self_)), out.u8string()},
                                       {},
                                       ""},
                                      &forger));
    // This window is served meanwhile, so that a companion that took the requests can answer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!support::ProcessWait(&forger, 0) && std::chrono::steady_clock::now() < end)
        Pump(g_events.size() + 1, 10);
    Pump(read_ + 1, 500);
    EXPECT_EQ(support::ProcessOutput(forger), "0\n0\n") << "a forged request was taken";
    support::ProcessCleanup(&forger);
    EXPECT_EQ(g_events.size(), read_) << Events();
    EXPECT_TRUE(fs::is_empty(out));
    // The host's own request still is.
    const SignParamBlock block = BlockFor(out);
    SendCopyData(companion, CD_START_SIGN, &block, sizeof block);
    EXPECT_EQ(Next().lParam, 0);
    EXPECT_FALSE(Next().notice) << Events();
    fs::remove_all(out);
    Close(companion);
}

// Options the companion cannot use are refused with 104 before any signing starts, whatever
// the library checked before; a kind it does not know is left to the window's default, 0.
TEST_F(CompanionTest, SigningOptionsItCannotUseAreRefusedAndUnknownKindsAreNotTaken) {
    PlatWnd companion = nullptr;
    ASSERT_TRUE(StartSimulated(&companion));
    const fs::path out = OutputFolder("options");
    const SignParamBlock block = BlockFor(out);
    auto send = [&](std::uint32_t kind, const std::vector<std::uint8_t>& payload) {
        PlatCopyData record{kind, static_cast<std::uint32_t>(payload.size()),
                            const_cast<std::uint8_t*>(payload.data())};
        return g_platWindows.Send(companion, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(self_),
                                  reinterpret_cast<PlatLParam>(&record));
    };

    VlqxSignOptions options{};
    options.size = sizeof options;
    options.digestSize = 32;
    const VlqxString key = U((out / "no such key").u8string());
    std::copy(key.begin(), key.end(), options.signingKeyFile);
    EXPECT_EQ(send(CD_START_SIGN_EX, PackSignRequest(block, options)), 1);
    EXPECT_EQ(Next().lParam, 104);
    std::vector<std::uint8_t> cut = PackSignRequest(block, options);
    cut.resize(cut.size() / 2);
    EXPECT_EQ(send(CD_START_SIGN_EX, cut), 1);
    EXPECT_EQ(Next().lParam, 104);
    EXPECT_EQ(send(77, cut), 0);
    Pump(read_ + 1, 300);
    EXPECT_EQ(g_events.size(), read_) << Events();
    EXPECT_TRUE(fs::is_empty(out));

    // Options that ask for nothing sign as before.
    VlqxSignOptions nothing{};
    nothing.size = sizeof nothing;
    EXPECT_EQ(send(CD_START_SIGN_EX, PackSignRequest(block, nothing)), 1);
    EXPECT_EQ(Next().lParam, 0);
    const Event result = Next();
    ASSERT_FALSE(result.notice) << Events();
    const nlohmann::json json = nlohmann::json::parse(Utf16ToUtf8(result.text));
    EXPECT_EQ(json.at("ErrorCode"), 0);
    EXPECT_EQ(json.at("ImageFile").size(), 2u);
    fs::remove_all(out);

    Close(companion);
}

// A digest given is taken as it is, the document not opened (here it does not exist); only a
// record that names a document and no digest has the companion hash the file.
TEST_F(CompanionTest, TheDocumentIsHashedOnlyWhenNoDigestIsGiven) {
    PlatWnd companion = nullptr;
    ASSERT_TRUE(StartSimulated(&companion));
    const fs::path out = OutputFolder("document");
    const fs::path document = out.parent_path() / (out.filename().u8string() + ".pdf");
    const std::string contract = "%PDF-1.7 the contract";
    std::ofstream(document, std::ios::binary) << contract;
    const evidence::Digest32 fileDigest = evidence::Sha256(contract.data(), contract.size());
    struct Case {
        const char* name;
        bool digestGiven;
        bool documentExists;
        PlatLParam answer;
        std::string manifestDigest;  // empty: refused
    };
    const Case cases[] = {
        {"digest and a document that cannot be read", true, false, 0, std::string(64, 'c')},
        {"digest and the document", true, true, 0, std::string(64, 'c')},
        {"the document alone", false, true, 0, evidence::Hex(fileDigest.data(), 32)},
        {"a document alone that cannot be read", false, false, 104, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VlqxSignOptions options{};
        options.size = sizeof options;
        if (c.digestGiven) {
            options.digestSize = 32;
            std::memset(options.digest, 0xcc, 32);
        }
        const VlqxString path =
            U(c.documentExists ? document.u8string() : (out / "no such.pdf").u8string());
        std::copy(path.begin(), path.end(), options.documentFile);
        const std::vector<std::uint8_t> payload = PackSignRequest(BlockFor(out), options);
        PlatCopyData record{CD_START_SIGN_EX, static_cast<std::uint32_t>(payload.size()),
                            const_cast<std::uint8_t*>(payload.data())};
        ASSERT_EQ(
            g_platWindows.Send(companion, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(self_),
                               reinterpret_cast<PlatLParam>(&record)),
            1);
        ASSERT_EQ(Next().lParam, c.answer) << Events();
        if (c.answer != 0) continue;
        const Event result = Next();
        ASSERT_FALSE(result.notice) << Events();
        const nlohmann::json json = nlohmann::json::parse(Utf16ToUtf8(result.text));
        ASSERT_EQ(json.at("ErrorCode"), 0);
        std::string manifest;
        for (const auto& file : json.at("ImageFile")) {
            const std::string name = file.get<std::string>();
            if (name.size() > 14 && name.compare(name.size() - 14, 14, ".manifest.json") == 0)
                manifest = name;
        }
        ASSERT_FALSE(manifest.empty()) << json.dump();
        const nlohmann::json m =
            nlohmann::json::parse(std::ifstream(fs::u8path(manifest), std::ios::binary));
        EXPECT_EQ(m.at("document").at("alg"), "sha256");
        EXPECT_EQ(m.at("document").at("digest"), c.manifestDigest);
        fs::remove_all(out);
        fs::create_directories(out);
    }
    fs::remove_all(out);
    fs::remove(document);
    Close(companion);
}

// A request with text that is no UTF-16 gets its refusal, and the companion serves on: a lone
// surrogate in any path of the options, and in the block of a plain signing.
TEST_F(CompanionTest, TextItCannotDecodeIsRefusedAndTheCompanionServesOn) {
    PlatWnd companion = nullptr;
    ASSERT_TRUE(StartSimulated(&companion));
    const fs::path out = OutputFolder("undecodable");
    const SignParamBlock block = BlockFor(out);
    struct Row {
        const char* field;
        VlqxChar* (*at)(VlqxSignOptions&);
        VlqxChar unit;
    };
    const Row rows[] = {
        {"documentFile", [](VlqxSignOptions& o) { return o.documentFile; }, 0xD800},
        {"signingKeyFile", [](VlqxSignOptions& o) { return o.signingKeyFile; }, 0xDC00},
        {"recipientsFile", [](VlqxSignOptions& o) { return o.recipientsFile; }, 0xDBFF},
        {"digestAlgorithm", [](VlqxSignOptions& o) { return o.digestAlgorithm; }, 0xD800},
    };
    for (const Row& row : rows) {
        VlqxSignOptions options{};
        options.size = sizeof options;
        VlqxChar* field = row.at(options);
        field[0] = 'a';
        field[1] = row.unit;
        field[2] = 'b';
        const std::vector<std::uint8_t> payload = PackSignRequest(block, options);
        PlatCopyData record{CD_START_SIGN_EX, static_cast<std::uint32_t>(payload.size()),
                            const_cast<std::uint8_t*>(payload.data())};
        EXPECT_EQ(
            g_platWindows.Send(companion, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(self_),
                               reinterpret_cast<PlatLParam>(&record)),
            1)
            << row.field;
        EXPECT_EQ(Next().lParam, 104) << row.field << "\n" << Events();
        ASSERT_TRUE(g_platWindows.IsWindow(companion)) << row.field;
    }
    EXPECT_TRUE(fs::is_empty(out));

    // The block's own texts: the signing is accepted and ends with its one failed result.
    SignParamBlock bad = block;
    bad.outputFolder[0] = 0xD800;
    bad.penSamplesFile[0] = 0xDFFF;
    SendCopyData(companion, CD_START_SIGN, &bad, sizeof bad);
    EXPECT_EQ(Next().lParam, 0);
    const Event result = Next();
    ASSERT_FALSE(result.notice) << Events();
    EXPECT_NE(nlohmann::json::parse(Utf16ToUtf8(result.text)).at("ErrorCode"), 0);

    g_platWindows.Post(companion, g_message, CMD_GET_VERSION, 0);
    EXPECT_FALSE(Next().text.empty()) << Events();
    fs::remove_all(out);
    Close(companion);
}

}  // namespace
