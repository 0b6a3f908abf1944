// session_record.h: the session record's fields. The files of Src/session/ read and store
// them; tests, the benchmark and the fuzz targets reach them here, their one doorway. Every
// other module asks session_state.h's named reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "session/session_state.h"
#include "vlqx7310.h"

extern std::atomic<PlatWnd> g_hDllWnd;
extern std::atomic<PlatWnd> g_hExeWnd;
/// The process that announced g_hExeWnd, where the platform tells senders; 0 otherwise.
extern std::atomic<std::uint32_t> g_nCompanionPid;
/// The companion that answered UnInitial with 0 and is on its way out; 0 when none.
extern std::atomic<std::uint32_t> g_nLeavingPid;
/// The process the last start began, as ShellStartHidden gave it; null when the system did not
/// tell. Host side only, under the busy guard.
extern void* g_pStartedCompanion;
/// The start's companion announced a null window (TakeCompanionWindow); cleared by BeginStart.
extern std::atomic<std::uint8_t> g_bNoWindow;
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
/// access holds g_companionReplyLock.
extern VlqxString g_strExeReply;
extern std::mutex g_companionReplyLock;
