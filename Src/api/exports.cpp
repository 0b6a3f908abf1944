// exports.cpp: the exported functions. Each makes its tests in a fixed order, holds the busy
// guard for its one request and waits, bounded, for the message thread to record the answer.
#include <cstring>

#include "api/open_session.h"
#include "launch/launch.h"
#include "messaging/protocol.h"
#include "session/session_state.h"
#include "session/trace.h"
#include "vlqx7310.h"

namespace {

constexpr std::size_t kReplyChars = 260;
constexpr std::uint32_t kAbort = CMD_ABORT;

bool SessionOpen() { return g_bInitialized.load(std::memory_order_acquire) != 0; }

void CloseForGoneCompanion() {
    TraceLine("Companion found gone; session closed.");
    CloseSession();
}

// A session whose companion has died without its closing notice could never be closed or
// reopened; the probe's finding closes it, but only when the companion's window is gone too: a
// probe that merely could not look (no snapshot, a refused open) leaves a live session open.
bool CompanionPresent() {
    if (IsWrapperRunning()) return true;
    if (SessionOpen() && CompanionWindowGone()) CloseForGoneCompanion();
    return false;
}

bool PostCommand(const void* context) {
    return g_platWindows.Post(g_hExeWnd.load(std::memory_order_acquire),
                           g_uWrapperMsg.load(std::memory_order_acquire),
                           *static_cast<const std::uint32_t*>(context), 0);
}

bool SendCopyData(const void* context) {
    PlatResult ignored = 0;
    return SendCopyDataFor(static_cast<const PlatCopyData*>(context), &ignored);
}

// After a wait that did not get its answer: a companion found gone closes the session.
void AfterFailedWait(WaitEnd end) {
    if (end == WAIT_GONE) {
        CloseForGoneCompanion();
    } else if (end != WAIT_CLOSED) {
        TraceLine("No answer from the companion.");
    }
}

// The code read after a wait: the request's own answer, else 23 (the closing notice, a
// companion gone or silent).
ResultCode ReturnAfter(WaitEnd end) {
    if (end == WAIT_ANSWERED) return g_nExeReturn.load(std::memory_order_acquire);
    AfterFailedWait(end);
    return RC_NO_REPLY;
}

ResultCode IssueCommand(std::uint32_t command) {
    return ReturnAfter(IssueAndWait(PostCommand, &command, CompanionGone, ANSWER_CODE));
}

// An earlier request's answer still to come would be taken for this one's: it comes first.
ResultCode AwaitOwedAnswers() {
    const WaitEnd end = WaitForOwedAnswers(CompanionGone);
    if (end == WAIT_ANSWERED) return RC_OK;
    AfterFailedWait(end);
    return end == WAIT_GONE ? RC_WRAPPER_STATE : RC_NO_REPLY;
}

// The common opening of the talking functions after Initial: session, busy guard, probe, and
// no earlier answer owed.
ResultCode EnterRequest() {
    if (OnMessageThread()) return RC_IN_CALLBACK;
    if (!SessionOpen()) return RC_NOT_INITIALIZED;
    if (!TryEnterBusy()) return RC_BUSY;
    ResultCode code = CompanionPresent() ? AwaitOwedAnswers() : RC_WRAPPER_STATE;
    if (code != RC_OK) LeaveBusy();
    return code;
}

VlqxChar* RequestText(std::uint32_t command) {
    VlqxString reply;
    const ResultCode code = RequestReply(command, &reply);
    if (code != RC_OK && code != RC_NO_REPLY) return nullptr;
    VlqxChar* text = new VlqxChar[kReplyChars]();
    reply.copy(text, kMaxPathChars);
    return text;
}

// Right after a load the message thread may not have made its window yet; a thread that is
// gone (or never ran, as in a forked child) will not make one.
bool WaitForWindow(std::uint32_t limitMs) {
    const std::uint64_t start = g_platThreads.TickMs();
    while (g_hDllWnd.load(std::memory_order_acquire) == nullptr ||
           g_bWndActive.load(std::memory_order_acquire) == 0) {
        if (g_hMsgThread == nullptr || g_platThreads.ThreadEnded(g_hMsgThread) ||
            g_platThreads.TickMs() - start >= limitMs)
            return g_hDllWnd.load(std::memory_order_acquire) != nullptr;
        g_platThreads.Sleep(5);
    }
    return true;
}

}  // namespace

