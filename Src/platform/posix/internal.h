// internal.h: what the POSIX platform files share among themselves.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

/// UTF-16 to UTF-8 for the platform's own use; unpaired surrogates become U+FFFD.
std::string PosixToUtf8(const VlqxChar* text);

/// Splits a command line's arguments by the Windows rules (CommandLineToArgvW, after argv[0]).
std::vector<std::string> PosixSplitCommandLine(const std::string& line);

// The message channel (channel.cpp).
bool PosixRegisterWindowClass(const VlqxChar* className, PlatWndProc proc);
void PosixUnregisterWindowClass(const VlqxChar* className);
PlatWnd PosixCreateMessageWindow(const VlqxChar* className, const VlqxChar* title);
void PosixShowWindow(PlatWnd wnd);
bool PosixDestroyWindow(PlatWnd wnd);
bool PosixIsWindow(PlatWnd wnd);
std::uint32_t PosixRegisterMessage(const VlqxChar* name);
bool PosixPeekMessage(PlatMsg* msg);
bool PosixWaitMessage(PlatMsg* msg, std::uint32_t timeoutMs);
void PosixWakeThread(PlatThread thread);
void PosixDispatchMessage(const PlatMsg* msg);
PlatResult PosixDefWindowProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
void PosixPostQuitMessage(int exitCode);
bool PosixPostMessage(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
PlatResult PosixSendMessage(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
bool PosixSendMessageTimeout(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam,
                             std::uint32_t timeoutMs, PlatResult* result);
std::uint32_t PosixWindowProcessId(PlatWnd wnd);

// Processes (process.cpp).
void* PosixProcessSnapshot();
bool PosixProcessNext(void* snapshot, bool first, PlatProcessEntry* entry);
void PosixCloseSnapshot(void* snapshot);
bool PosixOpenProcessFullAccess(std::uint32_t pid);
bool PosixProcessImageName(std::uint32_t pid, VlqxChar* name);
std::intptr_t PosixShellStartHidden(const VlqxChar* file, const VlqxChar* parameters);
