// session_state.h: the process-wide session record shared by host threads and the message thread.
// Code outside Src/session/ reads it through the named reads below and stores to it only
// through the functions below them; its fields are in session_record.h.
// Flags are single bytes; the message thread stores a value before it clears the flag that
// guards it (release), waiters test the flag with acquire and re-read it at every test.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "vlqx7310.h"

/// What the modules above the session ask of the record (its fields: session_record.h).
/// The library's own message window; null until the message thread has made it.
PlatWnd LibraryWindow();
/// True once the message window takes messages (its registered message is known).
bool LibraryWindowActive();
/// The companion's announced window; null while none is known.
PlatWnd CompanionWindow();
/// The process that announced CompanionWindow, where the platform tells senders; 0 otherwise.
std::uint32_t CompanionProcessId();
/// The registered message the companion and the library exchange their notices by.
std::uint32_t CompanionMessage();
/// Posts a command to the companion's window by that message; false when it could not.
bool PostCompanionCommand(std::uint32_t command);
/// The process the last start began, as ShellStartHidden gave it; null when the system did not
/// tell. Host side only, under the busy guard.
void* StartedCompanion();
/// The message thread's handle; null when none was made or after the unload.
PlatThread MessageThread();
/// True when there is no message thread or it no longer runs.
bool MessageThreadGone();
/// True while the message loop is asked to stop.
bool MessageLoopStopping();
/// True between an open that succeeded and the session's close.
bool SessionOpen();
/// True while a signing has been started and its result has not come.
bool SigningPending();
/// The host's C++ result callback; null when none is set.
SignResultCallback SignCallback();

/// Longest pause between two tests of a waiting flag: the message thread wakes a waiter as
/// soon as it clears the flag, so this bounds only what a lost wake-up can cost.
constexpr std::uint32_t kReplyPollMs = 50;
/// How long a request waits for the companion's answer before it gives up.
constexpr std::uint32_t kReplyLimitMs = 30000;
/// How long each wait of the companion's start may take.
constexpr std::uint32_t kStartLimitMs = 60000;
/// How often a wait checks that the companion is still there.
constexpr std::uint32_t kGoneCheckMs = 500;
/// How long the next open gives a companion on its way out to leave before it ends it.
constexpr std::uint32_t kLeaveLimitMs = 2000;
/// How long a companion the library ended may take to be gone.
constexpr std::uint32_t kEndLimitMs = 5000;

/// How a wait for the companion ended.
enum WaitEnd : std::uint8_t {
    WAIT_ANSWERED,     ///< the message thread cleared the flag
    WAIT_CLOSED,       ///< the session closed (closing notice) before the request's own answer
    WAIT_GONE,         ///< the companion's window or process is gone
    WAIT_TIMED_OUT,    ///< no answer within the limit
    WAIT_UNDELIVERED,  ///< the request could not be handed over, the companion still there
    WAIT_NO_WINDOW,    ///< the start's companion announced no window: none can speak to it
};

/// Tells whether the companion has gone away; the launch code's probe provides it.
typedef bool (*GoneCheck)();

/// Clears a waiting flag and wakes its waiter. Whatever the flag guards is stored before.
void ClearAndWake(std::atomic<std::uint8_t>& flag);

/// Waits until the message thread clears flag, gone() finds the companion gone (tested every
/// 500 ms) or limitMs have passed. Sleeps between tests until woken, at most 50 ms at a time.
WaitEnd WaitForClear(const std::atomic<std::uint8_t>& flag, std::uint32_t limitMs, GoneCheck gone);

/// What a request is answered by: a code (NTF_EXE_RETURN) or a reply text; a start of signing
/// by a code, which, owed and then accepting, leaves a signing to call off.
enum AnswerKind : std::uint8_t { ANSWER_CODE, ANSWER_TEXT, ANSWER_START };

/// The request rendezvous: sets g_bWaitReply, delivers one request, then waits as WaitForClear
/// for at most 30 s. A delivery that fails ends it at once: gone when gone() says so, else
/// undelivered; closed when the session closed before the request's answer. A request that ends without its answer while the companion stays leaves that
/// answer owed (a send that failed only after its full time may still be handled): the
/// companion answers in order, one answer a request, so the next answer is the owed one and is
/// dropped.
WaitEnd IssueAndWait(bool (*deliver)(const void* context), const void* context, GoneCheck gone,
                     AnswerKind kind);

