// host_posix.cpp: the companion's command line on POSIX.
#include <unistd.h>

#include <exception>

#include "host.h"
#include "text/utf.h"

namespace companion {

std::vector<VlqxString> HostArguments(int argc, char** argv) {
    std::vector<VlqxString> args;
    for (int i = 1; i < argc; ++i) {
        try {
            args.push_back(Utf8ToUtf16(argv[i]));
        } catch (const std::exception&) {
            args.emplace_back();
        }
    }
    return args;
}


}  // namespace companion
