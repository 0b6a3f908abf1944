// load_hooks_posix.cpp: the shared library's load and unload run the library entry steps.
// Linked last, so the library's static initialisation has run before the load step. The unload
// is registered with the runtime's exit handling of this library after that initialisation, so
// it runs before the library's objects are destroyed, both at dlclose and at process exit.
#include "messaging/message_window.h"

extern "C" int __cxa_atexit(void (*func)(void*), void* arg, void* dso);
extern "C" void* __dso_handle;

namespace {

void OnUnload(void*) { LibraryEntry(kDllProcessDetach, nullptr); }

}  // namespace

__attribute__((constructor)) static void VlqxOnLoad() {
    LibraryEntry(kDllProcessAttach, nullptr);
    __cxa_atexit(OnUnload, nullptr, &__dso_handle);
}
