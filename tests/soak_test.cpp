// Soak: the library loaded and unloaded a thousand times in one host, as a plug-in host does;
// each load gets its window, and descriptors (handles), threads and memory stay flat.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h.
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#endif

#include "support/library.h"
#include "support/wait.h"

namespace {

typedef bool (*ReadyFn)();

struct Usage {
    long handles;  // open descriptors, or handles on Windows
    long threads;
    long rssKb;
};

#if defined(_WIN32)
Usage Now() {
    Usage u{0, 0, 0};
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    u.handles = static_cast<long>(handles);
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++u.threads;
    CloseHandle(snap);
    PROCESS_MEMORY_COUNTERS mem{};
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &mem, sizeof mem))
        u.rssKb = static_cast<long>(mem.WorkingSetSize / 1024);
    return u;
}
#else
long Entries(const char* dir) {
    long n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

Usage Now() {
    Usage u{Entries("/proc/self/fd"), Entries("/proc/self/task"), 0};
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> u.rssKb;
            break;
        }
        status.ignore(1 << 16, '\n');
    }
    return u;
}
#endif

// One load, its window, one unload; false when the window did not come up within 10 s.
bool Cycle() {
    const support::Library lib = support::LoadLibraryFile(VLQX_LIBRARY);
    if (lib == nullptr) return false;
    const auto ready = support::LibraryFunction<ReadyFn>(lib, "VLQX7310_Ready");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool up = ready != nullptr;
    while (up && !ready()) {
        if (std::chrono::steady_clock::now() > deadline) up = false;
        std::this_thread::yield();
    }
    support::UnloadLibrary(lib);
    return up;
}

TEST(Soak, AThousandLoadsAndUnloadsLeaveNothingBehind) {
    const Usage initial = Now();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Cycle()) << "warm-up round " << i;
    // The last warm-up unload's thread may still be on its way out too (seen under load).
    Usage before{};
    support::WaitFor(
        [&] {
            before = Now();
            return before.threads <= initial.threads;
        },
        2000);
    const auto start = std::chrono::steady_clock::now();
    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(Cycle()) << "round " << i;
    const double perCycleMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        kCycles;
    // The last unload's thread may still be on its way out.
    Usage after{};
    support::WaitFor(
        [&] {
            after = Now();
            return after.threads <= before.threads;
        },
        2000);
    std::printf(
        "soak: %d cycles, %.2f ms each; handles %ld -> %ld, threads %ld -> %ld, "
        "rss %ld -> %ld kB\n",
        kCycles, perCycleMs, before.handles, after.handles, before.threads, after.threads,
        before.rssKb, after.rssKb);
    EXPECT_EQ(after.threads, before.threads);
    // A handle or two may be the system's own caches; a leak per cycle would be a thousand.
    // (Where the count cannot be had it reads 0 on both sides.)
    EXPECT_LE(after.handles, before.handles + 4);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtimes keep a record of every thread that ever ran.
    EXPECT_LE(after.rssKb, before.rssKb + 8 * 1024);
#endif
}

}  // namespace
