// The C interface against the companion double: sessions opened with a C result handler, the
// handler and the C++ callback as alternatives, the handler's lifetime guarantee, calls from
// inside a receiver, and where the companion is found.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/e2e_support.h"
#include "support/trace_capture.h"
#include "vlqx7310.h"

namespace {

using e2e::WaitFor;

const char* const kResult =
    "{\"ErrorCode\":7,\"SessionId\":\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\","
    "\"ImageFile\":[\"sig.png\",\"\",\"d\\u00fcr.txt\"],\"ImageData\":[\"AAAA\"]}";

struct Delivery {
    void* context;
    std::int32_t code;
    VlqxGuid guid;
    std::vector<VlqxString> files;
    std::vector<VlqxString> data;
    bool filesEndInNull;
    bool dataEndInNull;
};

std::mutex g_lock;
std::vector<Delivery> g_deliveries;
int g_callbackCalls = 0;
std::atomic<int> g_inside{0};
std::atomic<int> g_entered{0};

std::vector<VlqxString> Texts(const VlqxChar* const* array, std::uint32_t count) {
    std::vector<VlqxString> texts;
    for (std::uint32_t i = 0; i < count; ++i) texts.emplace_back(array[i]);
    return texts;
}

void VLQX7310_CALL Handler(void* context, std::int32_t code, const VlqxGuid* session,
                           const VlqxChar* const* files, std::uint32_t fileCount,
                           const VlqxChar* const* data, std::uint32_t dataCount) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_deliveries.push_back(Delivery{context, code, *session, Texts(files, fileCount),
                                    Texts(data, dataCount), files[fileCount] == nullptr,
                                    data[dataCount] == nullptr});
}

// Stays inside for a while, so that a host thread can try to replace it meanwhile.
void VLQX7310_CALL SlowHandler(void*, std::int32_t, const VlqxGuid*, const VlqxChar* const*,
                               std::uint32_t, const VlqxChar* const*, std::uint32_t) {
    g_inside.store(1);
    g_entered.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    g_inside.store(0);
}

void Callback(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_callbackCalls;
}

std::size_t Deliveries() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_deliveries.size();
}

VlqxString W(const char* ascii) { return VlqxString(ascii, ascii + std::strlen(ascii)); }

SignParamBlock Block() {
    SignParamBlock block{};
    block.width = 10;
    block.height = 10;
    block.inkWidth = 1;
    return block;
}

class CApiTest : public e2e::DoubleTest {
  protected:
    CApiTest() : DoubleTest("capi") {}

    void SetUp() override {
        DoubleTest::SetUp();
        std::lock_guard<std::mutex> lock(g_lock);
        g_deliveries.clear();
        g_callbackCalls = 0;
        g_entered.store(0);
    }

    // The signing session's result has been taken when the next one is accepted.
    bool ResultTaken() {
        return WaitFor([] { return VLQX7310_StartSign(Block()) == RC_OK; }, 10000);
    }

    // As ResultTaken, and the new signing's result has been handled too, once the double logs
    // the mark that its script puts after the result: none is on its way any more.
    bool ResultTakenAndNextHandled() {
        const std::size_t marks = Marks();
        return ResultTaken() && WaitFor([&] { return Marks() > marks; }, 10000);
    }

    std::size_t Marks() const {
        std::size_t n = 0;
        for (const std::string& line : double_.Log()) n += line == "mark taken";
        return n;
    }
};

