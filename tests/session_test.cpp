// The session core on virtual time: the rendezvous, its limits, the gone check, failed
// deliveries, and the exported functions' endings when the companion fails them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "launch/launch.h"
#include "session/session_record.h"
#include "session/session_state.h"
#include "support/talking_calls.h"
#include "support/test_support.h"
#include "support/trace_capture.h"
#include "support/virtual_clock.h"
#include "vlqx7310.h"

namespace {

// The virtual clock of tests/support, by the names these tests use.
std::uint64_t& g_now = support::g_clock.now;
int& g_pauses = support::g_clock.pauses;
std::function<void()>& g_duringPause = support::g_clock.duringPause;
int g_goneChecks = 0;
bool g_gone = false;

bool FakeGone() {
    ++g_goneChecks;
    return g_gone;
}

class VirtualTime : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }
    // A fresh session record and clock, for the fixture and for each row of a table.
    virtual void Reset() {
        ResetSessionState();
        support::UseVirtualClock(1000);  // not 0: the limits are differences
        g_goneChecks = 0;
        g_gone = false;
    }
    void TearDown() override { ResetSessionState(); }
    std::uint64_t Elapsed() const { return g_now - 1000; }
    PlatformRestore restore;
};

bool Delivered(const void*) { return true; }
bool Refused(const void*) { return false; }

