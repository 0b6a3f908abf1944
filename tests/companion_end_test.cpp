// When the library ends a companion it started: one on its way out that stays, one that announced
// no window; over a faked started process and the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "launch/launch.h"
#include "session/session_state.h"
#include "support/test_support.h"
#include "support/trace_capture.h"
#include "support/virtual_clock.h"

namespace {

PlatWnd Wnd(std::uintptr_t value) { return reinterpret_cast<PlatWnd>(value); }

// The process a start gave: it ends when ended, or by itself once asked to close if it obeys.
struct FakeProcess {
    bool ended = false;
    bool obeys = false;  // leaves when asked to close
    int endCalls = 0;
    std::vector<PlatWnd> asked;  // windows posted CMD_UNINITIAL
} g_proc;

constexpr std::uint32_t kMessage = 0xC123;
constexpr std::uintptr_t kOldWindow = 0x51;

class CompanionEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSessionState();
        support::UseVirtualClock(1000);
        g_proc = FakeProcess{};
        g_uWrapperMsg.store(kMessage);
        g_platProcesses.StartedProcessEnded = [](void*) { return g_proc.ended; };
        g_platProcesses.EndStartedProcess = [](void*) {
            ++g_proc.endCalls;
            g_proc.ended = true;
        };
        g_platProcesses.CloseStartedProcess = [](void*) {};
        g_platWindows.Post = [](PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam) {
            if (msg == kMessage && wParam == 5) {
                g_proc.asked.push_back(wnd);
                if (g_proc.obeys) g_proc.ended = true;
            }
            return true;
        };
    }
    void TearDown() override {
        g_pStartedCompanion = nullptr;
        ResetSessionState();
    }

    PlatformRestore restore_;
};

struct LeaveCase {
    const char* name;
    bool told;  // the system told which process the start began
    Leaving leaving;
    bool obeys, endedAlready;
    bool asked;
    int endCalls;
    std::uint64_t maxMs;
};

// Only a companion known to be leaving is ended, only the one the library started, and only
// after it was asked (unless it had agreed already) and given its time.
TEST_F(CompanionEndTest, ALeavingCompanionThatStaysIsEndedAndNoOtherIs) {
    const LeaveCase cases[] = {
        {"closing notice, leaves when asked", true, LEAVING_TO_ASK, true, false, true, 0, 10},
        {"closing notice, stays", true, LEAVING_TO_ASK, false, false, true, 1, 2100},
        {"agreed to close, stays", true, LEAVING_ASKED, false, false, false, 1, 2100},
        {"gone already", true, LEAVING_TO_ASK, false, true, false, 0, 10},
        // A refused start's companion may run on: the probe's 21 stays its answer.
        {"not leaving", true, LEAVING_NONE, false, false, false, 0, 10},
        {"not told which process", false, LEAVING_TO_ASK, false, false, false, 0, 10},
    };
    for (const LeaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_proc.obeys = c.obeys;
        g_proc.ended = c.endedAlready;
        g_pStartedCompanion = c.told ? &g_proc : nullptr;
        g_hExeWnd.store(Wnd(kOldWindow));
        if (c.leaving != LEAVING_NONE) NoteLeaving(c.leaving);
        g_hExeWnd.store(nullptr);
        const std::uint64_t start = support::g_clock.now;
        support::TraceCapture trace;
        SeeLeavingCompanionOut();
        const std::string out = trace.Take();
        EXPECT_EQ(g_proc.asked,
                  c.asked ? std::vector<PlatWnd>{Wnd(kOldWindow)} : std::vector<PlatWnd>{});
        EXPECT_EQ(g_proc.endCalls, c.endCalls);
        EXPECT_LE(support::g_clock.now - start, c.maxMs);
        if (c.endCalls > 0) {
            EXPECT_GE(support::g_clock.now - start, kLeaveLimitMs) << "ended before its time";
            EXPECT_EQ(out, "Companion on its way out still runs; ended.\n");
        }
        // Taken once: the next open finds nothing to see out.
        g_proc.endCalls = 0;
        g_proc.ended = false;
        SeeLeavingCompanionOut();
        EXPECT_EQ(g_proc.endCalls, 0);
    }
}

// The closing notice that follows an agreement to close does not make the next open ask again.
TEST_F(CompanionEndTest, AClosingNoticeAfterAnAgreementAsksNothingMore) {
    g_hExeWnd.store(Wnd(kOldWindow));
    NoteLeaving(LEAVING_ASKED);
    NoteLeaving(LEAVING_TO_ASK);
    PlatWnd wnd = nullptr;
    EXPECT_EQ(TakeLeaving(&wnd), LEAVING_ASKED);
    EXPECT_EQ(wnd, Wnd(kOldWindow));
    EXPECT_EQ(TakeLeaving(&wnd), LEAVING_NONE);
}

// A companion that announces no window cannot be spoken to, not even to be told to close: the
// start fails at once and the library ends it.
TEST_F(CompanionEndTest, ANullWindowEndsTheStartAndTheCompanion) {
    struct Case {
        const char* name;
        bool codeFirst;
    };
    for (const Case& c : {Case{"window notice first", false}, Case{"code first", true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        static bool codeFirst;
        codeFirst = c.codeFirst;
        g_platProcesses.ShellStartHidden = [](const VlqxChar*, const VlqxChar*,
                                              void** started) -> std::intptr_t {
            *started = &g_proc;
            return 33;
        };
        g_platWindows.SendTimeout = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam,
                                       std::uint32_t, PlatResult* result) {
            *result = 0;
            return true;
        };
        support::g_clock.duringPause = [] {
            if (g_proc.ended || g_bWaitExeHandle.load() == 0) return;
            if (codeFirst) TakeReturnCode(RC_OK);
            TakeCompanionWindow(0, nullptr);
            if (!codeFirst) TakeReturnCode(RC_OK);
        };
        const std::uint64_t start = support::g_clock.now;
        support::TraceCapture trace;
        EXPECT_EQ(LaunchWrapper(1, nullptr, VLQX_WRAPPER_FILE), RC_NO_REPLY);
        EXPECT_EQ(trace.Take(),
                  "ShellExecute success.\nLaunchWrapper() companion announced no window; "
                  "ended.\nTRELM_Inital result=23\n");
        EXPECT_EQ(g_proc.endCalls, 1);
        EXPECT_LT(support::g_clock.now - start, 1000u);
        EXPECT_EQ(g_hExeWnd.load(), nullptr);
        EXPECT_EQ(g_bInitialized.load(), 0);
        g_pStartedCompanion = nullptr;
    }
}

}  // namespace
