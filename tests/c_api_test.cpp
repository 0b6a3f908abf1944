// The C interface against the companion double: sessions opened with a C result handler, the
// handler and the C++ callback as alternatives, and the handler's lifetime guarantee.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "e2e_support.h"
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

class CInterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        double_.Reset();
        ASSERT_TRUE(WaitFor(VLQX7310_Ready, 10000));
        std::lock_guard<std::mutex> lock(g_lock);
        g_deliveries.clear();
        g_callbackCalls = 0;
        g_entered.store(0);
    }

    void TearDown() override {
        for (int pid : double_.Pids()) e2e::Kill(pid);
        VLQX7310_UnInitial();
        double_.Remove();
    }

    void Script(const std::vector<std::string>& lines) { double_.Script(lines); }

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

    e2e::DoubleFiles double_{"capi"};
};

TEST_F(CInterfaceTest, HandlerReceivesAWholeSessionWithItsContext) {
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

TEST_F(CInterfaceTest, EmptyListsArriveAsArraysHoldingOnlyTheNull) {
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

// Each opening stores its receiver and removes the other kind, also when it is refused.
TEST_F(CInterfaceTest, CallbackAndHandlerAreAlternatives) {
    Script({"sign return 0; result " + std::string(kResult) + "; mark taken"});
    ASSERT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, Callback), RC_OK);
    EXPECT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_ALREADY_INITIALIZED);
    ASSERT_EQ(VLQX7310_StartSign(Block()), RC_OK);
    ASSERT_TRUE(WaitFor([] { return Deliveries() == 1; }, 10000));
    EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, Callback), RC_ALREADY_INITIALIZED);
    ASSERT_TRUE(ResultTakenAndNextHandled());
    ASSERT_TRUE(WaitFor(
        [] {
            std::lock_guard<std::mutex> lock(g_lock);
            return g_callbackCalls == 1;
        },
        10000));
    EXPECT_EQ(Deliveries(), 1u);
    // A null receiver of either kind removes both: the next result reaches nobody but still
    // ends the signing session.
    for (int nullKind = 0; nullKind < 2; ++nullKind) {
        SCOPED_TRACE(nullKind);
        if (nullKind == 0) {
            EXPECT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_ALREADY_INITIALIZED);
            EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, Callback), RC_ALREADY_INITIALIZED);
            EXPECT_EQ(VLQX7310_Open(2, nullptr, nullptr, nullptr), RC_ALREADY_INITIALIZED);
        } else {
            EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, Callback), RC_ALREADY_INITIALIZED);
            EXPECT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_ALREADY_INITIALIZED);
            EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, nullptr), RC_ALREADY_INITIALIZED);
        }
        ASSERT_TRUE(ResultTakenAndNextHandled());
        ASSERT_TRUE(ResultTakenAndNextHandled());
    }
    std::lock_guard<std::mutex> lock(g_lock);
    EXPECT_EQ(g_callbackCalls, 1);
    EXPECT_EQ(g_deliveries.size(), 1u);
}

TEST_F(CInterfaceTest, UnInitialRemovesTheHandlerBeforeItsRequest) {
    Script({"uninitial return 0; result " + std::string(kResult) + "; quit"});
    ASSERT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_OK);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Deliveries(), 0u);
}

// A host frees the context once its handler is replaced: the call that replaces it must not
// return while the old handler still runs.
TEST_F(CInterfaceTest, ReplacingTheHandlerWaitsForACallInProgress) {
    Script({"sign return 0; result " + std::string(kResult)});
    ASSERT_EQ(VLQX7310_Open(2, nullptr, SlowHandler, nullptr), RC_OK);
    ASSERT_EQ(VLQX7310_StartSign(Block()), RC_OK);
    ASSERT_TRUE(WaitFor([] { return g_inside.load() == 1; }, 10000));
    EXPECT_EQ(VLQX7310_Open(2, nullptr, Handler, nullptr), RC_ALREADY_INITIALIZED);
    EXPECT_EQ(g_inside.load(), 0);
    ASSERT_TRUE(ResultTaken());
    ASSERT_TRUE(WaitFor([] { return Deliveries() == 1; }, 10000));
    EXPECT_EQ(g_entered.load(), 1);
}

}  // namespace
