// arguments.cpp: the companion's command line: the library's arguments and `--print-layout`.
#include "arguments.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pad_ink.h"
#include "signing.h"

namespace companion {

namespace {

bool StartsWith(const VlqxString& text, const char* prefix, VlqxString* rest) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n || !std::equal(prefix, prefix + n, text.begin())) return false;
    *rest = text.substr(n);
    return true;
}

std::int64_t Decimal(const VlqxString& text) {
    return std::strtoll(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
}

}  // namespace

Arguments ParseArguments(const std::vector<VlqxString>& args) {
    Arguments parsed;
    VlqxString value;
    for (const VlqxString& arg : args) {
        if (StartsWith(arg, "-handle=", &value)) {
            // Only a 32-bit value is a window's handle; any other names no window.
            const std::int64_t handle = Decimal(value);
            parsed.handle = handle >= INT32_MIN && handle <= INT32_MAX
                                ? WindowFromLong(static_cast<std::int32_t>(handle))
                                : nullptr;
        } else if (StartsWith(arg, "-type=", &value)) {
            parsed.type = static_cast<std::int32_t>(Decimal(value));
        } else if (StartsWith(arg, "-logo=", &value)) {
            parsed.hasLogo = true;
            parsed.logo = value;
        }
    }
    return parsed;
}

int PrintLayout(const std::vector<VlqxString>& args) {
    const std::int64_t width = args.size() == 3 ? Decimal(args[1]) : 0;
    const std::int64_t height = args.size() == 3 ? Decimal(args[2]) : 0;
    if (width < 1 || width > kMaxImageSide || height < 1 || height > kMaxImageSide) return 2;
    const std::string text =
        LayoutText(LayoutFor(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)));
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace companion
