// library_posix.cpp: the library loaded through dlopen.
#include <dlfcn.h>

#include "support/library.h"

namespace support {

Library LoadLibraryFile(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

bool UnloadLibrary(Library library) { return dlclose(library) == 0; }

void* LibrarySymbol(Library library, const char* name) { return dlsym(library, name); }

bool LibraryStillMapped(const char* path) {
    // RTLD_NOLOAD only finds a library that is already in the process, so asking does not load it;
    // a hit still adds a reference, which dlclose gives back.
    void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
}

}  // namespace support
