// The product's companion as the library starts it, from a host in bin/product: what a start
// that opens no session leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "launch/launch.h"
#include "messaging/message_window.h"
#include "session/session_state.h"
#include "support/e2e_support.h"
#include "support/joining.h"
#include "support/test_support.h"

namespace {

class CompanionStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LibraryEntry(kDllProcessAttach, nullptr);
        ASSERT_TRUE(e2e::WaitFor([] { return VLQX7310_Ready(); }, 10000));
    }
    void TearDown() override {
        if (g_bInitialized.load() != 0) VLQX7310_UnInitial();
        LibraryEntry(kDllProcessDetach, nullptr);
        e2e::WaitFor([] { return !IsWrapperRunning(); }, 5000);
        ResetSessionState();
    }
};

void IgnoreResult(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {}

TEST_F(CompanionStartTest, ARefusedStartLeavesTheHostFreeToOpenASession) {
    struct Case {
        const char* name;
        std::int32_t type;
        const VlqxChar* logo;
        ResultCode code;
    };
    const Case cases[] = {
        {"pad not available", 77, nullptr, 101},
        {"logo missing", 2, VLQX_TEXT("no such logo.png"), 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLQX7310_Initial(0, 0, c.type, c.logo, IgnoreResult), c.code);
        EXPECT_EQ(VLQX7310_UnInitial(), RC_NOT_INITIALIZED);
        // Nobody can close the refused companion: it must go by itself, then a session opens.
        EXPECT_TRUE(e2e::WaitFor([] { return !IsWrapperRunning(); }, 5000))
            << "the refused companion is still running";
        EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, IgnoreResult), RC_OK);
        EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
        EXPECT_TRUE(e2e::WaitFor([] { return !IsWrapperRunning(); }, 5000));
    }
}

// Nobody is left to close the companion of a host that was killed with a session open: it must
// notice and end by itself, woken by the end of the host's process (its look at the host's
// window comes only every ten seconds).
TEST_F(CompanionStartTest, TheCompanionOfAKilledHostEndsByItself) {
    ASSERT_FALSE(IsWrapperRunning());
    support::Process host;
    ASSERT_TRUE(support::ProcessStart({VLQX_LOADER_HOST, {"hold-open", VLQX_LIBRARY}, {}, ""}, &host));
    const bool open = e2e::WaitFor(
        [&] { return support::ProcessOutput(host).find("open\n") != std::string::npos; }, 30000);
    ASSERT_TRUE(open) << support::ProcessOutput(host);
    ASSERT_TRUE(IsWrapperRunning());
    support::ProcessKill(&host);
    const long long ms = e2e::TimeMs([] { e2e::WaitFor([] { return !IsWrapperRunning(); }, 10000); });
    EXPECT_FALSE(IsWrapperRunning()) << "the companion outlived its host by 10 s";
    EXPECT_LT(ms, 5000) << "the companion ended " << ms << " ms after its host";
    std::printf("the companion ended %lld ms after its host\n", ms);
    support::ProcessCleanup(&host);
}

// A closing notice that waited in the library's queue while a start began (sent by a companion
// as it was killed, for instance) is the leaving companion's; where senders cannot be told it
// must not end the start. The message thread is held inside that notice's sender check; the
// next start must still succeed once it is let go. The platform entry is replaced before the
// load and given back after the unload: the message thread reads it.
std::atomic<int> g_holdArmed{0}, g_held{0}, g_letGo{0};
std::thread::id g_hostThread;
bool (*g_realTellsSender)() = nullptr;

bool HeldTellsSender() {
    if (std::this_thread::get_id() != g_hostThread && g_holdArmed.exchange(0) != 0) {
        g_held.store(1);
        while (g_letGo.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g_realTellsSender();
}

class HeldNoticeTest : public CompanionStartTest {
  protected:
    void SetUp() override {
        g_realTellsSender = g_platWindows.TellsMessageSender;
        g_hostThread = std::this_thread::get_id();
        g_held.store(0);
        g_letGo.store(0);
        g_holdArmed.store(0);
        g_platWindows.TellsMessageSender = HeldTellsSender;
        CompanionStartTest::SetUp();
    }
    void TearDown() override {
        g_letGo.store(1);
        CompanionStartTest::TearDown();
        RestorePlatformDefaults();
    }
};

TEST_F(HeldNoticeTest, AClosingNoticeTakenAfterTheStartBeganDoesNotEndIt) {
    g_holdArmed.store(1);
    std::thread sender([] {
        g_platWindows.Send(g_hDllWnd.load(), g_uWrapperMsg.load(), NTF_EXE_CLOSING, 0);
    });
    const support::JoinOnExit joinSender{sender};
    const bool held = e2e::WaitFor([] { return g_held.load() != 0; }, 10000);
    std::thread letGo([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_letGo.store(1);
    });
    const support::JoinOnExit joinLetGo{letGo};
    EXPECT_TRUE(held) << "the notice never reached the message thread";
    EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, IgnoreResult), RC_OK);
    letGo.join();
    sender.join();
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
}

}  // namespace
