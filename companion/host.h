// host.h: what the companion takes from its operating system beside the platform layer.
#pragma once

#include <cstdint>
#include <vector>

#include "vlqx7310.h"

namespace companion {

/// The command line's arguments after the program name, as UTF-16, split by the Windows rules
/// on Windows; an argument that is not valid text becomes empty.
std::vector<VlqxString> HostArguments(int argc, char** argv);

}  // namespace companion