// Bounded like every wait: a companion whose window thread hangs must not hold the busy guard.
bool SendCopyDataFor(const PlatCopyData* record, PlatResult* result) {
    return g_platWindows.SendTimeout(
        g_hExeWnd.load(std::memory_order_acquire), PLAT_WM_COPYDATA,
        reinterpret_cast<PlatWParam>(g_hDllWnd.load(std::memory_order_acquire)),
        reinterpret_cast<PlatLParam>(record), kReplyLimitMs, result);
}

extern "C" {

bool VLQX7310_Ready() {
    return g_bWndActive.load(std::memory_order_acquire) != 0 &&
           g_hDllWnd.load(std::memory_order_acquire) != nullptr;
}

ResultCode VLQX7310_Initial(std::int32_t, std::int32_t, std::int32_t type, const VlqxChar* logoPath,
                            SignResultCallback callback) {
    g_pfnSignResult.store(callback, std::memory_order_release);
    StoreResultHandler(nullptr, nullptr);
    return OpenSession(type, logoPath, OpenWay{VLQX_WRAPPER_FILE, 0, nullptr, nullptr});
}

}  // extern "C"

ResultCode OpenSession(std::int32_t type, const VlqxChar* logoPath, const OpenWay& way) {
    if (OnMessageThread()) return RC_IN_CALLBACK;
    // A session whose companion died (killed, say) is closed by the first call that finds it
    // gone, this one too; otherwise it could never be reopened.
    if (SessionOpen()) {
        if (!TryEnterBusy()) return RC_ALREADY_INITIALIZED;
        const bool gone = !IsWrapperRunning() && CompanionWindowGone();
        if (gone) CloseForGoneCompanion();
        LeaveBusy();
        if (!gone) return RC_ALREADY_INITIALIZED;
    }
    if (!WaitForWindow(way.windowWaitMs)) return RC_BUSY;
    if (!TryEnterBusy()) return RC_BUSY;
    // Another thread's opening may have finished between the first test and the guard.
    if (SessionOpen()) {
        LeaveBusy();
        return RC_ALREADY_INITIALIZED;
    }
    if (way.proceed != nullptr) way.proceed(way.arg);
    // A companion that agreed to close at UnInitial ends a moment after its answer; opened at
    // once, the probe would still find it (21). Its id stays known: its closing notice may
    // still be on its way when the next start begins.
    WaitForCompanionEnd(g_nLeavingPid.load(std::memory_order_acquire), kLeaveLimitMs);
    if (IsWrapperRunning()) {
        LeaveBusy();
        return RC_WRAPPER_STATE;
    }
    const ResultCode code = LaunchWrapper(type, logoPath, way.companionFile);
    if (code == RC_OK || code == RC_ALREADY_INITIALIZED)
        g_bInitialized.store(1, std::memory_order_release);
    LeaveBusy();
    return code;
}

ResultCode RequestReply(std::uint32_t command, VlqxString* reply) {
    reply->clear();
    const ResultCode refused = EnterRequest();
    if (refused != RC_OK) return refused;
    {
        std::lock_guard<std::mutex> lock(g_strExeReplyLock);
        g_strExeReply.clear();
    }
    const WaitEnd end = IssueAndWait(PostCommand, &command, CompanionGone, ANSWER_TEXT);
    ResultCode code = RC_OK;
    if (end == WAIT_ANSWERED) {
        std::lock_guard<std::mutex> lock(g_strExeReplyLock);
        *reply = g_strExeReply.substr(0, kMaxPathChars);
    } else {
        AfterFailedWait(end);
        code = RC_NO_REPLY;
    }
    LeaveBusy();
    return code;
}

