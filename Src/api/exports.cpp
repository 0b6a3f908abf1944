// exports.cpp: the exported functions. Each makes its tests in a fixed order, holds the busy
// guard for its one request and waits, bounded, for the message thread to record the answer.
#include <cstring>

#include "api/open_session.h"
#include "launch/launch.h"
#include "result/result_handler.h"
#include "result/result_queue.h"
#include "session/guard.h"
#include "session/session_state.h"
#include "session/trace.h"
#include "vlqx7310.h"
#include "wire/protocol.h"

namespace {

constexpr std::size_t kReplyChars = 260;

void CloseForGoneCompanion() {
    TraceLine("Companion found gone; session closed.");
    CloseSession();
}

// A session whose companion has died without its closing notice could never be closed or
// reopened; the probe's finding closes it, but only when it is certain: a probe that merely
// could not look (no snapshot, a refused open) leaves a live session open.
bool ProbeBeforeRequest() {
    const Presence presence = ProbeCompanion(PROBE_CALL);
    if (presence == PRESENT_RUNNING) return true;
    if (presence == PRESENT_GONE && SessionOpen()) CloseForGoneCompanion();
    return false;
}

// Under Wine a companion killed a moment ago still runs for the probe until the Wine server
// has seen it go; its window cannot take a message, and the server knows by the time it says so.
// True when the window took one, or is there and busy past the limit.
bool CompanionTakesMessages() {
    constexpr std::uint32_t kTakeLimitMs = 1000;
    const std::uint64_t start = g_platThreads.TickMs();
    PlatResult ignored = 0;
    return g_platWindows.SendTimeout(CompanionWindow(), PLAT_WM_NULL, 0, 0, kTakeLimitMs,
                                     &ignored) ||
           g_platThreads.TickMs() - start >= kTakeLimitMs;
}

// The probe once more, given a moment for what it looks at to catch up: true while running.
bool ProbeAfterSilence() {
    constexpr std::uint32_t kCatchUpMs = 1000;
    const std::uint64_t start = g_platThreads.TickMs();
    while (ProbeBeforeRequest()) {
        if (g_platThreads.TickMs() - start >= kCatchUpMs) return true;
        g_platThreads.Sleep(10);
    }
    return false;
}

bool PostCommand(const void* context) {
    return PostCompanionCommand(*static_cast<const std::uint32_t*>(context));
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

// The code of a request whose wait has ended, by the rule every request follows.
ResultCode ReturnAfter(WaitEnd end, RequestKind kind) {
    if (end != WAIT_ANSWERED) AfterFailedWait(end);
    return CodeAfterWait(end, kind);
}

ResultCode IssueCommand(std::uint32_t command, RequestKind kind) {
    return ReturnAfter(IssueAndWait(PostCommand, &command, WaitFindsCompanionGone, ANSWER_CODE),
                       kind);
}

// An earlier request's answer still to come would be taken for this one's: it comes first.
ResultCode AwaitOwedAnswers() {
    const WaitEnd end = WaitForOwedAnswers(WaitFindsCompanionGone);
    if (end == WAIT_ANSWERED) return RC_OK;
    AfterFailedWait(end);
    return end == WAIT_GONE ? RC_WRAPPER_STATE : RC_NO_REPLY;
}

// The common opening of the talking functions after Initial: session, busy guard (held in busy
// on RC_OK), probe, and no earlier answer owed.
ResultCode EnterRequest(BusyScope& busy) {
    if (OnMessageThread()) return RC_IN_CALLBACK;
    if (!SessionOpen()) return RC_NOT_INITIALIZED;
    if (!busy.Enter()) return RC_BUSY;
    const ResultCode code = ProbeBeforeRequest() ? AwaitOwedAnswers() : RC_WRAPPER_STATE;
    if (code != RC_OK) busy.Leave();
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
    while (LibraryWindow() == nullptr || !LibraryWindowActive()) {
        if (MessageThreadGone() || g_platThreads.TickMs() - start >= limitMs)
            return LibraryWindow() != nullptr;
        g_platThreads.Sleep(5);
    }
    return true;
}

ResultCode SetLogoImage(const VlqxChar* logoPath);
ResultCode Abort();
ResultCode UnInitial();

}  // namespace

// Bounded like every wait: a companion whose window thread hangs must not hold the busy guard.
bool SendCopyDataFor(const PlatCopyData* record, PlatResult* result) {
    return g_platWindows.SendTimeout(CompanionWindow(), PLAT_WM_COPYDATA,
                                     reinterpret_cast<PlatWParam>(LibraryWindow()),
                                     reinterpret_cast<PlatLParam>(record), kReplyLimitMs, result);
}

extern "C" {

bool VLQX7310_Ready() { return LibraryWindowActive() && LibraryWindow() != nullptr; }

ResultCode VLQX7310_Initial(std::int32_t, std::int32_t, std::int32_t type, const VlqxChar* logoPath,
                            SignResultCallback callback) {
    return Guarded("VLQX7310_Initial", RC_BAD_ARGUMENT, RC_NO_MEMORY, [&] {
        StoreSignCallback(callback);
        StoreResultHandler(nullptr, nullptr);
        return OpenSession(type, logoPath, OpenWay{VLQX_COMPANION_FILE, 0, nullptr, nullptr});
    });
}

}  // extern "C"

ResultCode OpenSession(std::int32_t type, const VlqxChar* logoPath, const OpenWay& way) {
    if (OnMessageThread()) return RC_IN_CALLBACK;
    // A session whose companion died (killed, say) is closed by the first call that finds it
    // gone, this one too; otherwise it could never be reopened.
    if (SessionOpen()) {
        BusyScope busy;
        if (!busy.Enter()) return RC_ALREADY_INITIALIZED;
        const bool gone = ProbeCompanion(PROBE_CALL) == PRESENT_GONE;
        if (gone) CloseForGoneCompanion();
        busy.Leave();
        if (!gone) return RC_ALREADY_INITIALIZED;
    }
    if (!WaitForWindow(way.windowWaitMs)) return RC_BUSY;
    BusyScope busy;
    if (!busy.Enter()) return RC_BUSY;
    // Another thread's opening may have finished between the first test and the guard.
    if (SessionOpen()) return RC_ALREADY_INITIALIZED;
    if (way.proceed != nullptr) way.proceed(way.arg);
    // A companion on its way out still runs a moment after its answer or its closing notice;
    // the probe would find it (21). One that stays is ended.
    SeeLeavingCompanionOut();
    if (IsWrapperRunning()) return RC_WRAPPER_STATE;
    const ResultCode code = LaunchWrapper(type, logoPath, way.companionFile);
    if (code == RC_OK || code == RC_ALREADY_INITIALIZED) MarkSessionOpen();
    return code;
}

ResultCode RequestReply(std::uint32_t command, VlqxString* reply) {
    reply->clear();
    BusyScope busy;
    const ResultCode refused = EnterRequest(busy);
    if (refused != RC_OK) return refused;
    ClearReplyText();
    const WaitEnd end = IssueAndWait(PostCommand, &command, WaitFindsCompanionGone, ANSWER_TEXT);
    if (end == WAIT_ANSWERED) *reply = ReplyText(kMaxPathChars);
    return ReturnAfter(end, REQUEST_TEXT);
}

ResultCode StartSignRequest(bool (*deliver)(const void* context), const void* context) {
    if (OnMessageThread()) return RC_IN_CALLBACK;
    if (!SessionOpen()) return RC_NOT_INITIALIZED;
    BusyScope busy;
    if (!busy.Enter()) return RC_BUSY;
    // The probe comes first: a companion that died with a signing pending never sends its
    // result, and the pending mark would refuse every later signing.
    if (!ProbeBeforeRequest()) return RC_WRAPPER_STATE;
    if (SigningPending())
        return CompanionTakesMessages() || ProbeAfterSilence() ? RC_BUSY : RC_WRAPPER_STATE;
    // One result more would not fit: refused rather than dropped when it comes.
    if (ResultQueueFull()) return RC_BUSY;
    const ResultCode owed = AwaitOwedAnswers();
    if (owed != RC_OK) return owed;
    // Marked before the send: a result that arrives before the code is read clears the mark,
    // and a later set must not bring it back.
    MarkSignPending();
    const ResultCode code = ReturnAfter(
        IssueAndWait(deliver, context, WaitFindsCompanionGone, ANSWER_START), REQUEST_START_SIGN);
    if (code != RC_OK) ClearSignPending();
    return code;
}

extern "C" {

VlqxChar* VLQX7310_GetSerial() {
    return Guarded<VlqxChar*>("VLQX7310_GetSerial", nullptr, nullptr,
                              [] { return RequestText(CMD_GET_SERIAL); });
}

VlqxChar* VLQX7310_GetVersion() {
    return Guarded<VlqxChar*>("VLQX7310_GetVersion", nullptr, nullptr,
                              [] { return RequestText(CMD_GET_VERSION); });
}

ResultCode VLQX7310_StartSign(SignParamBlock params) {
    return Guarded("VLQX7310_StartSign", RC_BAD_ARGUMENT, RC_NO_MEMORY, [&] {
        PlatCopyData record{CD_START_SIGN, sizeof params, &params};
        return StartSignRequest(SendCopyData, &record);
    });
}

ResultCode VLQX7310_SetLogoImage(const VlqxChar* logoPath) {
    return Guarded("VLQX7310_SetLogoImage", RC_BAD_ARGUMENT, RC_NO_MEMORY,
                   [&] { return SetLogoImage(logoPath); });
}

ResultCode VLQX7310_Abort() {
    return Guarded("VLQX7310_Abort", RC_BAD_ARGUMENT, RC_NO_MEMORY, [] { return Abort(); });
}

ResultCode VLQX7310_UnInitial() {
    return Guarded("VLQX7310_UnInitial", RC_BAD_ARGUMENT, RC_NO_MEMORY, [] { return UnInitial(); });
}

void VLQX7310_FreeText(VlqxChar* text) { delete[] text; }

}  // extern "C"

namespace {

ResultCode SetLogoImage(const VlqxChar* logoPath) {
    BusyScope busy;
    const ResultCode refused = EnterRequest(busy);
    if (refused != RC_OK) return refused;
    LogoPathBlock block = MakeLogoPathBlock(logoPath);
    PlatCopyData record{CD_LOGO_IMAGE, sizeof block, &block};
    return ReturnAfter(IssueAndWait(SendCopyData, &record, WaitFindsCompanionGone, ANSWER_CODE),
                       REQUEST_CODE);
}

ResultCode Abort() {
    BusyScope busy;
    const ResultCode refused = EnterRequest(busy);
    if (refused != RC_OK) return refused;
    return IssueCommand(CMD_ABORT, REQUEST_ABORT);
}

ResultCode UnInitial() {
    BusyScope busy;
    const ResultCode refused = EnterRequest(busy);
    if (refused != RC_OK) return refused;
    StoreSignCallback(nullptr);
    StoreResultHandler(nullptr, nullptr);
    // The sender of its window notice, where the platform told it: asking the window would
    // cost a round trip to the companion on some systems.
    std::uint32_t companion = CompanionProcessId();
    if (companion == 0) companion = g_platWindows.WindowProcessId(CompanionWindow());
    const ResultCode code = IssueCommand(CMD_UNINITIAL, REQUEST_CODE);
    // It closes right after its answer; the next open waits for that, briefly.
    CloseSession(CLOSE_HOST_ENDED, code == RC_OK ? companion : 0);
    return code;
}

}  // namespace