TEST_F(VirtualTime, WaitEndsWhenTheFlagClears) {
    struct Case {
        const char* name;
        std::uint64_t clearAt;  // virtual ms after the start
        std::uint64_t endsBy;
    } const cases[] = {
        {"first pause", 1, 50},
        // Cleared without a wake-up: found at the next test, one pause later at most.
        {"lost wake-up", 120, 170},
        {"just before the limit", 29999, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        g_bWaitReply.store(1);
        const std::uint64_t at = 1000 + c.clearAt;
        g_duringPause = [at] {
            if (g_now >= at) g_bWaitReply.store(0);
        };
        EXPECT_EQ(WaitForClear(g_bWaitReply, kReplyLimitMs, FakeGone), WAIT_ANSWERED);
        EXPECT_GE(Elapsed(), c.clearAt);
        EXPECT_LE(Elapsed(), c.endsBy);
    }
}

TEST_F(VirtualTime, StaleWakeUpsDoNotEndTheWait) {
    // Pauses that return at once (a wake-up meant for an earlier wait) cost no virtual time.
    g_platThreads.WaitWake = [](std::uint32_t ms) {
        if (++g_pauses > 5) g_now += ms;
        if (g_now >= 1200) g_bWaitReply.store(0);
    };
    g_bWaitReply.store(1);
    EXPECT_EQ(WaitForClear(g_bWaitReply, kReplyLimitMs, FakeGone), WAIT_ANSWERED);
    EXPECT_GE(Elapsed(), 200u);
    EXPECT_GT(g_pauses, 5);
}

TEST_F(VirtualTime, LimitsAndTheGoneCheck) {
    struct Case {
        const char* name;
        std::uint32_t limit;
        bool gone;
        WaitEnd end;
        std::uint64_t elapsed;
        int checks;
    } const cases[] = {
        {"request limit", kReplyLimitMs, false, WAIT_TIMED_OUT, 30000, 59},
        {"start limit", kStartLimitMs, false, WAIT_TIMED_OUT, 60000, 119},
        {"gone at the first check", kReplyLimitMs, true, WAIT_GONE, 500, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        g_gone = c.gone;
        g_bWaitReply.store(1);
        EXPECT_EQ(WaitForClear(g_bWaitReply, c.limit, FakeGone), c.end);
        EXPECT_EQ(Elapsed(), c.elapsed);
        EXPECT_EQ(g_goneChecks, c.checks);
        // Never a pause longer than 50 ms: a lost wake-up costs no more.
        EXPECT_GE(g_pauses, static_cast<int>(c.elapsed / kReplyPollMs));
    }
}

TEST_F(VirtualTime, ClosingNoticeJustBeforeTheWindowWentCountsAsAnswered) {
    g_bWaitReply.store(1);
    g_gone = true;
    g_duringPause = [] {
        if (g_now >= 1490) g_bWaitReply.store(0);
    };
    // The check finds the companion gone, but the flag is clear by then.
    EXPECT_EQ(WaitForClear(g_bWaitReply, kReplyLimitMs,
                           [] {
                               ++g_goneChecks;
                               g_bWaitReply.store(0);
                               return true;
                           }),
              WAIT_ANSWERED);
}

TEST_F(VirtualTime, IssueAndWait) {
    struct Case {
        const char* name;
        bool (*deliver)(const void*);
        bool gone;
        WaitEnd end;
        std::uint64_t elapsed;
    } const cases[] = {
        {"delivered, never answered", Delivered, false, WAIT_TIMED_OUT, 30000},
        {"delivered, companion gone", Delivered, true, WAIT_GONE, 500},
        // A refused post or send ends the wait at once instead of waiting for the check.
        {"refused, companion there", Refused, false, WAIT_UNDELIVERED, 0},
        {"refused, companion gone", Refused, true, WAIT_GONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        g_gone = c.gone;
        EXPECT_EQ(IssueAndWait(c.deliver, nullptr, FakeGone, ANSWER_CODE), c.end);
        EXPECT_EQ(Elapsed(), c.elapsed);
    }
}

void StoreCode(const void* value) { g_nExeReturn.store(*static_cast<const std::int32_t*>(value)); }

// What the message thread does with a companion's code (NTF_EXE_RETURN).
AnswerFate CodeArrives(std::int32_t code) { return TakeAnswer(false, StoreCode, &code); }

void StoreNothing(const void*) {}
AnswerFate TextArrives() { return TakeAnswer(true, StoreNothing, nullptr); }

TEST_F(VirtualTime, IssueAndWaitSetsTheFlagBeforeTheDelivery) {
    static std::uint8_t seen = 0xFF;
    g_duringPause = [] { CodeArrives(4); };
    EXPECT_EQ(IssueAndWait(
                  [](const void*) {
                      seen = g_bWaitReply.load();
                      return true;
                  },
                  nullptr, FakeGone, ANSWER_CODE),
              WAIT_ANSWERED);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(g_nExeReturn.load(), 4);
}

// An answer of the kind the request expects ends its wait; the closing notice ends it as
// closed, the code left as it was. One of the other kind (a companion that answers twice, or
// wrongly) is dropped and the wait goes on to its limit.
TEST_F(VirtualTime, OnlyAnAnswerOfTheRequestsKindEndsTheWait) {
    struct Case {
        const char* name;
        AnswerKind kind;
        std::function<AnswerFate()> during;
        AnswerFate fate;
        WaitEnd end;
        std::int32_t code;
    } const cases[] = {
        {"a code for a code", ANSWER_CODE, [] { return CodeArrives(0); }, FATE_FOR_WAIT,
         WAIT_ANSWERED, 0},
        {"a code for a start", ANSWER_START, [] { return CodeArrives(0); }, FATE_FOR_WAIT,
         WAIT_ANSWERED, 0},
        {"a text for a text", ANSWER_TEXT, [] { return TextArrives(); }, FATE_FOR_WAIT,
         WAIT_ANSWERED, 7},
        {"a text for a code", ANSWER_CODE, [] { return TextArrives(); }, FATE_WRONG_KIND,
         WAIT_TIMED_OUT, 7},
        {"a code for a text", ANSWER_TEXT, [] { return CodeArrives(0); }, FATE_WRONG_KIND,
         WAIT_TIMED_OUT, 7},
        {"the closing notice", ANSWER_CODE,
         [] {
             CloseSession();
             return FATE_FOR_WAIT;
         },
         FATE_FOR_WAIT, WAIT_CLOSED, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        g_nExeReturn.store(7);
        bool once = false;
        AnswerFate fate = FATE_LATE;
        g_duringPause = [&] {
            if (!once) fate = c.during();
            once = true;
        };
        EXPECT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, c.kind), c.end);
        EXPECT_EQ(fate, c.fate);
        EXPECT_EQ(g_nExeReturn.load(), c.code);
    }
}

// An answer while no request waits and none is owed (a companion that answered twice) is
// dropped, not stored: kept, it would be the slot's code or end the next request's wait.
TEST_F(VirtualTime, AnAnswerNobodyWaitsForIsDropped) {
    g_nExeReturn.store(RC_NO_REPLY);
    g_duringPause = [] { CodeArrives(4); };
    ASSERT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_CODE), WAIT_ANSWERED);
    g_duringPause = nullptr;
    EXPECT_EQ(CodeArrives(7), FATE_UNASKED);
    EXPECT_EQ(TextArrives(), FATE_UNASKED);
    EXPECT_EQ(g_nExeReturn.load(), 4);
    EXPECT_EQ(g_bWaitReply.load(), 0);
    // The next request waits for its own answer.
    ASSERT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_CODE), WAIT_TIMED_OUT);
}

