// dll_main_win32.cpp: the DLL's entry point hands each reason to the library entry steps.
#include "messaging/message_window.h"
#include "platform/process_ending.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gpg-error.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A reserved value at the unload means the process is ending, not FreeLibrary.
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) NoteProcessEnding();
    const BOOL ok = LibraryEntry(reason, reserved) != 0 ? TRUE : FALSE;
    // libgpg-error, linked in, takes a TLS index when the DLL loads and gives it back only
    // when asked: a host that loads and unloads the DLL would run out of them.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) gpg_err_deinit(0);
    return ok;
}
