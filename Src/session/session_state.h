// session_state.h: the process-wide session record shared by host threads and the message thread.
// Flags are single bytes; the message thread stores a value before it clears the flag that
// guards it (release), waiters test the flag with acquire and re-read it at every test.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "vlqx7310.h"

extern std::atomic<PlatWnd> g_hDllWnd;
extern std::atomic<PlatWnd> g_hExeWnd;
/// The process that announced g_hExeWnd, where the platform tells senders; 0 otherwise.
extern std::atomic<std::uint32_t> g_nExePid;
/// The companion that answered UnInitial with 0 and is on its way out; 0 when none.
extern std::atomic<std::uint32_t> g_nLeavingPid;
extern std::atomic<std::uint32_t> g_uWrapperMsg;
extern PlatThread g_hMsgThread;
extern std::atomic<SignResultCallback> g_pfnSignResult;
extern std::atomic<std::uint8_t> g_bStopLoop;
extern std::atomic<std::uint8_t> g_bSignPending;
extern std::atomic<std::uint8_t> g_bWaitExeHandle;
extern std::atomic<std::uint8_t> g_bWaitReply;
extern std::atomic<std::uint8_t> g_bWndActive;
extern std::atomic<std::uint8_t> g_bBusy;
extern std::atomic<std::uint8_t> g_bInitialized;
extern std::atomic<std::int32_t> g_nExeReturn;
/// The last reply text. A late reply may arrive while a host thread copies it, so every
/// access holds g_strExeReplyLock.
extern VlqxString g_strExeReply;
extern std::mutex g_strExeReplyLock;

/// Longest pause between two tests of a waiting flag: the message thread wakes a waiter as
/// soon as it clears the flag, so this bounds only what a lost wake-up can cost.
constexpr std::uint32_t kReplyPollMs = 50;
/// How long a request waits for the companion's answer before it gives up.
constexpr std::uint32_t kReplyLimitMs = 30000;
/// How long each wait of the companion's start may take.
constexpr std::uint32_t kStartLimitMs = 60000;
/// How often a wait checks that the companion is still there.
constexpr std::uint32_t kGoneCheckMs = 500;
/// How long the next open gives a companion that agreed to close to leave.
constexpr std::uint32_t kLeaveLimitMs = 500;

/// How a wait for the companion ended.
enum WaitEnd : std::uint8_t {
    WAIT_ANSWERED,     ///< the message thread cleared the flag
    WAIT_CLOSED,       ///< the session closed (closing notice) before the request's own answer
    WAIT_GONE,         ///< the companion's window or process is gone
    WAIT_TIMED_OUT,    ///< no answer within the limit
    WAIT_UNDELIVERED,  ///< the request could not be handed over, the companion still there
};

/// Tells whether the companion has gone away; the launch code provides it.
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

/// Sets g_bWaitReply for a request that waits for its answer.
void BeginWait();

/// A start waits for its companion's code (g_bWaitReply set): a new companion owes nothing.
void ExpectStartCode();

/// Waits, as WaitForClear, until no answer is owed any more; answered at once when none is.
WaitEnd WaitForOwedAnswers(GoneCheck gone);

/// What the message thread does with an answer that has come.
enum AnswerFate : std::uint8_t {
    FATE_FOR_WAIT,    ///< stored: it ends the waiting request
    FATE_UNASKED,     ///< stored: no request waits for one of its kind
    FATE_LATE,        ///< dropped: an earlier request's, owed
    FATE_LATE_START,  ///< dropped: an owed start's code; if 0, that signing must be called off
};

/// Message thread: takes an answer (a text, or a code). A late one is dropped; otherwise
/// store(value) runs, and a waiting request's wait ends after it.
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

/// The one way a session closes (the companion's closing notice, a companion found gone, a
/// failed start): no window, no wait left, no session, no signing pending. Callers write their
/// own trace line.
void CloseSession();

/// Resets every field to its start value (for a fresh load in the same process).
void ResetSessionState();

/// The C result handler and its context, the alternative to g_pfnSignResult. Stored, read and
/// called under g_resultHandlerLock, so that a host that replaced or removed its handler knows
/// it no longer runs; recursive, since the handler runs on the thread that holds it.
extern VlqxResultHandler g_pfnResultHandler;
extern void* g_pResultContext;
extern std::recursive_mutex g_resultHandlerLock;

/// Stores the C handler and its context as one pair; waits for a handler call in progress.
void StoreResultHandler(VlqxResultHandler handler, void* context);

/// True on the library's message thread (inside a result handler, the C++ callback, or a trace
/// line it writes): a call that waits for the companion's answer there would wait for itself.
bool OnMessageThread();

/// For a child made by fork(): it has none of the parent's threads or windows, so it has no
/// window and no session of its own, and must neither talk to the parent's companion nor close
/// the parent's window when it unloads. Stores values only, as a fork handler may.
void ForgetSessionInForkedChild();
