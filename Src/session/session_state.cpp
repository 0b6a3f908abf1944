// session_state.cpp: the session record, the busy guard and the bounded request rendezvous.
#include "session/session_state.h"

#include <algorithm>
#include <new>

std::atomic<PlatWnd> g_hDllWnd{nullptr};
std::atomic<PlatWnd> g_hExeWnd{nullptr};
std::atomic<std::uint32_t> g_nExePid{0};
std::atomic<std::uint32_t> g_nLeavingPid{0};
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
std::mutex g_strExeReplyLock;

void ClearAndWake(std::atomic<std::uint8_t>& flag) {
    flag.store(0, std::memory_order_release);
    g_platform.Wake();
}

WaitEnd WaitForClear(const std::atomic<std::uint8_t>& flag, std::uint32_t limitMs, GoneCheck gone) {
    const std::uint64_t start = g_platform.TickMs();
    std::uint64_t nextCheck = start + kGoneCheckMs;
    while (flag.load(std::memory_order_acquire) != 0) {
        const std::uint64_t now = g_platform.TickMs();
        if (now - start >= limitMs) return WAIT_TIMED_OUT;
        if (now >= nextCheck) {
            nextCheck = now + kGoneCheckMs;
            // The flag may have been cleared by the closing notice just before the window went.
            if (gone() && flag.load(std::memory_order_acquire) != 0) return WAIT_GONE;
        }
        const std::uint64_t due = std::min<std::uint64_t>(start + limitMs, nextCheck);
        g_platform.WaitWake(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kReplyPollMs, due > now ? due - now : 0)));
    }
    return WAIT_ANSWERED;
}

WaitEnd IssueAndWait(bool (*deliver)(const void* context), const void* context, GoneCheck gone) {
    g_bWaitReply.store(1, std::memory_order_release);
    if (!deliver(context)) {
        // An answer may still have come (a send that timed out just after it was handled).
        if (g_bWaitReply.load(std::memory_order_acquire) == 0) return WAIT_ANSWERED;
        return gone() ? WAIT_GONE : WAIT_UNDELIVERED;
    }
    return WaitForClear(g_bWaitReply, kReplyLimitMs, gone);
}

// A result that ended the wait in progress would hand that request the slot's old code, and
// the request's own answer, arriving later, would end the next request's wait.
void SignResultArrived() { g_bSignPending.store(0, std::memory_order_release); }

bool TryEnterBusy() { return g_bBusy.exchange(1, std::memory_order_acq_rel) == 0; }

void LeaveBusy() { g_bBusy.store(0, std::memory_order_release); }

void CloseSession() {
    g_hExeWnd.store(nullptr, std::memory_order_release);
    g_nExePid.store(0, std::memory_order_release);
    g_bWaitExeHandle.store(0, std::memory_order_release);
    g_bWaitReply.store(0, std::memory_order_release);
    g_bInitialized.store(0, std::memory_order_release);
    // The companion takes any signing session with it: no result will come.
    g_bSignPending.store(0, std::memory_order_release);
    g_platform.Wake();
}

void ResetSessionState() {
    g_hDllWnd.store(nullptr);
    g_hExeWnd.store(nullptr);
    g_nExePid.store(0);
    g_nLeavingPid.store(0);
    g_uWrapperMsg.store(0);
    g_hMsgThread = nullptr;
    g_pfnSignResult.store(nullptr);
    StoreResultHandler(nullptr, nullptr);
    for (auto* flag : {&g_bStopLoop, &g_bSignPending, &g_bWaitExeHandle, &g_bWaitReply,
                       &g_bWndActive, &g_bBusy, &g_bInitialized})
        flag->store(0);
    g_nExeReturn.store(RC_NO_REPLY);
    std::lock_guard<std::mutex> lock(g_strExeReplyLock);
    g_strExeReply.clear();
}

VlqxResultHandler g_pfnResultHandler = nullptr;
void* g_pResultContext = nullptr;
std::recursive_mutex g_resultHandlerLock;

void StoreResultHandler(VlqxResultHandler handler, void* context) {
    std::lock_guard<std::recursive_mutex> lock(g_resultHandlerLock);
    g_pfnResultHandler = handler;
    g_pResultContext = context;
}

bool OnMessageThread() { return g_platform.IsCallingThread(g_hMsgThread); }

void ForgetSessionInForkedChild() {
    g_hMsgThread = nullptr;
    g_hDllWnd.store(nullptr);
    g_bWndActive.store(0);
    g_hExeWnd.store(nullptr);
    g_nExePid.store(0);
    g_nLeavingPid.store(0);
    for (auto* flag : {&g_bSignPending, &g_bWaitExeHandle, &g_bWaitReply, &g_bBusy, &g_bInitialized})
        flag->store(0);
    g_pfnSignResult.store(nullptr);
    // A handler call in progress on the parent's message thread left the lock held, and that
    // thread does not exist here.
    new (&g_resultHandlerLock) std::recursive_mutex();
    g_pfnResultHandler = nullptr;
    g_pResultContext = nullptr;
}
