// platform_win32.cpp: the Windows platform table. Its operations, on the Windows calls of the
// same names, live by concern in threads.cpp, messages.cpp, process.cpp and text.cpp.
#include <cstddef>

#include "platform/win32/ops.h"

// The table's types stand for the Windows ones on 32- and 64-bit Windows alike.
static_assert(sizeof(PlatCopyData) == sizeof(COPYDATASTRUCT), "copy-data record layout");
static_assert(offsetof(PlatCopyData, dwData) == offsetof(COPYDATASTRUCT, dwData) &&
                  offsetof(PlatCopyData, cbData) == offsetof(COPYDATASTRUCT, cbData) &&
                  offsetof(PlatCopyData, lpData) == offsetof(COPYDATASTRUCT, lpData),
              "copy-data record fields");
static_assert(sizeof(PlatCopyData::dwData) == sizeof(ULONG_PTR), "copy-data kind size");
static_assert(sizeof(PlatWnd) == sizeof(HWND), "window handle size");
static_assert(sizeof(PlatWParam) == sizeof(WPARAM) && sizeof(PlatLParam) == sizeof(LPARAM) &&
                  sizeof(PlatResult) == sizeof(LRESULT),
              "message parameter sizes");
static_assert(static_cast<PlatWParam>(-1) > 0 && static_cast<PlatLParam>(-1) < 0,
              "WPARAM unsigned, LPARAM signed");
static_assert(sizeof(VlqxChar) == sizeof(WCHAR), "UTF-16 text");

std::atomic<std::uint8_t> g_bProcessEnding{0};

constexpr PlatformOps g_platformDefault = {
    win32::StartThread,
    win32::ThreadEnded,
    win32::RetireThread,
    win32::CloseThread,
    win32::IsCallingThread,
    win32::SleepMs,
    win32::TickMs,
    win32::Wake,
    win32::WaitWake,
    win32::RegisterWindowClass,
    win32::UnregisterWindowClass,
    win32::CreateMessageWindow,
    win32::ShowWindowDefault,
    win32::Destroy,
    win32::Exists,
    win32::RegisterMessage,
    win32::Peek,
    win32::WaitMessage,
    win32::WaitMessageOrProcessEnd,
    win32::WakeThread,
    win32::Dispatch,
    win32::DefaultProc,
    win32::PostQuit,
    win32::Post,
    win32::Send,
    win32::SendTimeout,
    win32::WindowProcessId,
    win32::MessageSenderProcessId,
    win32::TellsMessageSender,
    win32::ProcessSnapshot,
    win32::ProcessNext,
    win32::CloseSnapshot,
    win32::OpenProcessFullAccess,
    win32::ProcessImageName,
    win32::WatchProcess,
    win32::WatchedProcessEnded,
    win32::CloseProcessWatch,
    win32::LibraryFile,
    win32::OnForkChild,
    win32::ShellStartHidden,
    win32::ShowMessageBox,
    win32::DebugOutput,
    win32::WidenAnsi,
    win32::GuidFromString,
};

PlatformOps g_platform = g_platformDefault;