ResultCode StartSignRequest(bool (*deliver)(const void* context), const void* context) {
    if (OnMessageThread()) return RC_IN_CALLBACK;
    if (!SessionOpen()) return RC_NOT_INITIALIZED;
    if (!TryEnterBusy()) return RC_BUSY;
    // The probe comes first: a companion that died with a signing pending never sends its
    // result, and the pending mark would refuse every later signing.
    if (!CompanionPresent()) {
        LeaveBusy();
        return RC_WRAPPER_STATE;
    }
    if (g_bSignPending.load(std::memory_order_acquire) != 0) {
        LeaveBusy();
        return RC_BUSY;
    }
    const ResultCode owed = AwaitOwedAnswers();
    if (owed != RC_OK) {
        LeaveBusy();
        return owed;
    }
    // Marked before the send: a result that arrives before the code is read clears the mark,
    // and a later set must not bring it back.
    g_bSignPending.store(1, std::memory_order_release);
    const WaitEnd end = IssueAndWait(deliver, context, CompanionGone, ANSWER_START);
    ResultCode code = ReturnAfter(end);
    // A companion that closed right after its answer takes the signing with it: no result will
    // come, so success would be a false report.
    if (end == WAIT_ANSWERED && !SessionOpen()) code = RC_NO_REPLY;
    if (code != RC_OK) g_bSignPending.store(0, std::memory_order_release);
    LeaveBusy();
    return code;
}

extern "C" {

VlqxChar* VLQX7310_GetSerial() { return RequestText(CMD_GET_SERIAL); }

VlqxChar* VLQX7310_GetVersion() { return RequestText(CMD_GET_VERSION); }

ResultCode VLQX7310_StartSign(SignParamBlock params) {
    PlatCopyData record{CD_START_SIGN, sizeof params, &params};
    return StartSignRequest(SendCopyData, &record);
}

ResultCode VLQX7310_SetLogoImage(const VlqxChar* logoPath) {
    const ResultCode refused = EnterRequest();
    if (refused != RC_OK) return refused;
    LogoPathBlock block = MakeLogoPathBlock(logoPath);
    PlatCopyData record{CD_LOGO_IMAGE, sizeof block, &block};
    const ResultCode code =
        ReturnAfter(IssueAndWait(SendCopyData, &record, CompanionGone, ANSWER_CODE));
    LeaveBusy();
    return code;
}

ResultCode VLQX7310_Abort() {
    const ResultCode refused = EnterRequest();
    if (refused != RC_OK) return refused;
    // The closing notice ends an abort with the code the slot holds.
    const WaitEnd end = IssueAndWait(PostCommand, &kAbort, CompanionGone, ANSWER_CODE);
    const ResultCode code = end == WAIT_CLOSED ? g_nExeReturn.load(std::memory_order_acquire)
                                               : ReturnAfter(end);
    LeaveBusy();
    return code;
}

ResultCode VLQX7310_UnInitial() {
    const ResultCode refused = EnterRequest();
    if (refused != RC_OK) return refused;
    g_nExeReturn.store(RC_NO_REPLY, std::memory_order_release);
    g_pfnSignResult.store(nullptr, std::memory_order_release);
    StoreResultHandler(nullptr, nullptr);
    // The sender of its window notice, where the platform told it: asking the window would
    // cost a round trip to the companion on some systems.
    std::uint32_t companion = g_nExePid.load(std::memory_order_acquire);
    if (companion == 0)
        companion = g_platWindows.WindowProcessId(g_hExeWnd.load(std::memory_order_acquire));
    const ResultCode code = IssueCommand(CMD_UNINITIAL);
    g_bInitialized.store(0, std::memory_order_release);
    // It closes right after its answer; the next open waits for that, briefly.
    if (code == RC_OK) g_nLeavingPid.store(companion, std::memory_order_release);
    LeaveBusy();
    return code;
}

void VLQX7310_FreeText(VlqxChar* text) { delete[] text; }

}  // extern "C"