/// Sets g_bWaitReply for a request that waits for an answer of that kind.
void BeginWait(AnswerKind kind = ANSWER_CODE);

/// A start waits for its companion's code (g_bWaitReply set): a new companion owes nothing.
void ExpectStartCode();

/// How long a companion that has taken the messages sent before may take to answer them.
constexpr std::uint32_t kOwedGraceMs = 1000;

/// Waits, as WaitForClear, until no answer is owed any more; answered at once when none is.
/// When a send given up before the companion took it is owed, a message sent now (WM_NULL,
/// bounded as a request) tells first whether the companion takes messages: not taken, the wait
/// ends (timed out, or gone); taken, its answer is waited for 1 s more and then written off.
WaitEnd WaitForOwedAnswers(GoneCheck gone);

/// What the message thread does with an answer that has come.
enum AnswerFate : std::uint8_t {
    FATE_FOR_WAIT,    ///< stored: it ends the waiting request
    FATE_UNASKED,     ///< dropped: no request waits and none is owed an answer
    FATE_WRONG_KIND,  ///< dropped: the waiting request is answered by the other kind
    FATE_LATE,        ///< dropped: an earlier request's, owed
    FATE_LATE_START,  ///< dropped: an owed start's code; if 0, that signing must be called off
};

/// Message thread: takes an answer (a text, or a code). Only one of the kind the waiting
/// request expects is stored (store(value)) and ends its wait; every other is dropped. So a
/// companion that answers twice shifts nothing when its second answer comes before the next
/// request, or is of the other kind than that request's. The protocol has no request ids: a
/// second answer of the same kind that comes after the next request was delivered is taken
/// for that request's, and later answers may stay one behind until one comes while no request
/// waits, or to a request of the other kind, and is dropped.
AnswerFate TakeAnswer(bool text, void (*store)(const void* value), const void* value);

/// Message thread: a signing that was called off will send a result; it is dropped. The abort
/// itself owes a code.
void OweCalledOffSigning();
/// Message thread: true (once each) for a result of a called-off signing.
bool TakeCalledOffResult();

/// A sign result has arrived: no signing is pending any more. It ends no wait: every request,
/// StartSign too, waits for its own answer, which the companion always sends.
void SignResultArrived();

/// The busy guard: one indivisible test-and-set. True when the caller now holds it.
bool TryEnterBusy();
void LeaveBusy();

/// Holds the busy guard from a successful Enter() to the end of its scope.
class BusyScope {
  public:
    BusyScope() = default;
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    ~BusyScope() { Leave(); }
    bool Enter() {
        if (!held_) held_ = TryEnterBusy();
        return held_;
    }
    void Leave() {
        if (held_) LeaveBusy();
        held_ = false;
    }

  private:
    bool held_ = false;
};

/// Why a session closes.
enum CloseCause : std::uint8_t {
    /// The companion ended (its closing notice, found gone by a call or during its start):
    /// no window, no wait left, no session, no signing pending.
    CLOSE_COMPANION_ENDED,
    /// The host ended it (UnInitial): no session. What the companion left (its window, an
    /// answer owed, a signing pending) stays for its closing notice; the next start clears the
    /// window and the answers owed.
    CLOSE_HOST_ENDED,
};

/// The one way a session closes. With CLOSE_HOST_ENDED, a nonzero leavingPid is the companion
/// that agreed to close: kept as the leaving companion until another agrees. Callers write
/// their own trace line.
void CloseSession(CloseCause cause = CLOSE_COMPANION_ENDED, std::uint32_t leavingPid = 0);

/// The last companion that agreed to close at UnInitial; 0 when none has.
std::uint32_t LeavingCompanion();

/// How the companion of the last session is on its way out: the next open ends it if it stays.
enum Leaving : std::uint8_t {
    LEAVING_NONE,    ///< not known to be leaving (a refused start's companion may run on)
    LEAVING_ASKED,   ///< it agreed to close (UnInitial's 0)
    LEAVING_TO_ASK,  ///< its closing notice came, maybe another process's: it is asked first
};
/// The session's companion is leaving so (with the window it has now).
void NoteLeaving(Leaving how);
/// Takes (and forgets) how the last session's companion is leaving, with the window it had.
Leaving TakeLeaving(PlatWnd* wnd);
/// Keeps the process a start began (null: not told), releasing the one before.
void NoteStartedCompanion(void* process);

