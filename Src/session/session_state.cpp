// session_state.cpp: the session record, the busy guard, the bounded request rendezvous, the
// one close and the unload's wait for a result's delivery.
#include "session/session_state.h"

#include <algorithm>
#include <new>
#include <vector>

#include "session/session_record.h"
#include "session/trace.h"

std::atomic<PlatWnd> g_hDllWnd{nullptr};
std::atomic<PlatWnd> g_hExeWnd{nullptr};
std::atomic<std::uint32_t> g_nCompanionPid{0};
std::atomic<std::uint32_t> g_nLeavingPid{0};
void* g_pStartedCompanion = nullptr;
std::atomic<std::uint8_t> g_bNoWindow{0};
std::atomic<std::uint32_t> g_uWrapperMsg{0};
PlatThread g_hMsgThread = nullptr;
std::atomic<SignResultCallback> g_pfnSignResult{nullptr};
std::atomic<std::uint8_t> g_bStopLoop{0};
std::atomic<std::uint8_t> g_bSignPending{0};
std::atomic<std::uint8_t> g_bWaitExeHandle{0};
std::atomic<std::uint8_t> g_bWaitReply{0};
std::atomic<std::uint8_t> g_bWndActive{0};
std::atomic<std::uint8_t> g_bBusy{0};
std::atomic<std::uint8_t> g_bInitialized{0};
std::atomic<std::int32_t> g_nExeReturn{RC_NO_REPLY};
VlqxString g_strExeReply;
std::mutex g_companionReplyLock;

void ClearAndWake(std::atomic<std::uint8_t>& flag) {
    flag.store(0, std::memory_order_release);
    g_platThreads.Wake();
}

WaitEnd WaitForClear(const std::atomic<std::uint8_t>& flag, std::uint32_t limitMs, GoneCheck gone) {
    const std::uint64_t start = g_platThreads.TickMs();
    std::uint64_t nextCheck = start + kGoneCheckMs;
    while (flag.load(std::memory_order_acquire) != 0) {
        const std::uint64_t now = g_platThreads.TickMs();
        if (now - start >= limitMs) return WAIT_TIMED_OUT;
        if (now >= nextCheck) {
            nextCheck = now + kGoneCheckMs;
            // The flag may have been cleared by the closing notice just before the window went.
            if (gone() && flag.load(std::memory_order_acquire) != 0) return WAIT_GONE;
        }
        const std::uint64_t due = std::min<std::uint64_t>(start + limitMs, nextCheck);
        g_platThreads.WaitWake(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kReplyPollMs, due > now ? due - now : 0)));
    }
    return WAIT_ANSWERED;
}

namespace {

// The answers owed by requests that ended without them, oldest first, and the results of
// signings called off; both under g_answersLock, as is every store that ends a request's wait.
std::mutex g_answersLock;
// An answer owed, and whether its request may never have reached the companion: a send given
// up before the companion took it, which Wine drops.
struct Owed {
    AnswerKind kind;
    bool maybeDropped;
};
// A vector: its clear() keeps the storage, so the fork handler frees nothing.
std::vector<Owed> g_owed;
std::uint32_t g_calledOff = 0;
std::atomic<std::uint8_t> g_bOwed{0};
bool g_gotAnswer = false;
// What the waiting request is answered by: a code answers no text request, a text no code one.
bool g_waitForText = false;

// A result's delivery in progress, and the unload's mark; one word, so that of a delivery that
// begins and an unload that looks for one, at least one sees the other.
constexpr std::uint8_t kDelivering = 1;
constexpr std::uint8_t kUnloading = 2;
std::atomic<std::uint8_t> g_delivery{0};

// How the last session's companion leaves, and its window then; the message thread stores them
// too, so both under g_leavingLock.
std::mutex g_leavingLock;
Leaving g_leaving = LEAVING_NONE;
PlatWnd g_leavingWnd = nullptr;

// A request gives its wait up. False when its answer came after all.
bool Withdraw(AnswerKind kind, bool owe, bool maybeDropped) {
    std::lock_guard<std::mutex> lock(g_answersLock);
    if (g_bWaitReply.load(std::memory_order_acquire) == 0) return !g_gotAnswer;
    g_bWaitReply.store(0, std::memory_order_release);
    if (owe) g_owed.push_back(Owed{kind, maybeDropped});
    g_bOwed.store(g_owed.empty() ? 0 : 1, std::memory_order_release);
    return true;
}

void ClearOwedLocked() {
    g_owed.clear();
    g_calledOff = 0;
    g_bOwed.store(0, std::memory_order_release);
}

}  // namespace

void BeginWait(AnswerKind kind) {
    std::lock_guard<std::mutex> lock(g_answersLock);
    g_gotAnswer = false;
    g_waitForText = kind == ANSWER_TEXT;
    g_bWaitReply.store(1, std::memory_order_release);
}

