// load_hooks.cpp: the shared library's load and unload run the library entry steps.
// Linked last, so the library's static initialisation has run before the load step; the
// destructor runs before the runtime's exit handling releases the library's objects.
#include "messaging/message_window.h"

__attribute__((constructor)) static void VlqxOnLoad() { LibraryEntry(kDllProcessAttach, nullptr); }

__attribute__((destructor)) static void VlqxOnUnload() { LibraryEntry(kDllProcessDetach, nullptr); }
