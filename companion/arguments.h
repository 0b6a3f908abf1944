// arguments.h: the companion's command line, as the library writes it: -handle=N -type=T
// [-logo=PATH], or `--print-layout W H`.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace companion {

struct Arguments {
    PlatWnd handle = nullptr;  ///< null when -handle= is missing or no 32-bit value
    std::int32_t type = 0;
    bool hasLogo = false;
    VlqxString logo;
};

/// The arguments after the program name; an unknown one is ignored.
Arguments ParseArguments(const std::vector<VlqxString>& args);

/// `--print-layout W H`: prints the on-screen pad's layout for a W x H image (the UI tests
/// point at it); exit code 2 for a size out of range.
int PrintLayout(const std::vector<VlqxString>& args);

}  // namespace companion
