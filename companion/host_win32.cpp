// host_win32.cpp: the companion's command line on Windows.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>

#include "host.h"

namespace companion {

// The wide command line, not argv: the logo path may hold any character.
std::vector<VlqxString> HostArguments(int, char**) {
    std::vector<VlqxString> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) args.emplace_back(wide[i]);
    if (wide != nullptr) LocalFree(wide);
    return args;
}


}  // namespace companion
