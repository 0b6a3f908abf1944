// copydata_forger.cpp: another process that asks the companion for signings in the host's
// name, as a forger would: wParam names the host's window, the request is well formed.
//
//   copydata_forger COMPANION HOST FOLDER   (the windows as their signed 32-bit values)
// Sends a plain signing and one with options into FOLDER and prints each send's result.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "wire/protocol.h"
#include "wire/sign_options.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const PlatWnd companion = WindowFromLong(static_cast<std::int32_t>(std::atol(argv[1])));
    const PlatWnd host = WindowFromLong(static_cast<std::int32_t>(std::atol(argv[2])));
    SignParamBlock block = SignBlock(argv[3], 100, 50, 0xFF000000u, 2);
    VlqxSignOptions options{};
    options.size = sizeof options;
    std::vector<std::uint8_t> request = PackSignRequest(block, options);
    PlatCopyData records[] = {
        {CD_START_SIGN, sizeof block, &block},
        {CD_START_SIGN_EX, static_cast<std::uint32_t>(request.size()), request.data()}};
    for (PlatCopyData& record : records) {
        const PlatResult result =
            g_platWindows.Send(companion, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(host),
                               reinterpret_cast<PlatLParam>(&record));
        std::printf("%ld\n", static_cast<long>(result));
    }
    return 0;
}