// A request that timed out leaves its answer owed: when it comes, late, it is dropped, and the
// next request's wait ends only on its own answer, whichever comes first.
TEST_F(VirtualTime, ALateAnswerIsDroppedAndNeverEndsTheNextWait) {
    g_nExeReturn.store(RC_NO_REPLY);
    ASSERT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_CODE), WAIT_TIMED_OUT);
    EXPECT_EQ(WaitForOwedAnswers(FakeGone), WAIT_TIMED_OUT) << "owed until the late one comes";
    EXPECT_EQ(CodeArrives(102), FATE_LATE);
    EXPECT_EQ(g_nExeReturn.load(), RC_NO_REPLY) << "a late code is not stored";
    EXPECT_EQ(WaitForOwedAnswers(FakeGone), WAIT_ANSWERED);
    // Owed again; this time the next request is under way when the late code arrives.
    ASSERT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_CODE), WAIT_TIMED_OUT);
    int step = 0;
    g_duringPause = [&] {
        if (++step == 1) {
            EXPECT_EQ(CodeArrives(102), FATE_LATE);
        }
        if (step == 2) {
            EXPECT_EQ(CodeArrives(0), FATE_FOR_WAIT);
        }
    };
    EXPECT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_CODE), WAIT_ANSWERED);
    EXPECT_EQ(g_nExeReturn.load(), 0);
    // Two owed, a text and a code: the next two answers are theirs, whatever their kind.
    g_duringPause = nullptr;
    ASSERT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_TEXT), WAIT_TIMED_OUT);
    ASSERT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_CODE), WAIT_TIMED_OUT);
    EXPECT_EQ(CodeArrives(5), FATE_LATE);
    EXPECT_EQ(TextArrives(), FATE_LATE);
    EXPECT_EQ(CodeArrives(5), FATE_UNASKED);
}

// A send that failed only after its full time may still be handled; one refused at once
// cannot be.
TEST_F(VirtualTime, ASendThatFailedLateOwesItsAnswerOneRefusedAtOnceDoesNot) {
    ASSERT_EQ(IssueAndWait(Refused, nullptr, FakeGone, ANSWER_CODE), WAIT_UNDELIVERED);
    EXPECT_EQ(CodeArrives(1), FATE_UNASKED);
    ASSERT_EQ(IssueAndWait(
                  [](const void*) {
                      g_now += kReplyLimitMs;
                      return false;
                  },
                  nullptr, FakeGone, ANSWER_CODE),
              WAIT_UNDELIVERED);
    EXPECT_EQ(CodeArrives(1), FATE_LATE);
}

// The answer that comes just as the wait gives up is the request's own, not owed.
TEST_F(VirtualTime, AnAnswerAtTheLimitIsTheRequestsOwn) {
    g_duringPause = [] {
        if (g_now - 1000 >= kReplyLimitMs) CodeArrives(9);
    };
    EXPECT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_CODE), WAIT_ANSWERED);
    EXPECT_EQ(g_nExeReturn.load(), 9);
    EXPECT_EQ(WaitForOwedAnswers(FakeGone), WAIT_ANSWERED);
}

// An owed start whose late code accepted the signing: that signing is called off, its result
// dropped, and the abort's own code is owed too.
TEST_F(VirtualTime, ALateAcceptedStartIsCalledOff) {
    ASSERT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_START), WAIT_TIMED_OUT);
    EXPECT_EQ(CodeArrives(0), FATE_LATE_START);
    OweCalledOffSigning();
    EXPECT_EQ(WaitForOwedAnswers(FakeGone), WAIT_TIMED_OUT);
    EXPECT_EQ(CodeArrives(0), FATE_LATE) << "the abort's code";
    EXPECT_TRUE(TakeCalledOffResult());
    EXPECT_FALSE(TakeCalledOffResult());
    EXPECT_EQ(WaitForOwedAnswers(FakeGone), WAIT_ANSWERED);
}

// The companion takes what it owed with it.
TEST_F(VirtualTime, ClosingForgetsOwedAnswers) {
    ASSERT_EQ(IssueAndWait(Delivered, nullptr, FakeGone, ANSWER_START), WAIT_TIMED_OUT);
    OweCalledOffSigning();
    CloseSession();
    EXPECT_EQ(WaitForOwedAnswers(FakeGone), WAIT_ANSWERED);
    EXPECT_FALSE(TakeCalledOffResult());
    EXPECT_EQ(CodeArrives(0), FATE_UNASKED);
}

