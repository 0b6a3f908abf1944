// process_common.cpp: the parts of the process helper that need no platform.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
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

namespace {

// The state letter of /proc/PID/stat; 0 when gone.
char UnixState(int unixPid) {
    std::ifstream stat(UnixProcFolder() + "/" + std::to_string(unixPid) + "/stat");
    std::string line;
    try {
        if (!std::getline(stat, line)) return 0;
    } catch (const std::exception&) {
        return 0;  // under Wine a process that ends while it is read fails the read so
    }
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

}  // namespace

bool UnixSignalShows(int unixPid, const std::string& signal) {
    const char state = UnixState(unixPid);
    if (signal == "STOP") return state == 'T' || state == 't';
    if (signal == "CONT") return state != 'T' && state != 't';
    return UnixProcessDead(unixPid);
}

bool UnixProcessDead(int unixPid) {
    const char state = UnixState(unixPid);
    return state == 0 || state == 'Z' || state == 'X';
}

bool UnixProcessDying(int unixPid) {
    std::ifstream status(UnixProcFolder() + "/" + std::to_string(unixPid) + "/status");
    try {
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 7, "ShdPnd:") != 0 && line.compare(0, 7, "SigPnd:") != 0) continue;
            if ((std::stoull(line.substr(7), nullptr, 16) & (1ull << 8)) != 0) return true;
        }
    } catch (const std::exception&) {
    }
    return UnixProcessDead(unixPid);
}

int NewestUnixProcessWith(const std::string& commandPart, const std::string& envEntry) {
    int newest = 0;
    unsigned long long newestStart = 0;
    std::error_code error;
    for (const auto& dir : std::filesystem::directory_iterator(UnixProcFolder(), error)) {
        const std::string name = dir.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends while it is read fails the read (under Wine with an exception).
        try {
            std::ifstream cmdline((dir.path() / "cmdline").string(), std::ios::binary);
            std::string command((std::istreambuf_iterator<char>(cmdline)),
                                std::istreambuf_iterator<char>());
            std::replace(command.begin(), command.end(), '\0', ' ');
            if ((command + " ").find(commandPart) == std::string::npos) continue;
            std::ifstream env((dir.path() / "environ").string(), std::ios::binary);
            bool has = envEntry.empty();
            for (std::string entry; !has && std::getline(env, entry, '\0');)
                has = entry == envEntry;
            if (!has) continue;
            // After the name, which may hold spaces: the state, then field 22, the start time.
            std::ifstream statFile((dir.path() / "stat").string());
            std::string stat;
            std::getline(statFile, stat);
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size()) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state, skip;
            fields >> state;
            for (int i = 0; i < 18; ++i) fields >> skip;
            unsigned long long start = 0;
            fields >> start;
            if (state == "Z" || state == "X" || start < newestStart) continue;
            newest = std::stoi(name);
            newestStart = start;
        } catch (const std::exception&) {
        }
    }
    return newest;
}

}  // namespace support
