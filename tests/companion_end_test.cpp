// When the library ends a companion it started: one on its way out that stays, one that announced
// no window; over a faked started process and the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "launch/launch.h"
#include "session/session_record.h"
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
        EXPECT_EQ(LaunchWrapper(1, nullptr, VLQX_COMPANION_FILE), RC_NO_REPLY);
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

bool NeverGone() { return false; }

struct OwedCase {
    const char* name;
    bool sendGivenUp;  // the request was a send given up at its limit, else a post not answered
    bool pingTaken;    // the companion takes the WM_NULL sent before the next request
    WaitEnd end;
    int pings;
    bool stillOwed;
};

// Only an answer whose send the companion may never have taken is written off, and only once
// the companion is seen taking messages again; one of a post it took is still waited for.
TEST_F(CompanionEndTest, AnAnswerOfASendNeverTakenIsWrittenOffOnceTheCompanionTakesMessages) {
    const OwedCase cases[] = {
        {"send given up, companion takes messages again", true, true, WAIT_ANSWERED, 1, false},
        {"send given up, companion still takes nothing", true, false, WAIT_TIMED_OUT, 1, true},
        {"post unanswered", false, true, WAIT_TIMED_OUT, 0, true},
    };
    static bool pingTaken;
    static int pings;
    for (const OwedCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        pingTaken = c.pingTaken;
        pings = 0;
        g_hExeWnd.store(Wnd(kOldWindow));
        g_platWindows.SendTimeout = [](PlatWnd, std::uint32_t msg, PlatWParam, PlatLParam,
                                       std::uint32_t limit, PlatResult* result) {
            *result = 0;
            if (msg == PLAT_WM_NULL && pingTaken) return ++pings, true;
            if (msg == PLAT_WM_NULL) ++pings;
            support::g_clock.now += limit;
            return false;
        };
        const auto send = [](const void*) {
            PlatResult ignored = 0;
            return g_platWindows.SendTimeout(Wnd(kOldWindow), PLAT_WM_COPYDATA, 0, 0, kReplyLimitMs,
                                             &ignored);
        };
        const auto post = [](const void*) { return true; };
        EXPECT_NE(IssueAndWait(c.sendGivenUp ? +send : +post, nullptr, NeverGone, ANSWER_CODE),
                  WAIT_ANSWERED);
        pings = 0;
        support::TraceCapture trace;
        EXPECT_EQ(WaitForOwedAnswers(NeverGone), c.end);
        EXPECT_EQ(pings, c.pings);
        const std::string out = trace.Take();
        EXPECT_EQ(out.find("written off") != std::string::npos, !c.stillOwed) << out;
        // Still owed: the next answer to come is dropped as late.
        EXPECT_EQ(TakeReturnCode(7) == FATE_LATE, c.stillOwed);
    }
}

}  // namespace
