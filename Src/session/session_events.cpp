// session_events.cpp: the stores to the session record that the host side and the message
// thread make as a session goes, and the rule for a request's code.
#include <utility>

#include "session/session_record.h"
#include "session/session_state.h"

std::uint32_t LeavingCompanion() { return g_nLeavingPid.load(std::memory_order_acquire); }

void OnClosingNotice() {
    const std::uint32_t leaving = LeavingCompanion();
    const bool fromLeft = leaving != 0 && g_platWindows.TellsMessageSender() &&
                          g_platWindows.MessageSenderProcessId() == leaving &&
                          g_nCompanionPid.load(std::memory_order_acquire) != leaving;
    if (fromLeft) return;
    // Where senders cannot be told, another process may have sent it while the companion runs
    // on: the next open must not find that one in its way.
    NoteLeaving(LEAVING_TO_ASK);
    CloseSession();
}

ResultCode CodeAfterWait(WaitEnd end, RequestKind kind) {
    const ResultCode slot = g_nExeReturn.load(std::memory_order_acquire);
    if (end == WAIT_ANSWERED) {
        if (kind == REQUEST_TEXT) return RC_OK;
        if (kind == REQUEST_START_SIGN && g_bInitialized.load(std::memory_order_acquire) == 0)
            return RC_NO_REPLY;
        return slot;
    }
    if (end == WAIT_CLOSED && kind == REQUEST_ABORT) return slot;
    return RC_NO_REPLY;
}

void StoreSignCallback(SignResultCallback callback) {
    g_pfnSignResult.store(callback, std::memory_order_release);
}

void MarkSessionOpen() { g_bInitialized.store(1, std::memory_order_release); }

void MarkSignPending() { g_bSignPending.store(1, std::memory_order_release); }

void ClearSignPending() { g_bSignPending.store(0, std::memory_order_release); }

void ClearReplyText() {
    std::lock_guard<std::mutex> lock(g_companionReplyLock);
    g_strExeReply.clear();
}

VlqxString ReplyText(std::size_t maxChars) {
    std::lock_guard<std::mutex> lock(g_companionReplyLock);
    return g_strExeReply.substr(0, maxChars);
}

void BeginStart() {
    // A companion that ended without its closing notice leaves its window behind: the gone check
    // must not take the new companion's slow start for that window's absence.
    g_hExeWnd.store(nullptr, std::memory_order_release);
    g_nCompanionPid.store(0, std::memory_order_release);
    g_nExeReturn.store(RC_NO_REPLY, std::memory_order_release);
    g_bNoWindow.store(0, std::memory_order_release);
    ExpectStartCode();
    g_bWaitExeHandle.store(1, std::memory_order_release);
}

WaitEnd WaitForStart(std::uint32_t limitMs, GoneCheck gone) {
    const WaitEnd end = WaitForClear(g_bWaitExeHandle, limitMs, gone);
    if (end != WAIT_ANSWERED) return end;
    // Its start code would open a session whose requests have nowhere to go.
    if (g_bNoWindow.load(std::memory_order_acquire) != 0) return WAIT_NO_WINDOW;
    return WaitForClear(g_bWaitReply, limitMs, gone);
}

void NoteMessageThread(PlatThread thread) { g_hMsgThread = thread; }

void StopMessageLoop() {
    g_bStopLoop.store(1, std::memory_order_release);
    if (g_hMsgThread != nullptr) g_platThreads.WakeThread(g_hMsgThread);
}

void NoteLibraryWindow(PlatWnd wnd) { g_hDllWnd.store(wnd, std::memory_order_release); }

void NoteWindowActive(bool active) {
    g_bWndActive.store(active ? 1 : 0, std::memory_order_release);
}

void NoteCompanionMessage(std::uint32_t message) {
    g_uWrapperMsg.store(message, std::memory_order_release);
}

bool StartAwaitsWindow() { return g_bWaitExeHandle.load(std::memory_order_acquire) != 0; }

void TakeCompanionWindow(std::uint32_t pid, PlatWnd wnd) {
    g_nCompanionPid.store(pid, std::memory_order_release);
    g_hExeWnd.store(wnd, std::memory_order_release);
    g_bNoWindow.store(wnd == nullptr ? 1 : 0, std::memory_order_release);
    ClearAndWake(g_bWaitExeHandle);
}

namespace {

void StoreCode(const void* value) {
    g_nExeReturn.store(*static_cast<const std::int32_t*>(value), std::memory_order_release);
}

void StoreReply(const void* value) {
    std::lock_guard<std::mutex> lock(g_companionReplyLock);
    g_strExeReply = std::move(*static_cast<VlqxString*>(const_cast<void*>(value)));
}

}  // namespace

AnswerFate TakeReturnCode(std::int32_t code) { return TakeAnswer(false, StoreCode, &code); }

AnswerFate TakeReplyText(VlqxString text) { return TakeAnswer(true, StoreReply, &text); }
