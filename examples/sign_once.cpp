// sign_once.cpp: the smallest whole session. Run it where Wrapper/ holds the companion: it signs
// once with the simulated pad and leaves the signature in signatures/.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iterator>
#include <thread>

#include "vlqx7310.h"

std::promise<std::int32_t> g_result;

// Runs on the library's message thread: keep the result, call no VLQX7310_ function here.
void OnResult(std::int32_t code, VlqxGuid /*session*/, std::vector<VlqxString> files,
              std::vector<VlqxString> /*data*/) {
    std::printf("result %d with %u files\n", static_cast<int>(code),
                static_cast<unsigned>(files.size()));
    g_result.set_value(code);
}

int main() {
    // The library's window comes up on its own thread right after loading.
    for (int i = 0; i < 1000 && !VLQX7310_Ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ResultCode code =
        VLQX7310_Initial(0, 0, /*type: the simulated pad*/ 2, /*logo*/ nullptr, OnResult);
    if (code != RC_OK) {
        std::printf("VLQX7310_Initial: %d\n", static_cast<int>(code));
        return 1;
    }

    VlqxChar* version = VLQX7310_GetVersion();  // at most 129 characters, or null
    VLQX7310_FreeText(version);

    // The companion runs in this program's current directory, so a relative folder is the same
    // folder for both.
    std::filesystem::create_directory("signatures");
    const VlqxChar folder[] = VLQX_TEXT("signatures");
    SignParamBlock params{};  // 1304 bytes, read only by the companion
    std::copy(std::begin(folder), std::end(folder), params.outputFolder);
    params.width = 400;  // pixels, 1 to 4096
    params.height = 200;
    params.inkColor = 0xFF1A2B8C;  // AARRGGBB: opaque blue
    params.inkWidth = 3;           // pixels at full pressure, 1 to 100

    std::future<std::int32_t> result = g_result.get_future();
    code = VLQX7310_StartSign(params);
    bool ok = false;
    if (code != RC_OK)
        std::printf("VLQX7310_StartSign: %d\n", static_cast<int>(code));
    else if (result.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
        ok = result.get() == 0;
    VLQX7310_UnInitial();
    return ok ? 0 : 1;
}
