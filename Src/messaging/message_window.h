// message_window.h: the library's message window, its thread, and the library entry steps.
#pragma once

#include <cstdint>

#include "platform/platform.h"

#define VLQX_WINDOW_CLASS VLQX_TEXT("Velsig PDF DLL Window Class")
#define VLQX_WINDOW_TITLE VLQX_TEXT("Velsig PDF DLL Window")

constexpr std::uint32_t kDllProcessDetach = 0;
constexpr std::uint32_t kDllProcessAttach = 1;

/// Turns each notice, reply text and result text of the companion into changes of the
/// session state; returns the default handling's result for every message.
PlatResult WindowProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);

/// The unload is under way: its WM_CLOSE, and only that, may end the window (another sender's
/// is refused where it cannot be told from this process's).
void AllowWindowClose();

/// The message thread: registers the class, creates the window, registers the message and runs
/// the blocking message loop until WM_QUIT or the stop flag.
unsigned MessageThreadProc(void* unused);

/// The steps of DllMain for each reason; returns 1 on every path. The platform's own entry
/// (DllMain on Windows, the shared library's constructor and destructor elsewhere) calls it.
int LibraryEntry(std::uint32_t reason, void* reserved);