TEST_F(CApiTest, HandlerReceivesAWholeSessionWithItsContext) {
    Script({"sign return 0; result " + std::string(kResult), "sign return 0"});
    int context = 0;
    ASSERT_EQ(VLQX7310_Open(2, nullptr, Handler, &context), RC_OK);
    ASSERT_EQ(VLQX7310_StartSign(Block()), RC_OK);
    ASSERT_TRUE(WaitFor([] { return Deliveries() == 1; }, 10000));
    {
        std::lock_guard<std::mutex> lock(g_lock);
        const Delivery& d = g_deliveries[0];
        EXPECT_EQ(d.context, &context);
        EXPECT_EQ(d.code, 7);
        EXPECT_EQ(d.guid.Data1, 0x0a1b2c3du);
        EXPECT_EQ(d.guid.Data2, 0x4e5fu);
        EXPECT_EQ(d.guid.Data3, 0x6071u);
        EXPECT_EQ(d.guid.Data4[0], 0x82);
        EXPECT_EQ(d.guid.Data4[7], 0xf9);
        const VlqxChar umlaut[] = {'d', 0xFC, 'r', '.', 't', 'x', 't', 0};
        EXPECT_EQ(d.files, (std::vector<VlqxString>{W("sig.png"), W(""), VlqxString(umlaut)}));
        EXPECT_EQ(d.data, (std::vector<VlqxString>{W("AAAA")}));
        EXPECT_TRUE(d.filesEndInNull);
        EXPECT_TRUE(d.dataEndInNull);
    }
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
}

TEST_F(CApiTest, EmptyListsArriveAsArraysHoldingOnlyTheNull) {
    Script(
        {"sign return 0; result {\"ErrorCode\":0,\"SessionId\":"
         "\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\"}"});
    ASSERT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_OK);
    ASSERT_EQ(VLQX7310_StartSign(Block()), RC_OK);
    ASSERT_TRUE(WaitFor([] { return Deliveries() == 1; }, 10000));
    std::lock_guard<std::mutex> lock(g_lock);
    EXPECT_TRUE(g_deliveries[0].files.empty());
    EXPECT_TRUE(g_deliveries[0].data.empty());
    EXPECT_TRUE(g_deliveries[0].filesEndInNull);
    EXPECT_TRUE(g_deliveries[0].dataEndInNull);
}

// A refused Open changes nothing: the live session's receiver, of either kind, keeps its
// results and its context.
TEST_F(CApiTest, RefusedOpenLeavesTheLiveReceiver) {
    for (bool openedWithHandler : {true, false}) {
        SCOPED_TRACE(openedWithHandler ? "opened with a handler" : "opened with a callback");
        double_.Reset();
        Script({"sign return 0; result " + std::string(kResult)});
        {
            std::lock_guard<std::mutex> lock(g_lock);
            g_deliveries.clear();
            g_callbackCalls = 0;
        }
        int live = 0, refused = 0;
        if (openedWithHandler)
            ASSERT_EQ(VLQX7310_Open(2, nullptr, Handler, &live), RC_OK);
        else
            ASSERT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, Callback), RC_OK);
        EXPECT_EQ(VLQX7310_Open(2, nullptr, Handler, &refused), RC_ALREADY_INITIALIZED);
        EXPECT_EQ(VLQX7310_Open(2, nullptr, nullptr, nullptr), RC_ALREADY_INITIALIZED);
        ASSERT_EQ(VLQX7310_StartSign(Block()), RC_OK);
        ASSERT_TRUE(WaitFor(
            [] {
                std::lock_guard<std::mutex> lock(g_lock);
                return g_deliveries.size() + g_callbackCalls == 1;
            },
            10000));
        {
            std::lock_guard<std::mutex> lock(g_lock);
            ASSERT_EQ(g_deliveries.size(), openedWithHandler ? 1u : 0u);
            if (openedWithHandler) {
                EXPECT_EQ(g_deliveries[0].context, &live);
            }
            EXPECT_EQ(g_callbackCalls, openedWithHandler ? 0 : 1);
        }
        EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    }
}

