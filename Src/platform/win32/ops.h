// ops.h: what the Windows platform files share: the Windows headers, set up once, and the
// operations that platform_win32.cpp puts in the table.
// platform.h comes before <windows.h> so that the table's member names stay as declared.
#pragma once

#include "platform/platform.h"
#include "platform/win32/internal.h"

#define WIN32_LEAN_AND_MEAN
#define UNICODE
#define _UNICODE
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#include <windows.h>
// After <windows.h>, which they need.
#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdint>

namespace win32 {

// The thread's procedure runs between entered and left; RetireThread reads both.
struct ThreadRecord {
    HANDLE handle;
    HANDLE wake;  // auto-reset: lets WakeThread end a WaitMessage that blocks
    PlatThreadProc proc;
    void* arg;
    std::atomic<std::uint32_t> id{0};
    std::atomic<std::uint8_t> woken{0};  // WakeThread's request, taken by one WaitMessage
    std::atomic<std::uint8_t> entered{0};
    std::atomic<std::uint8_t> left{0};
    bool retired = false;
};

/// The calling thread's record; null for a thread that StartThread did not make.
ThreadRecord* OwnRecord();

// Threads and time (threads.cpp).
PlatThread StartThread(PlatThreadProc proc, void* arg);
bool ThreadEnded(PlatThread thread);
void RetireThread(PlatThread thread);
void CloseThread(PlatThread thread);
bool IsCallingThread(PlatThread thread);
void SleepMs(std::uint32_t milliseconds);
std::uint64_t TickMs();
void Wake();
void WaitWake(std::uint32_t milliseconds);

// Windows and messages (messages.cpp).
bool RegisterWindowClass(const VlqxChar* className, PlatWndProc proc);
void UnregisterWindowClass(const VlqxChar* className);
PlatWnd CreateMessageWindow(const VlqxChar* className, const VlqxChar* title);
void ShowWindowDefault(PlatWnd wnd);
bool Destroy(PlatWnd wnd);
bool Exists(PlatWnd wnd);
std::uint32_t RegisterMessage(const VlqxChar* name);
bool Peek(PlatMsg* msg);
bool WaitMessage(PlatMsg* msg, std::uint32_t timeoutMs);
bool WaitMessageOrProcessEnd(PlatMsg* msg, std::uint32_t timeoutMs, void* watch);
void WakeThread(PlatThread thread);
void Dispatch(const PlatMsg* msg);
PlatResult DefaultProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
void PostQuit(int exitCode);
bool Post(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
PlatResult Send(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
bool SendTimeout(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam,
                 std::uint32_t timeoutMs, PlatResult* result);
std::uint32_t WindowProcessId(PlatWnd wnd);
std::uint32_t MessageSenderProcessId();
bool TellsMessageSender();

// Processes (process.cpp).
void* ProcessSnapshot();
bool ProcessNext(void* snap, bool first, PlatProcessEntry* entry);
void CloseSnapshot(void* snap);
bool OpenProcessFullAccess(std::uint32_t pid);
bool ProcessImageName(std::uint32_t pid, VlqxChar* name);
bool ProcessImagePath(std::uint32_t pid, VlqxChar* path, std::uint32_t capacity);
void* WatchProcess(std::uint32_t pid);
bool WatchedProcessEnded(void* watch);
void CloseProcessWatch(void* watch);
bool LibraryFile(VlqxChar* path, std::uint32_t capacity);
void OnForkChild(void (*)());
std::intptr_t ShellStartHidden(const VlqxChar* file, const VlqxChar* parameters, void** started);
bool StartedProcessEnded(void* started);
void EndStartedProcess(void* started);
void CloseStartedProcess(void* started);

// The companion's output files (files.cpp).
void* CreateNewFile(const VlqxChar* path, bool* exists);
bool WriteNewFile(void* file, const void* data, std::size_t n);
bool CloseNewFile(void* file);
bool MoveNoReplace(const VlqxChar* from, const VlqxChar* to, bool* exists);
bool RemoveName(const VlqxChar* path);
// One TCP exchange over Winsock (net.cpp).
bool NetExchange(const char* host, std::uint16_t port, const void* data, std::size_t n, char* buf,
                 std::size_t cap, std::size_t* got, std::uint32_t timeoutMs);

// Text and the user's eye (text.cpp).
void ShowMessageBox(const VlqxChar* text);
void DebugOutput(const VlqxChar* text);
int WidenAnsi(const char* in, int inBytes, VlqxChar* out, int outChars, std::uint32_t* lastError);
VlqxGuid GuidFromString(const VlqxChar* braced);

}  // namespace win32
