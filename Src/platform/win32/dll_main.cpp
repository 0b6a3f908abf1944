// dll_main.cpp: the DLL's entry point hands each reason to the library entry steps.
#include "messaging/message_window.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    return LibraryEntry(reason, reserved) != 0 ? TRUE : FALSE;
}