WaitEnd IssueAndWait(bool (*deliver)(const void* context), const void* context, GoneCheck gone,
                     AnswerKind kind) {
    BeginWait(kind);
    const std::uint64_t start = g_platThreads.TickMs();
    WaitEnd end;
    bool owe = false;
    if (!deliver(context)) {
        end = gone() ? WAIT_GONE : WAIT_UNDELIVERED;
        owe = end == WAIT_UNDELIVERED && g_platThreads.TickMs() - start >= kReplyLimitMs;
    } else {
        end = WaitForClear(g_bWaitReply, kReplyLimitMs, gone);
        owe = end == WAIT_TIMED_OUT;
    }
    if (end != WAIT_ANSWERED && !Withdraw(kind, owe, owe && end == WAIT_UNDELIVERED))
        end = WAIT_ANSWERED;
    if (end == WAIT_ANSWERED) {
        std::lock_guard<std::mutex> lock(g_answersLock);
        if (!g_gotAnswer) end = WAIT_CLOSED;
    }
    return end;
}

void ExpectStartCode() {
    std::lock_guard<std::mutex> lock(g_answersLock);
    ClearOwedLocked();
    g_gotAnswer = false;
    g_waitForText = false;
    g_bWaitReply.store(1, std::memory_order_release);
}

namespace {

bool OwesMaybeDropped() {
    std::lock_guard<std::mutex> lock(g_answersLock);
    for (const Owed& owed : g_owed)
        if (owed.maybeDropped) return true;
    return false;
}

std::size_t WriteOffMaybeDropped() {
    std::lock_guard<std::mutex> lock(g_answersLock);
    const std::size_t before = g_owed.size();
    g_owed.erase(std::remove_if(g_owed.begin(), g_owed.end(),
                                [](const Owed& owed) { return owed.maybeDropped; }),
                 g_owed.end());
    g_bOwed.store(g_owed.empty() ? 0 : 1, std::memory_order_release);
    return before - g_owed.size();
}

}  // namespace

WaitEnd WaitForOwedAnswers(GoneCheck gone) {
    if (OwesMaybeDropped()) {
        // The companion takes sent messages in the order they came and answers each before it
        // takes the next from its loop: once it has taken one sent now, what it still owes for
        // those before comes within moments, and a send it never took will not be answered.
        PlatResult ignored = 0;
        if (!g_platWindows.SendTimeout(g_hExeWnd.load(std::memory_order_acquire), PLAT_WM_NULL, 0,
                                       0, kReplyLimitMs, &ignored))
            return gone() ? WAIT_GONE : WAIT_TIMED_OUT;
        WaitForClear(g_bOwed, kOwedGraceMs, gone);
        if (WriteOffMaybeDropped() != 0) TraceLine("Answer of a send never taken written off.");
    }
    return WaitForClear(g_bOwed, kReplyLimitMs, gone);
}

AnswerFate TakeAnswer(bool text, void (*store)(const void* value), const void* value) {
    AnswerFate fate;
    {
        std::lock_guard<std::mutex> lock(g_answersLock);
        // The companion answers in order, one answer a request, whatever its kind.
        if (!g_owed.empty()) {
            fate = g_owed.front().kind == ANSWER_START && !text ? FATE_LATE_START : FATE_LATE;
            g_owed.erase(g_owed.begin());
            g_bOwed.store(g_owed.empty() ? 0 : 1, std::memory_order_release);
        } else if (g_bWaitReply.load(std::memory_order_acquire) == 0) {
            // A second answer to one request, or one to none: kept, it would answer the next.
            fate = FATE_UNASKED;
        } else if (text != g_waitForText) {
            fate = FATE_WRONG_KIND;
        } else {
            store(value);
            fate = FATE_FOR_WAIT;
            g_gotAnswer = true;
            g_bWaitReply.store(0, std::memory_order_release);
        }
    }
    if (fate == FATE_FOR_WAIT || fate == FATE_LATE || fate == FATE_LATE_START) g_platThreads.Wake();
    return fate;
}

void OweCalledOffSigning() {
    std::lock_guard<std::mutex> lock(g_answersLock);
    g_owed.push_back(Owed{ANSWER_CODE, false});
    ++g_calledOff;
    g_bOwed.store(1, std::memory_order_release);
}

bool TakeCalledOffResult() {
    std::lock_guard<std::mutex> lock(g_answersLock);
    if (g_calledOff == 0) return false;
    --g_calledOff;
    return true;
}

// A result that ended the wait in progress would hand that request the slot's old code, and
// the request's own answer, arriving later, would end the next request's wait.
void SignResultArrived() { ClearSignPending(); }

bool TryEnterBusy() { return g_bBusy.exchange(1, std::memory_order_acq_rel) == 0; }

void LeaveBusy() { g_bBusy.store(0, std::memory_order_release); }

