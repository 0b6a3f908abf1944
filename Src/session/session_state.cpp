// session_state.cpp: the session record, the busy guard and the bounded request rendezvous.
#include "session/session_state.h"

#include "launch/launch.h"

std::atomic<PlatWnd> g_hDllWnd{nullptr};
std::atomic<PlatWnd> g_hExeWnd{nullptr};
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

bool CompanionGone() {
    PlatWnd exe = g_hExeWnd.load(std::memory_order_acquire);
    if (exe != nullptr && !g_platform.IsWindow(exe)) return true;
    return !IsWrapperRunning();
}

WaitEnd WaitForClear(const std::atomic<std::uint8_t>& flag, std::uint32_t limitMs) {
    std::uint32_t waited = 0;
    std::uint32_t sinceCheck = 0;
    while (flag.load(std::memory_order_acquire) != 0) {
        if (waited >= limitMs) return WAIT_TIMED_OUT;
        if (sinceCheck >= kGoneCheckMs) {
            sinceCheck = 0;
            // The flag may have been cleared by the closing notice just before the window went.
            if (CompanionGone() && flag.load(std::memory_order_acquire) != 0) return WAIT_GONE;
        }
        g_platform.Sleep(kReplyPollMs);
        waited += kReplyPollMs;
        sinceCheck += kReplyPollMs;
    }
    return WAIT_ANSWERED;
}

WaitEnd IssueAndWait(void (*deliver)(const void* context), const void* context) {
    g_bWaitReply.store(1, std::memory_order_release);
    deliver(context);
    return WaitForClear(g_bWaitReply, kReplyLimitMs);
}

bool TryEnterBusy() { return g_bBusy.exchange(1, std::memory_order_acq_rel) == 0; }

void LeaveBusy() { g_bBusy.store(0, std::memory_order_release); }

void CloseSessionForGoneCompanion() {
    g_hExeWnd.store(nullptr, std::memory_order_release);
    g_bWaitExeHandle.store(0, std::memory_order_release);
    g_bWaitReply.store(0, std::memory_order_release);
    g_bInitialized.store(0, std::memory_order_release);
    g_bSignPending.store(0, std::memory_order_release);
}

void ResetSessionState() {
    g_hDllWnd.store(nullptr);
    g_hExeWnd.store(nullptr);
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
