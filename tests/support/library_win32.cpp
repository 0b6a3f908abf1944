// library_win32.cpp: the library loaded through LoadLibrary.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "support/library.h"

namespace support {

namespace {

// The tests' paths are ASCII.
std::wstring Widen(const char* path) {
    std::wstring out;
    for (; *path != 0; ++path) out.push_back(static_cast<wchar_t>(*path));
    return out;
}

HMODULE Module(Library library) { return static_cast<HMODULE>(library); }

}  // namespace

Library LoadLibraryFile(const char* path) { return LoadLibraryW(Widen(path).c_str()); }

bool UnloadLibrary(Library library) { return FreeLibrary(Module(library)) != 0; }

void* LibrarySymbol(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(Module(library), name));
}

// Without the module handle the loader looks the module up by its path.
bool LibraryStillMapped(const char* path) {
    return GetModuleHandleW(Widen(path).c_str()) != nullptr;
}

}  // namespace support