// VLQX7310_Initial keeps its rule: its callback replaces both kinds, also when refused, and a
// null one leaves nobody to receive, while the result still ends the signing session.
TEST_F(CApiTest, RefusedInitialStillReplacesTheReceiver) {
    Script({"sign return 0; result " + std::string(kResult) + "; mark taken"});
    ASSERT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_OK);
    EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, Callback), RC_ALREADY_INITIALIZED);
    ASSERT_TRUE(ResultTakenAndNextHandled());
    ASSERT_TRUE(WaitFor(
        [] {
            std::lock_guard<std::mutex> lock(g_lock);
            return g_callbackCalls == 1;
        },
        10000));
    EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, nullptr), RC_ALREADY_INITIALIZED);
    ASSERT_TRUE(ResultTakenAndNextHandled());
    ASSERT_TRUE(ResultTakenAndNextHandled());
    std::lock_guard<std::mutex> lock(g_lock);
    EXPECT_EQ(g_callbackCalls, 1);
    EXPECT_EQ(g_deliveries.size(), 0u);
}

TEST_F(CApiTest, UnInitialRemovesTheHandlerBeforeItsRequest) {
    // A signing pending, or its result would be dropped as no signing's.
    Script({"sign return 0", "uninitial return 0; result " + std::string(kResult) + "; quit"});
    ASSERT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_OK);
    ASSERT_EQ(VLQX7310_StartSign(Block()), RC_OK);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Deliveries(), 0u);
}

// A host frees the context once its handler is replaced: the call that replaces it must not
// return while the old handler still runs.
TEST_F(CApiTest, ReplacingTheHandlerWaitsForACallInProgress) {
    Script({"sign return 0; result " + std::string(kResult)});
    ASSERT_EQ(VLQX7310_Open(2, nullptr, SlowHandler, nullptr), RC_OK);
    ASSERT_EQ(VLQX7310_StartSign(Block()), RC_OK);
    ASSERT_TRUE(WaitFor([] { return g_inside.load() == 1; }, 10000));
    EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, nullptr), RC_ALREADY_INITIALIZED);
    EXPECT_EQ(g_inside.load(), 0);
    ASSERT_TRUE(ResultTaken());
    EXPECT_EQ(g_entered.load(), 1);
}

// What each call returned when made from inside the receiver, on the message thread.
struct InsideCalls {
    std::vector<std::pair<std::string, ResultCode>> codes;
    bool versionNull = false, serialNull = false;
    std::atomic<int> done{0};
};
InsideCalls g_insideCalls;

void CallEverythingFromInside() {
    InsideCalls& c = g_insideCalls;
    VlqxChar buffer[130];
    const SignParamBlock block = Block();
    VlqxChar* text = VLQX7310_GetVersion();
    c.versionNull = text == nullptr;
    VLQX7310_FreeText(text);
    text = VLQX7310_GetSerial();
    c.serialNull = text == nullptr;
    VLQX7310_FreeText(text);
    c.codes = {
        {"StartSign", VLQX7310_StartSign(block)},
        {"SetLogoImage", VLQX7310_SetLogoImage(VLQX_TEXT(""))},
        {"Abort", VLQX7310_Abort()},
        {"Open", VLQX7310_Open(2, nullptr, Handler, nullptr)},
        {"ReadVersion", VLQX7310_ReadVersion(buffer, 130)},
        {"ReadSerial", VLQX7310_ReadSerial(buffer, 130)},
        {"Sign", VLQX7310_Sign(&block)},
        {"SetLogo", VLQX7310_SetLogo(VLQX_TEXT(""))},
        {"AbortSign", VLQX7310_AbortSign()},
        {"Close", VLQX7310_Close()},
        {"UnInitial", VLQX7310_UnInitial()},
    };
    c.done.store(1);
}

void VLQX7310_CALL CallingHandler(void*, std::int32_t, const VlqxGuid*, const VlqxChar* const*,
                                  std::uint32_t, const VlqxChar* const*, std::uint32_t) {
    CallEverythingFromInside();
}

