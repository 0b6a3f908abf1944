// process_common.cpp: the parts of the process helper that need no platform.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <thread>

#include "support/internal.h"
#include "support/process.h"

namespace support {

std::string NewOutputPath() {
    static std::atomic<int> runs{0};
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    // Programs in PID namespaces of their own share process ids: a random part keeps the
    // names of concurrent runs apart.
    static const unsigned salt = std::random_device{}();
    const std::string name = "vlqx-test-" + std::to_string(OwnPid()) + "-" + std::to_string(salt) +
                             "-" + std::to_string(++runs) + ".out";
    return (error ? std::filesystem::path(name) : dir / name).string();
}

std::string ProcessOutput(const Process& process) {
    std::ifstream in(process.outputPath, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

void RemoveOutput(const std::string& path) {
    if (path.empty()) return;
    // On Windows a program the child started may hold the inherited file a little longer.
    for (int i = 0; i < 500; ++i) {
        std::error_code error;
        // A removal is pending while a handle is open, and the name is still there till then.
        std::filesystem::remove(path, error);
        if (!std::filesystem::exists(path, error)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RunResult Run(const ProcessOptions& options, int limitMs) {
    RunResult run;
    const auto start = std::chrono::steady_clock::now();
    Process process;
    run.started = ProcessStart(options, &process);
    if (run.started) {
        run.finished = ProcessWait(&process, limitMs);
        if (!run.finished) ProcessKill(&process);
        run.exitCode = process.exitCode;
        run.output = ProcessOutput(process);
        ProcessCleanup(&process);
    }
    run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
                 .count();
    return run;
}

}  // namespace support
