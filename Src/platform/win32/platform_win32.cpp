// platform_win32.cpp: the Windows platform tables, filled by name. Their operations, on the
// Windows calls of the same names, live by concern in threads.cpp, messages.cpp, process.cpp and
// text.cpp.
#include <cstddef>

#include "platform/companion_ops.h"
#include "platform/process_ending.h"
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

void NoteProcessEnding() { g_bProcessEnding.store(1, std::memory_order_release); }

namespace {

// constexpr, so that the tables are in place before any constructor of the library runs.
constexpr PlatformThreads MakeThreads() {
    PlatformThreads t{};
    t.StartThread = &win32::StartThread;
    t.ThreadEnded = &win32::ThreadEnded;
    t.RetireThread = &win32::RetireThread;
    t.CloseThread = &win32::CloseThread;
    t.IsCallingThread = &win32::IsCallingThread;
    t.WakeThread = &win32::WakeThread;
    t.Sleep = &win32::SleepMs;
    t.TickMs = &win32::TickMs;
    t.Wake = &win32::Wake;
    t.WaitWake = &win32::WaitWake;
    return t;
}

constexpr PlatformWindows MakeWindows() {
    PlatformWindows t{};
    t.RegisterWindowClass = &win32::RegisterWindowClass;
    t.UnregisterWindowClass = &win32::UnregisterWindowClass;
    t.CreateMessageWindow = &win32::CreateMessageWindow;
    t.ShowWindow = &win32::ShowWindowDefault;
    t.DestroyWindow = &win32::Destroy;
    t.IsWindow = &win32::Exists;
    t.RegisterMessage = &win32::RegisterMessage;
    t.WaitMessage = &win32::WaitMessage;
    t.Dispatch = &win32::Dispatch;
    t.DefaultProc = &win32::DefaultProc;
    t.PostQuit = &win32::PostQuit;
    t.Post = &win32::Post;
    t.Send = &win32::Send;
    t.SendTimeout = &win32::SendTimeout;
    t.WindowProcessId = &win32::WindowProcessId;
    t.MessageSenderProcessId = &win32::MessageSenderProcessId;
    t.TellsMessageSender = &win32::TellsMessageSender;
    return t;
}

constexpr PlatformProcesses MakeProcesses() {
    PlatformProcesses t{};
    t.ProcessSnapshot = &win32::ProcessSnapshot;
    t.ProcessNext = &win32::ProcessNext;
    t.CloseSnapshot = &win32::CloseSnapshot;
    t.OpenProcessFullAccess = &win32::OpenProcessFullAccess;
    t.ProcessImageName = &win32::ProcessImageName;
    t.ProcessImagePath = &win32::ProcessImagePath;
    t.LibraryFile = &win32::LibraryFile;
    t.OnForkChild = &win32::OnForkChild;
    t.ShellStartHidden = &win32::ShellStartHidden;
    t.StartedProcessEnded = &win32::StartedProcessEnded;
    t.EndStartedProcess = &win32::EndStartedProcess;
    t.CloseStartedProcess = &win32::CloseStartedProcess;
    return t;
}

constexpr PlatformText MakeText() {
    PlatformText t{};
    t.ShowMessageBox = &win32::ShowMessageBox;
    t.DebugOutput = &win32::DebugOutput;
    t.WidenAnsi = &win32::WidenAnsi;
    t.GuidFromString = &win32::GuidFromString;
    return t;
}

constexpr PlatformCompanion MakeCompanion() {
    PlatformCompanion t{};
    t.Peek = &win32::Peek;
    t.WaitMessageOrProcessEnd = &win32::WaitMessageOrProcessEnd;
    t.WatchProcess = &win32::WatchProcess;
    t.WatchedProcessEnded = &win32::WatchedProcessEnded;
    t.CloseProcessWatch = &win32::CloseProcessWatch;
    t.CreateNewFile = &win32::CreateNewFile;
    t.WriteNewFile = &win32::WriteNewFile;
    t.CloseNewFile = &win32::CloseNewFile;
    t.MoveNoReplace = &win32::MoveNoReplace;
    t.RemoveName = &win32::RemoveName;
    t.NetExchange = &win32::NetExchange;
    return t;
}

}  // namespace

constexpr PlatformThreads g_platThreadsDefault = MakeThreads();
PlatformThreads g_platThreads = g_platThreadsDefault;
constexpr PlatformWindows g_platWindowsDefault = MakeWindows();
PlatformWindows g_platWindows = g_platWindowsDefault;
constexpr PlatformProcesses g_platProcessesDefault = MakeProcesses();
PlatformProcesses g_platProcesses = g_platProcessesDefault;
constexpr PlatformText g_platTextDefault = MakeText();
PlatformText g_platText = g_platTextDefault;
constexpr PlatformCompanion g_platCompanionDefault = MakeCompanion();
PlatformCompanion g_platCompanion = g_platCompanionDefault;
