// session_reads.cpp: the session record's named reads, for the modules above the session.
#include "platform/platform.h"
#include "session/session_record.h"
#include "session/session_state.h"

PlatWnd LibraryWindow() { return g_hDllWnd.load(std::memory_order_acquire); }
bool LibraryWindowActive() { return g_bWndActive.load(std::memory_order_acquire) != 0; }
PlatWnd CompanionWindow() { return g_hExeWnd.load(std::memory_order_acquire); }
std::uint32_t CompanionProcessId() { return g_nCompanionPid.load(std::memory_order_acquire); }
std::uint32_t CompanionMessage() { return g_uWrapperMsg.load(std::memory_order_acquire); }
bool PostCompanionCommand(std::uint32_t command) {
    return g_platWindows.Post(CompanionWindow(), CompanionMessage(), command, 0);
}
void* StartedCompanion() { return g_pStartedCompanion; }
PlatThread MessageThread() { return g_hMsgThread; }
bool MessageThreadGone() {
    return g_hMsgThread == nullptr || g_platThreads.ThreadEnded(g_hMsgThread);
}
bool MessageLoopStopping() { return g_bStopLoop.load(std::memory_order_acquire) != 0; }
bool SessionOpen() { return g_bInitialized.load(std::memory_order_acquire) != 0; }
bool SigningPending() { return g_bSignPending.load(std::memory_order_acquire) != 0; }
SignResultCallback SignCallback() { return g_pfnSignResult.load(std::memory_order_acquire); }