TEST(BusyGuard, OneHolderAtATime) {
    ResetSessionState();
    EXPECT_TRUE(TryEnterBusy());
    EXPECT_FALSE(TryEnterBusy());
    LeaveBusy();
    EXPECT_TRUE(TryEnterBusy());
    LeaveBusy();
}

TEST(BusyGuard, ManyThreadsNeverHoldItTogether) {
    ResetSessionState();
    std::atomic<int> inside{0}, overlaps{0}, entries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (!TryEnterBusy()) continue;
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                entries.fetch_add(1);
                inside.fetch_sub(1);
                LeaveBusy();
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(entries.load(), 0);
}

TEST(CloseSession, LeavesNothingOpenAndWakesTheWaiter) {
    PlatformRestore restore;
    ResetSessionState();
    static int wakes = 0;
    wakes = 0;
    g_platThreads.Wake = [] { ++wakes; };
    g_hExeWnd.store(reinterpret_cast<PlatWnd>(std::intptr_t{9}));
    for (auto* flag : {&g_bWaitExeHandle, &g_bWaitReply, &g_bInitialized, &g_bSignPending})
        flag->store(1);
    g_bBusy.store(1);
    CloseSession();
    EXPECT_EQ(g_hExeWnd.load(), nullptr);
    for (auto* flag : {&g_bWaitExeHandle, &g_bWaitReply, &g_bInitialized, &g_bSignPending})
        EXPECT_EQ(flag->load(), 0);
    EXPECT_EQ(g_bBusy.load(), 1);  // the busy guard belongs to the call that holds it
    EXPECT_EQ(wakes, 1);
    ResetSessionState();
}

// The host's close leaves what belongs to the companion for its closing notice; only a companion
// that agreed to close becomes the leaving one, and it stays so until another agrees.
TEST(CloseSession, TheHostsCloseEndsOnlyTheSessionAndRecordsWhoLeaves) {
    PlatformRestore restore;
    ResetSessionState();
    const PlatWnd exe = reinterpret_cast<PlatWnd>(std::intptr_t{9});
    g_hExeWnd.store(exe);
    g_nCompanionPid.store(300);
    g_bInitialized.store(1);
    g_bSignPending.store(1);
    CloseSession(CLOSE_HOST_ENDED, 300);
    EXPECT_EQ(g_bInitialized.load(), 0);
    EXPECT_EQ(LeavingCompanion(), 300u);
    EXPECT_EQ(g_hExeWnd.load(), exe);
    EXPECT_EQ(g_nCompanionPid.load(), 300u);
    EXPECT_EQ(g_bSignPending.load(), 1);
    g_bInitialized.store(1);
    CloseSession(CLOSE_HOST_ENDED, 0);  // it did not agree
    EXPECT_EQ(g_bInitialized.load(), 0);
    EXPECT_EQ(LeavingCompanion(), 300u);
    CloseSession();
    EXPECT_EQ(LeavingCompanion(), 300u);  // its notice may still come during the next start
    ResetSessionState();
    EXPECT_EQ(LeavingCompanion(), 0u);
}