void CallingCallback(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {
    CallEverythingFromInside();
}

// Only the message thread could record an answer: every talking call made there returns at
// once with its own code and leaves the session as it was.
TEST_F(CApiTest, CallsFromInsideTheReceiverReturnAtOnce) {
    for (bool handler : {true, false}) {
        SCOPED_TRACE(handler ? "result handler" : "C++ callback");
        double_.Reset();
        Script({"sign return 0; result " + std::string(kResult), "sign return 0"});
        g_insideCalls.done.store(0);
        if (handler)
            ASSERT_EQ(VLQX7310_Open(2, nullptr, CallingHandler, nullptr), RC_OK);
        else
            ASSERT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, CallingCallback), RC_OK);
        ASSERT_EQ(VLQX7310_StartSign(Block()), RC_OK);
        ASSERT_TRUE(WaitFor([] { return g_insideCalls.done.load() == 1; }, 10000));
        EXPECT_TRUE(g_insideCalls.versionNull);
        EXPECT_TRUE(g_insideCalls.serialNull);
        for (const auto& [call, code] : g_insideCalls.codes)
            EXPECT_EQ(code, RC_IN_CALLBACK) << call;
        // Still open, its companion still answering; the next signing may start.
        VlqxChar* version = VLQX7310_GetVersion();
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(VlqxString(version), W("DOUBLE-VERSION 1.0"));
        VLQX7310_FreeText(version);
        EXPECT_EQ(VLQX7310_StartSign(Block()), RC_OK);
        EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    }
}

// A folder with a Wrapper/ of its own, which is not a program: started, it could not run.
class PlantedFolderTest : public CApiTest {
  protected:
    void SetUp() override {
        CApiTest::SetUp();
        beside_ = std::filesystem::current_path() / "Wrapper";
        home_ = std::filesystem::current_path();
        planted_ = home_ / ("planted-" + std::to_string(e2e::OwnPid()));
        std::filesystem::create_directories(planted_ / "Wrapper");
        std::ofstream(planted_ / "Wrapper" / "Velsig_WPF_Wrapper.exe") << "not a program\n";
        std::filesystem::permissions(planted_ / "Wrapper" / "Velsig_WPF_Wrapper.exe",
                                     std::filesystem::perms::owner_all);
        std::filesystem::current_path(planted_);
    }
    void TearDown() override {
        trace_.Take();
        VLQX7310_SetCompanionFolder(nullptr);
        std::filesystem::current_path(home_);
        CApiTest::TearDown();
        std::error_code ignored;  // a companion that is still going may hold it as its folder
        std::filesystem::remove_all(planted_, ignored);
    }
    // The path the last opening traced for its companion; empty when none.
    std::string TracedCompanion() {
        const std::string prefix = "VLQX7310_Open companion=";
        const std::vector<std::string> lines = trace_.Lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0) return it->substr(prefix.size());
        return std::string();
    }

    std::filesystem::path beside_, home_, planted_;
    support::TraceCapture trace_;
};

// The test program loads the library from bin/, where Wrapper/ holds the companion double.
TEST_F(PlantedFolderTest, OpenStartsTheCompanionBesideTheLibraryWhateverTheCurrentFolder) {
    ASSERT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_OK);
    const std::filesystem::path traced(TracedCompanion());
    EXPECT_EQ(traced.filename(), "Velsig_WPF_Wrapper.exe");
    EXPECT_TRUE(std::filesystem::equivalent(traced.parent_path(), beside_)) << traced;
    EXPECT_EQ(double_.Pids().size(), 1u);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
}

TEST_F(PlantedFolderTest, OpenStartsTheCompanionInTheNamedFolder) {
    const struct {
        std::filesystem::path folder;
        ResultCode code;
    } cases[] = {
        {beside_, RC_OK},
        {planted_ / "Wrapper", RC_WRAPPER_STATE},
        {planted_ / "nowhere", RC_WRAPPER_STATE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const VlqxString folder = W(c.folder.string().c_str());
        ASSERT_EQ(VLQX7310_SetCompanionFolder(folder.c_str()), RC_OK);
        EXPECT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), c.code);
        EXPECT_EQ(std::filesystem::path(TracedCompanion()), c.folder / "Velsig_WPF_Wrapper.exe");
        if (c.code == RC_OK) {
            EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
        }
    }
}

}  // namespace
