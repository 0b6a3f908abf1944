// result_memory_host.cpp: what one large sign result costs the host in memory.
//
//   result_memory_host MB [MAX_RATIO]
// Opens a session with the companion double (Wrapper/ below the current folder), which answers
// the signing with one result whose ImageData text is MB mebibytes of UTF-16, as a companion
// that knows only the protocol may send it. Prints the host's resident growth from just before
// the signing to the peak while the result arrives and is delivered, against the size of the
// result's text. With MAX_RATIO exits 1 when the growth is more than MAX_RATIO times that size.
// Exit codes 2 to 5 name the step that failed (stderr).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vlqx7310.h"

namespace {

std::mutex g_lock;
std::condition_variable g_arrived;
bool g_done = false;
std::size_t g_units = 0;
std::size_t g_texts = 0;

void OnResult(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString> data) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_texts = data.size();
    g_units = data.empty() ? 0 : data[0].size();
    g_done = true;
    g_arrived.notify_all();
}

// A field of /proc/self/status in kB, or 0.
std::uint64_t StatusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
    return 0;
}

// Sets the peak back to the present resident size, so that only what follows counts.
bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

int Fail(int code, const char* step) {
    std::fprintf(stderr, "result_memory_host: %s\n", step);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Fail(2, "usage: result_memory_host MB [MAX_RATIO]");
    const unsigned long mb = std::strtoul(argv[1], nullptr, 10);
    const double maxRatio = argc > 2 ? std::strtod(argv[2], nullptr) : 0;
    const std::string stem = "result-memory-" + std::to_string(getpid());
    const std::string script = stem + "-script.txt", log = stem + "-log.txt";
    std::ofstream(script) << "sign return 0; bigresult " << mb << "\n";
    setenv("VLQX_DOUBLE_SCRIPT", script.c_str(), 1);
    setenv("VLQX_DOUBLE_LOG", log.c_str(), 1);
    const auto cleanUp = [&] {
        std::remove(script.c_str());
        std::remove(log.c_str());
    };

    for (int i = 0; i < 1000 && !VLQX7310_Ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (VLQX7310_Initial(0, 0, 1, nullptr, OnResult) != RC_OK) {
        cleanUp();
        return Fail(3, "the session did not open");
    }
    const bool reset = ResetPeak();
    const std::uint64_t baseKb = reset ? StatusKb("VmRSS") : StatusKb("VmHWM");
    SignParamBlock block{};
    if (VLQX7310_StartSign(block) != RC_OK) {
        VLQX7310_UnInitial();
        cleanUp();
        return Fail(4, "the signing did not start");
    }
    bool arrived;
    {
        std::unique_lock<std::mutex> lock(g_lock);
        arrived = g_arrived.wait_for(lock, std::chrono::seconds(120), [] { return g_done; });
    }
    const std::uint64_t peakKb = StatusKb("VmHWM");
    VLQX7310_UnInitial();
    cleanUp();
    if (!arrived) return Fail(5, "no result arrived");
    const std::size_t expectedUnits = static_cast<std::size_t>(mb) << 19;
    if (g_texts != 1 || g_units != expectedUnits) return Fail(5, "the result is not the one sent");

    const double resultKb = static_cast<double>(mb) * 1024;
    const double growthKb = peakKb > baseKb ? static_cast<double>(peakKb - baseKb) : 0;
    std::printf("@result-memory mb=%lu base_kb=%llu peak_kb=%llu growth_kb=%.0f ratio=%.2f%s\n", mb,
                static_cast<unsigned long long>(baseKb), static_cast<unsigned long long>(peakKb),
                growthKb, growthKb / resultKb, reset ? "" : " (peak not reset: a lower bound)");
    if (maxRatio > 0 && growthKb > maxRatio * resultKb) {
        std::fprintf(stderr, "result_memory_host: growth %.2f times the result, over %.2f\n",
                     growthKb / resultKb, maxRatio);
        return 1;
    }
    return 0;
}
