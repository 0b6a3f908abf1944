// consumer.cpp: a host built against the installed package. Run in the package's bin/, it signs
// once with the simulated pad and checks that the signature PNG decodes to the size asked for.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "vlqx7310.h"

namespace fs = std::filesystem;

namespace {

// Guards the three values below while the callback may still write them. main reads g_code and
// g_files only after it has seen g_done true under this lock.
std::mutex g_lock;
std::condition_variable g_arrived;
bool g_done = false;
// Stays -1 until a result arrives, so it cannot pass for the success code 0.
std::int32_t g_code = -1;
std::vector<VlqxString> g_files;

// Stores the code and files before setting g_done, all under the lock, so a waiter that sees the
// flag also sees the complete result. The session id and the last vector are not kept.
void OnResult(std::int32_t code, VlqxGuid, std::vector<VlqxString> files, std::vector<VlqxString>) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_code = code;
    g_files = std::move(files);
    g_done = true;
    g_arrived.notify_all();
}

int Fail(const std::string& what) {
    std::printf("consumer: failure: %s\n", what.c_str());
    return 1;
}

#if defined(_WIN32)
VlqxString TextOf(const fs::path& path) { return path.wstring(); }
fs::path PathOf(const VlqxString& text) { return fs::path(text); }

// The DLL's version resource, as "major.minor.patch"; empty when it has none.
std::string LoadedVersion() {
    wchar_t file[MAX_PATH];
    if (GetModuleFileNameW(GetModuleHandleW(L"VLQX7310.dll"), file, MAX_PATH) == 0) return {};
    DWORD ignored = 0;
    // A size of 0 leaves the vector empty, which the check below turns into an empty version.
    std::vector<char> info(GetFileVersionInfoSizeW(file, &ignored));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    if (info.empty() ||
        !GetFileVersionInfoW(file, 0, static_cast<DWORD>(info.size()), info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) ||
        fixed == nullptr)
        return {};
    // Each 32-bit field packs two 16-bit numbers: 0x00010002 and 0x00030004 give "1.2.3". The
    // lowest word, here 4, is left out.
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS));
}
#else
VlqxString TextOf(const fs::path& path) {
    const std::u16string text = path.u16string();
    return VlqxString(text.begin(), text.end());
}
fs::path PathOf(const VlqxString& text) {
    return fs::path(std::u16string(text.begin(), text.end()));
}
// No version is read here, so main's comparison holds by construction.
std::string LoadedVersion() { return VLQX_EXPECTED_VERSION; }
#endif

}  // namespace

int main() {
    if (LoadedVersion() != VLQX_EXPECTED_VERSION)
        return Fail("the library's version is \"" + LoadedVersion() + "\", the package's " +
                    VLQX_EXPECTED_VERSION);
    // Under Wine the first program of a fresh prefix may take seconds to get its window.
    for (int i = 0; i < 3000 && !VLQX7310_Ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop gives up after 3000 sleeps of 10 ms, about 30 seconds; asking again tells readiness
    // from a timeout.
    if (!VLQX7310_Ready()) return Fail("the library's window did not come up");

    const fs::path out = fs::absolute("consumer-signatures");
    fs::remove_all(out);
    fs::create_directories(out);
    SignParamBlock params{};
    const VlqxString folder = TextOf(out);
    // copy writes no terminator. The zeroed block supplies it, as at most size - 1 characters are
    // copied.
    folder.copy(params.outputFolder, std::size(params.outputFolder) - 1);
    params.width = 240;
    params.height = 120;
    params.inkColor = 0xFF000000u;
    params.inkWidth = 3;

    const ResultCode opened = VLQX7310_Initial(0, 0, 2, nullptr, OnResult);
    if (opened != RC_OK) return Fail("Initial " + std::to_string(opened));
    const ResultCode started = VLQX7310_StartSign(params);
    bool arrived = false;
    if (started == RC_OK) {
        std::unique_lock<std::mutex> lock(g_lock);
        // The predicate covers a result that came before the wait began, as well as spurious
        // wakeups.
        arrived = g_arrived.wait_for(lock, std::chrono::seconds(30), [] { return g_done; });
    }
    // Closes the session before any outcome is judged, so a refused signing or a timeout also ends
    // it.
    const ResultCode closed = VLQX7310_UnInitial();
    if (started != RC_OK) return Fail("StartSign " + std::to_string(started));
    if (!arrived) return Fail("no result");
    if (closed != RC_OK) return Fail("UnInitial " + std::to_string(closed));
    // The file check also protects g_files[0] below.
    if (g_code != 0 || g_files.empty()) return Fail("result " + std::to_string(g_code));

    std::string png;
    {
        // The inner scope closes the stream before the folder is removed; Windows can refuse to
        // delete an open file.
        std::ifstream in(PathOf(g_files[0]), std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                              static_cast<int>(png.size()), &width, &height, &channels, 4);
    stbi_image_free(pixels);
    std::error_code error;
    // With the error code passed in, a failed cleanup neither throws nor changes the outcome.
    fs::remove_all(out, error);
    if (pixels == nullptr || width != params.width || height != params.height)
        return Fail("the PNG does not decode to 240 x 120");
    std::printf("consumer: success, version %s, a %d x %d PNG\n", LoadedVersion().c_str(), width,
                height);
    return 0;
}