void NoteLeaving(Leaving how) {
    std::lock_guard<std::mutex> lock(g_leavingLock);
    // The closing notice that follows an agreement to close asks nothing more.
    if (how == LEAVING_TO_ASK && g_leaving == LEAVING_ASKED) return;
    g_leaving = how;
    g_leavingWnd = g_hExeWnd.load(std::memory_order_acquire);
}

Leaving TakeLeaving(PlatWnd* wnd) {
    std::lock_guard<std::mutex> lock(g_leavingLock);
    const Leaving leaving = g_leaving;
    *wnd = g_leavingWnd;
    g_leaving = LEAVING_NONE;
    g_leavingWnd = nullptr;
    return leaving;
}

void NoteStartedCompanion(void* process) {
    g_platProcesses.CloseStartedProcess(g_pStartedCompanion);
    g_pStartedCompanion = process;
}

void CloseSession(CloseCause cause, std::uint32_t leavingPid) {
    if (cause == CLOSE_HOST_ENDED) {
        // Its closing notice may still be on its way when the next start begins.
        if (leavingPid != 0) {
            g_nLeavingPid.store(leavingPid, std::memory_order_release);
            NoteLeaving(LEAVING_ASKED);
        }
        g_bInitialized.store(0, std::memory_order_release);
        return;
    }
    {
        // A companion that goes owes nothing any more.
        std::lock_guard<std::mutex> lock(g_answersLock);
        ClearOwedLocked();
    }
    g_hExeWnd.store(nullptr, std::memory_order_release);
    g_nCompanionPid.store(0, std::memory_order_release);
    g_bWaitExeHandle.store(0, std::memory_order_release);
    g_bWaitReply.store(0, std::memory_order_release);
    g_bInitialized.store(0, std::memory_order_release);
    // The companion takes any signing session with it: no result will come.
    g_bSignPending.store(0, std::memory_order_release);
    g_platThreads.Wake();
}

void ResetSessionState() {
    g_hDllWnd.store(nullptr);
    g_hExeWnd.store(nullptr);
    g_nCompanionPid.store(0);
    g_nLeavingPid.store(0);
    g_uWrapperMsg.store(0);
    g_hMsgThread = nullptr;
    g_pfnSignResult.store(nullptr);
    for (auto* flag : {&g_bStopLoop, &g_bSignPending, &g_bWaitExeHandle, &g_bWaitReply,
                       &g_bWndActive, &g_bBusy, &g_bInitialized})
        flag->store(0);
    g_nExeReturn.store(RC_NO_REPLY);
    g_delivery.store(0);
    g_platProcesses.CloseStartedProcess(g_pStartedCompanion);
    g_pStartedCompanion = nullptr;
    PlatWnd ignored = nullptr;
    TakeLeaving(&ignored);
    g_bNoWindow.store(0);
    {
        std::lock_guard<std::mutex> answers(g_answersLock);
        ClearOwedLocked();
        g_gotAnswer = false;
        g_waitForText = false;
    }
    std::lock_guard<std::mutex> lock(g_companionReplyLock);
    g_strExeReply.clear();
}

bool OnMessageThread() { return g_platThreads.IsCallingThread(g_hMsgThread); }

void ForgetSessionInForkedChild() {
    g_hMsgThread = nullptr;
    g_hDllWnd.store(nullptr);
    g_bWndActive.store(0);
    g_hExeWnd.store(nullptr);
    g_nCompanionPid.store(0);
    g_nLeavingPid.store(0);
    for (auto* flag : {&g_bSignPending, &g_bWaitExeHandle, &g_bWaitReply, &g_bBusy, &g_bInitialized})
        flag->store(0);
    g_pfnSignResult.store(nullptr);
    g_delivery.store(0);
    // Not the child's to end; its descriptor is a copy.
    g_pStartedCompanion = nullptr;
    // A thread of the parent may have held the lock at the fork, and it does not exist here.
    new (&g_answersLock) std::mutex();
    new (&g_leavingLock) std::mutex();
    g_leaving = LEAVING_NONE;
    g_leavingWnd = nullptr;
    ClearOwedLocked();
    g_gotAnswer = false;
    g_waitForText = false;
}

bool BeginResultDelivery() {
    std::uint8_t state = g_delivery.load();
    while ((state & kUnloading) == 0)
        if (g_delivery.compare_exchange_weak(state, state | kDelivering)) return true;
    return false;
}

void EndResultDelivery() { g_delivery.fetch_and(static_cast<std::uint8_t>(~kDelivering)); }

bool AwaitResultDelivery(std::uint32_t limitMs) {
    g_delivery.fetch_or(kUnloading);
    const std::uint64_t start = g_platThreads.TickMs();
    while ((g_delivery.load() & kDelivering) != 0) {
        if (MessageThreadGone()) return true;
        if (g_platThreads.TickMs() - start >= limitMs) return false;
        g_platThreads.Sleep(5);
    }
    return true;
}