// A request's own answer is its code; a wait without it is 23, except an abort the closing
// notice ended (the slot's code) and a start whose companion closed right after accepting.
TEST(CodeAfterWait, EveryRequestFollowsOneRule) {
    struct Case {
        const char* name;
        WaitEnd end;
        RequestKind kind;
        bool open;
        ResultCode code;
    } const cases[] = {
        {"code answered", WAIT_ANSWERED, REQUEST_CODE, true, 7},
        {"code answered, session closed since", WAIT_ANSWERED, REQUEST_CODE, false, 7},
        {"text answered", WAIT_ANSWERED, REQUEST_TEXT, true, RC_OK},
        {"abort answered", WAIT_ANSWERED, REQUEST_ABORT, true, 7},
        {"start answered", WAIT_ANSWERED, REQUEST_START_SIGN, true, 7},
        {"start answered, then closed", WAIT_ANSWERED, REQUEST_START_SIGN, false, RC_NO_REPLY},
        {"code closed", WAIT_CLOSED, REQUEST_CODE, false, RC_NO_REPLY},
        {"text closed", WAIT_CLOSED, REQUEST_TEXT, false, RC_NO_REPLY},
        {"start closed", WAIT_CLOSED, REQUEST_START_SIGN, false, RC_NO_REPLY},
        {"abort closed", WAIT_CLOSED, REQUEST_ABORT, false, 7},
        {"abort gone", WAIT_GONE, REQUEST_ABORT, true, RC_NO_REPLY},
        {"abort timed out", WAIT_TIMED_OUT, REQUEST_ABORT, true, RC_NO_REPLY},
        {"code gone", WAIT_GONE, REQUEST_CODE, true, RC_NO_REPLY},
        {"code timed out", WAIT_TIMED_OUT, REQUEST_CODE, true, RC_NO_REPLY},
        {"code undelivered", WAIT_UNDELIVERED, REQUEST_CODE, true, RC_NO_REPLY},
        {"text timed out", WAIT_TIMED_OUT, REQUEST_TEXT, true, RC_NO_REPLY},
        {"start undelivered", WAIT_UNDELIVERED, REQUEST_START_SIGN, true, RC_NO_REPLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSessionState();
        g_nExeReturn.store(7);
        g_bInitialized.store(c.open ? 1 : 0);
        EXPECT_EQ(CodeAfterWait(c.end, c.kind), c.code);
    }
    ResetSessionState();
}

// The scope leaves the guard only when it took it: a refused Enter must not free another's.
TEST(BusyGuard, AScopeLeavesOnlyWhatItTook) {
    ResetSessionState();
    {
        BusyScope first;
        ASSERT_TRUE(first.Enter());
        {
            BusyScope second;
            EXPECT_FALSE(second.Enter());
        }
        EXPECT_FALSE(TryEnterBusy());  // still the first's
        first.Leave();
        ASSERT_TRUE(TryEnterBusy());  // another's now
        first.Leave();
        EXPECT_FALSE(TryEnterBusy());
        LeaveBusy();
        EXPECT_TRUE(first.Enter());
    }
    EXPECT_TRUE(TryEnterBusy());
    LeaveBusy();
}

// The real wake-up: a waiter sleeping in WaitWake is woken by ClearAndWake from another
// thread, and a wake-up given before the wait is not lost.
TEST(WakeUp, ClearAndWakeEndsAWaitInProgressAndOneGivenBeforeIsKept) {
    ResetSessionState();
    g_bWaitReply.store(1);
    std::thread messageThread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ClearAndWake(g_bWaitReply);
    });
    const auto start = std::chrono::steady_clock::now();
    const WaitEnd end = WaitForClear(g_bWaitReply, kReplyLimitMs, [] { return false; });
    const auto took = std::chrono::steady_clock::now() - start;
    messageThread.join();
    EXPECT_EQ(end, WAIT_ANSWERED);
    EXPECT_LT(took, std::chrono::seconds(5));

    // Given before the wait: the next WaitWake returns at once, the one after waits its time.
    g_platThreads.Wake();
    g_platThreads.Wake();
    const auto first = std::chrono::steady_clock::now();
    g_platThreads.WaitWake(10000);
    EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::seconds(5));
    const auto second = std::chrono::steady_clock::now();
    g_platThreads.WaitWake(100);
    EXPECT_GE(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(90));
}

// The exported functions against a companion that fails them, in process with a faked platform.
PlatWnd const kCompanionWnd = reinterpret_cast<PlatWnd>(std::intptr_t{0x4242});
PlatWnd const kDll = reinterpret_cast<PlatWnd>(std::intptr_t{0x77});
int g_snapshots = 0;
bool g_windowAlive = true;
bool g_deliveryRefused = false;

class FailingCompanion : public VirtualTime {
  protected:
    // The probe's fast path finds the companion behind its window running.
    static void KnownCompanionRuns() {
        g_platWindows.WindowProcessId = [](PlatWnd) -> std::uint32_t { return 31; };
        g_platProcesses.ProcessImageName = [](std::uint32_t, VlqxChar* name) {
            const VlqxString image = VLQX_TEXT("Velsig_WPF_Wrapper.exe");
            image.copy(name, image.size());
            name[image.size()] = 0;
            return true;
        };
        g_platProcesses.OpenProcessFullAccess = [](std::uint32_t) { return true; };
    }