/// Message thread: the closing notice closes the session, unless it comes from the leaving
/// companion while another is starting or open (known only where the platform tells senders).
void OnClosingNotice();

/// Resets every field to its start value (for a fresh load in the same process). The result
/// handler is the result code's own.
void ResetSessionState();

/// What a request returns when its wait has ended: the rule every request follows.
/// A request returns its own answer: the code the companion sent (RC_OK for a text request).
/// A wait that ends without it returns RC_NO_REPLY (23), whether closed, gone, silent or
/// undelivered; two kinds differ, each where its own answer says nothing:
/// - an abort ended by the closing notice returns the code the slot holds (the last code since
///   the start, 23 when none), since the signing it called off has gone with the companion;
/// - a start of signing answered by a companion that closed right after returns 23, since the
///   signing went with it and no result will come.
enum RequestKind : std::uint8_t { REQUEST_CODE, REQUEST_TEXT, REQUEST_ABORT, REQUEST_START_SIGN };
ResultCode CodeAfterWait(WaitEnd end, RequestKind kind);

// The host side's stores.

/// The C++ callback of VLQX7310_Initial; null removes it.
void StoreSignCallback(SignResultCallback callback);
/// A start has succeeded: the session is open.
void MarkSessionOpen();
/// A start of signing is on its way (marked before the send); cleared when it failed.
void MarkSignPending();
void ClearSignPending();
/// Empties the reply text before a text request.
void ClearReplyText();
/// The reply text, at most maxChars of it.
VlqxString ReplyText(std::size_t maxChars);

/// A start of a companion begins: no companion known, no code, a window notice awaited and then
/// a start code (g_bWaitReply set).
void BeginStart();
/// Waits for the start's window notice, then for its start code, each at most limitMs; a
/// notice of no window ends it at once.
WaitEnd WaitForStart(std::uint32_t limitMs, GoneCheck gone);

/// How long the unload waits for a result's delivery in progress (the host's callback or
/// handler) before it goes on without it.
constexpr std::uint32_t kUnloadDeliveryLimitMs = 5000;

/// Message thread: a sign result's delivery (decoding, the host's callback) begins; false once
/// the unload has begun, when the result is dropped. EndResultDelivery when it is over.
bool BeginResultDelivery();
void EndResultDelivery();

/// The unload: no delivery may begin from here on; waits until none runs, the message thread
/// has ended or limitMs have passed. False when a delivery still runs.
bool AwaitResultDelivery(std::uint32_t limitMs);

/// The message thread's handle, from the load; null at the unload.
void NoteMessageThread(PlatThread thread);
/// Ends the message loop at its next turn and wakes it.
void StopMessageLoop();

// The message thread's events.

/// The library's window was made (null: it could not be), or is gone.
void NoteLibraryWindow(PlatWnd wnd);
/// The library's window may be used (true) or is closing (false).
void NoteWindowActive(bool active);
/// The registered message the companion's notices come by.
void NoteCompanionMessage(std::uint32_t message);
/// True while a start waits for the companion's window notice.
bool StartAwaitsWindow();
/// The started companion announced its window from process pid: it ends the start's first wait.
/// A null window ends it too, and the start then fails (WAIT_NO_WINDOW).
void TakeCompanionWindow(std::uint32_t pid, PlatWnd wnd);
/// A return code or a reply text has come; as TakeAnswer.
AnswerFate TakeReturnCode(std::int32_t code);
AnswerFate TakeReplyText(VlqxString text);

/// True on the library's message thread (inside a result handler, the C++ callback, or a trace
/// line it writes): a call that waits for the companion's answer there would wait for itself.
bool OnMessageThread();

/// For a child made by fork(): it has none of the parent's threads or windows, so it has no
/// window and no session of its own, and must neither talk to the parent's companion nor close
/// the parent's window when it unloads. Stores values only, as a fork handler may.
void ForgetSessionInForkedChild();
