// dll_main.cpp: the DLL's entry point hands each reason to the library entry steps.
#include "messaging/message_window.h"
#include "platform/win32/internal.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A reserved value at the unload means the process is ending, not FreeLibrary.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        g_bProcessEnding.store(1, std::memory_order_release);
    return LibraryEntry(reason, reserved) != 0 ? TRUE : FALSE;
}