    void Reset() override {
        VirtualTime::Reset();
        g_snapshots = 0;
        g_windowAlive = true;
        g_deliveryRefused = false;
        g_hDllWnd.store(kDll);
        g_hExeWnd.store(kCompanionWnd);
        g_uWrapperMsg.store(0xC123);
        g_bInitialized.store(1);
        g_platWindows.IsWindow = [](PlatWnd w) { return w == kCompanionWnd && g_windowAlive; };
        // The companion's process cannot be told: the walk must decide, and finds nothing.
        g_platWindows.WindowProcessId = [](PlatWnd) -> std::uint32_t { return 0; };
        g_platProcesses.ProcessSnapshot = []() -> void* {
            ++g_snapshots;
            return nullptr;
        };
        g_platWindows.Post = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) {
            return !g_deliveryRefused;
        };
        g_platWindows.SendTimeout = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam,
                                       std::uint32_t limit, PlatResult* result) {
            *result = 0;
            if (!g_deliveryRefused) return true;
            g_now += limit;  // a hung window thread: the send gives up at its limit
            return false;
        };
    }
};

// The probe could not look (no snapshot), but the companion's window is alive: refused with
// 21, and the session stays open instead of being closed under a live companion.
TEST_F(FailingCompanion, ProbeThatCannotLookClosesNoLiveSession) {
    for (const support::TalkingCall& call : support::TalkingCalls()) {
        SCOPED_TRACE(call.name);
        Reset();
        support::TraceCapture trace;
        EXPECT_EQ(call.call(), call.Refused(RC_WRAPPER_STATE));
        trace.Take();
        EXPECT_EQ(g_bInitialized.load(), 1);
        EXPECT_EQ(g_hExeWnd.load(), kCompanionWnd);
        EXPECT_EQ(g_bBusy.load(), 0);
    }
}

// A send to a companion whose window thread hangs ends at the send's limit with 23, releases
// the busy guard and leaves nothing pending; the session stays open (the companion is there).
TEST_F(FailingCompanion, HungWindowThreadEndsTheSendAtItsLimit) {
    KnownCompanionRuns();
    struct Case {
        const char* name;
        std::function<ResultCode()> call;
    } const cases[] = {
        {"start sign", [] { return VLQX7310_StartSign(SignParamBlock{}); }},
        {"logo", [] { return VLQX7310_SetLogoImage(VLQX_TEXT("C:\\logo.png")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_bInitialized.store(1);
        g_now = 1000;
        g_deliveryRefused = true;
        support::TraceCapture trace;
        EXPECT_EQ(c.call(), RC_NO_REPLY);
        EXPECT_EQ(trace.Take(), "No answer from the companion.\n");
        EXPECT_EQ(Elapsed(), kReplyLimitMs);
        EXPECT_EQ(g_bBusy.load(), 0);
        EXPECT_EQ(g_bSignPending.load(), 0);
        EXPECT_EQ(g_bInitialized.load(), 1);
        EXPECT_EQ(g_snapshots, 0);  // the known companion answered the probe
    }
}

// A companion that never answers is given up at the limit; the guard is free again and the
// session stays open for the next request.
TEST_F(FailingCompanion, NeverAnsweredRequestEndsAtTheLimit) {
    KnownCompanionRuns();
    support::TraceCapture trace;
    EXPECT_EQ(VLQX7310_Abort(), RC_NO_REPLY);
    EXPECT_EQ(trace.Take(), "No answer from the companion.\n");
    EXPECT_EQ(Elapsed(), kReplyLimitMs);
    EXPECT_EQ(g_bBusy.load(), 0);
    EXPECT_EQ(g_bInitialized.load(), 1);
    EXPECT_TRUE(TryEnterBusy());
    LeaveBusy();
}

// A post that fails because the companion's window is gone ends the request at once and
// closes the session, without waiting for the gone check.
TEST_F(FailingCompanion, RefusedPostToAGoneCompanionEndsAtOnce) {
    KnownCompanionRuns();
    // The window goes as the post is made.
    g_platWindows.Post = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) {
        g_windowAlive = false;
        return false;
    };
    support::TraceCapture trace;
    EXPECT_EQ(VLQX7310_Abort(), RC_NO_REPLY);
    EXPECT_EQ(trace.Take(), "Companion found gone; session closed.\n");
    EXPECT_EQ(Elapsed(), 0u);
    EXPECT_EQ(g_bInitialized.load(), 0);
    EXPECT_EQ(g_hExeWnd.load(), nullptr);
    EXPECT_EQ(g_bBusy.load(), 0);
}

}  // namespace
