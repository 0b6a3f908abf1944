// library.h: the library loaded by its file at run time, as a plug-in host loads it;
// library_posix.cpp and library_win32.cpp implement it, and the build picks one.
#pragma once

namespace support {

using Library = void*;

/// Loads the library at path (on Windows a bare name is looked for beside the program); null
/// when it cannot be loaded.
Library LoadLibraryFile(const char* path);

/// False when the system refused the unload.
bool UnloadLibrary(Library library);

/// The exported function's address, or null.
void* LibrarySymbol(Library library, const char* name);

/// Whether the library at path is still in this process after its unloads.
bool LibraryStillMapped(const char* path);

/// The exported function as its type, or null.
template <typename Fn>
Fn LibraryFunction(Library library, const char* name) {
    return reinterpret_cast<Fn>(LibrarySymbol(library, name));
}

}  // namespace support
