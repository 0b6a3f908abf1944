// cmdline_fuzz.cpp: the companion's command line, built for any window, type and logo path
// (UTF-16 from the fuzz bytes, no NUL), must split back into exactly its three arguments, the
// logo path whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launch/launch.h"
#include "platform/posix/internal.h"
#include "vlqx7310.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& got, const std::string& expected) {
    std::fprintf(stderr, "%s:\n  got      [%s]\n  expected [%s]\n", what, got.c_str(),
                 expected.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto wnd = reinterpret_cast<PlatWnd>(in.ConsumeIntegral<std::uintptr_t>());
    const std::int32_t type = in.ConsumeIntegral<std::int32_t>();
    VlqxString path;
    while (in.remaining_bytes() >= 2) {
        const std::uint16_t unit = in.ConsumeIntegral<std::uint16_t>();
        if (unit != 0) path.push_back(static_cast<VlqxChar>(unit));
    }
    const std::vector<std::string> args = PosixSplitCommandLine(
        Utf16ToUtf8Lenient(BuildWrapperParameters(wnd, type, path.c_str()).c_str()));

    std::vector<std::string> expected = {
        "-handle=" + std::to_string(static_cast<std::int32_t>(
                         static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(wnd)))),
        "-type=" + std::to_string(type)};
    if (!path.empty()) expected.push_back("-logo=" + Utf16ToUtf8Lenient(path.c_str()));
    if (args.size() != expected.size())
        Fail("argument count", std::to_string(args.size()), std::to_string(expected.size()));
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] != expected[i]) Fail("argument", args[i], expected[i]);
    return 0;
}
