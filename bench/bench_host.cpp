// bench_host.cpp: a host that loads the library and measures it against the product companion
// with the simulated pad: each export's latency, VLQX7310_Initial split at the companion's
// window notice, idle CPU and wake-ups, and resources over many requests and sessions.
//
//   bench_host [--calls N] [--signings N] [--idle-seconds S] [--requests N] [--sessions N]
//              [--warmup N]
// Run it where Wrapper/ holds the product companion. Prints "@bench" records; the library's
// trace lines are read from its standard output and only timed.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "bench_os.h"
#include "vlqx7310.h"

namespace {

using bench::Clock;

// Trace lines the host times: the companion's window notice and the end of the start.
std::mutex g_traceLock;
std::condition_variable g_traceSeen;
std::uint64_t g_handleLines = 0;
std::uint64_t g_startLines = 0;
Clock::time_point g_lastHandleLine;

void ReadTraces(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const long n = bench::ReadSome(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        const Clock::time_point now = Clock::now();
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> lock(g_traceLock);
            if (line.find("Get exe handle") != std::string::npos) {
                ++g_handleLines;
                g_lastHandleLine = now;
            } else if (line.find("TRELM_Inital result") != std::string::npos) {
                ++g_startLines;
                g_traceSeen.notify_all();
            }
        }
    }
}

// The results the callback has seen.
std::mutex g_resultLock;
std::condition_variable g_resultSeen;
std::uint64_t g_results = 0;
std::int32_t g_lastCode = -1;
Clock::time_point g_lastResultAt;

void OnResult(std::int32_t code, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {
    std::lock_guard<std::mutex> lock(g_resultLock);
    ++g_results;
    g_lastCode = code;
    g_lastResultAt = Clock::now();
    g_resultSeen.notify_all();
}

// Waits for the result after `seen` results; false after 10 s.
bool AwaitResult(std::uint64_t seen, std::int32_t* code, Clock::time_point* at) {
    std::unique_lock<std::mutex> lock(g_resultLock);
    if (!g_resultSeen.wait_for(lock, std::chrono::seconds(10), [&] { return g_results > seen; }))
        return false;
    *code = g_lastCode;
    *at = g_lastResultAt;
    return true;
}

std::uint64_t ResultsSoFar() {
    std::lock_guard<std::mutex> lock(g_resultLock);
    return g_results;
}

int g_errors = 0;

void Fail(const std::string& what) {
    ++g_errors;
    if (g_errors <= 20) bench::Record("error " + what);
}

struct InitialTiming {
    ResultCode code;
    double totalMs;
    double toWindowMs;  // negative when the window notice was not seen
};

// One VLQX7310_Initial that opens a session. A companion of the previous session may still be
// on its way out (21); those refusals are retried and not timed.
InitialTiming OpenSession() {
    const Clock::time_point waitStart = Clock::now();
    for (;;) {
        std::uint64_t handles, starts;
        {
            std::lock_guard<std::mutex> lock(g_traceLock);
            handles = g_handleLines;
            starts = g_startLines;
        }
        const Clock::time_point start = Clock::now();
        const ResultCode code = VLQX7310_Initial(0, 0, 2, nullptr, OnResult);
        const double total = bench::MsSince(start);
        if (code == RC_WRAPPER_STATE && bench::MsSince(waitStart) < 10000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        InitialTiming timing{code, total, -1};
        std::unique_lock<std::mutex> lock(g_traceLock);
        // The start's last trace line comes before Initial returns; the reader may lag.
        g_traceSeen.wait_for(lock, std::chrono::seconds(2), [&] { return g_startLines > starts; });
        if (g_handleLines > handles) timing.toWindowMs = bench::MsBetween(start, g_lastHandleLine);
        return timing;
    }
}

bool Open() {
    const InitialTiming t = OpenSession();
    if (t.code != RC_OK) Fail("Initial returned " + std::to_string(t.code));
    return t.code == RC_OK;
}

void Close() {
    const ResultCode code = VLQX7310_UnInitial();
    if (code != RC_OK) Fail("UnInitial returned " + std::to_string(code));
}

bool AwaitCompanionGone();

// Each timed Initial starts once the previous companion has gone, as the direct start in
// bench_core does; an Initial right after UnInitial also waits for that companion to end, and
// is timed on its own as the reopen.
void MeasureSessions(int calls) {
    std::vector<double> initial, toWindow, afterWindow, uninitial, reopen;
    for (int i = 0; i < calls; ++i) {
        if (!AwaitCompanionGone()) Fail("the companion did not go before an Initial");
        const InitialTiming t = OpenSession();
        if (t.code != RC_OK) {
            Fail("Initial returned " + std::to_string(t.code));
            continue;
        }
        initial.push_back(t.totalMs);
        if (t.toWindowMs >= 0) {
            toWindow.push_back(t.toWindowMs);
            afterWindow.push_back(t.totalMs - t.toWindowMs);
        }
        const Clock::time_point start = Clock::now();
        const ResultCode code = VLQX7310_UnInitial();
        uninitial.push_back(bench::MsSince(start));
        if (code != RC_OK) Fail("UnInitial returned " + std::to_string(code));
    }
    for (int i = 0; i < std::max(1, calls / 4); ++i) {
        const InitialTiming t = OpenSession();
        if (t.code != RC_OK) Fail("Initial returned " + std::to_string(t.code));
        reopen.push_back(t.totalMs);
        Close();
    }
    bench::RecordLatency("lat", "Initial", initial);
    bench::RecordLatency("lat", "Initial(reopen)", reopen);
    bench::RecordLatency("lat", "UnInitial", uninitial);
    bench::RecordLatency("start", "Initial-to-window-notice", toWindow);
    bench::RecordLatency("start", "Initial-after-window-notice", afterWindow);
}

template <typename Call>
void MeasureCalls(const char* label, int calls, Call call) {
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        const Clock::time_point start = Clock::now();
        const bool ok = call();
        ms.push_back(bench::MsSince(start));
        if (!ok) Fail(std::string(label) + " failed");
    }
    bench::RecordLatency("lat", label, ms);
}

bool TextCall(VlqxChar* (*call)()) {
    VlqxChar* text = call();
    const bool ok = text != nullptr && text[0] != 0;
    VLQX7310_FreeText(text);
    return ok;
}

bool SetEmptyLogo() { return VLQX7310_SetLogoImage(VLQX_TEXT("")) == RC_OK; }

SignParamBlock SignBlock(const std::filesystem::path& out) {
    SignParamBlock block{};
#if defined(_WIN32)
    const std::wstring folder = out.wstring();
#else
    const std::u16string folder = out.u16string();
#endif
    std::copy(folder.begin(), folder.begin() + std::min<std::size_t>(folder.size(), 259),
              block.outputFolder);
    block.width = 400;
    block.height = 200;
    block.inkColor = 0xFF1A2B8Cu;
    block.inkWidth = 3;
    return block;
}

// StartSign and Abort while the signing runs, the aborted result; then whole signings.
void MeasureSigning(const SignParamBlock& block, int calls, int signings) {
    std::vector<double> startSign, abort, abortToResult, signToResult;
    for (int i = 0; i < calls; ++i) {
        const std::uint64_t seen = ResultsSoFar();
        Clock::time_point start = Clock::now();
        ResultCode code = VLQX7310_StartSign(block);
        startSign.push_back(bench::MsSince(start));
        if (code != RC_OK) {
            Fail("StartSign returned " + std::to_string(code));
            continue;
        }
        start = Clock::now();
        code = VLQX7310_Abort();
        const Clock::time_point aborted = Clock::now();
        abort.push_back(bench::MsBetween(start, aborted));
        if (code != RC_OK) Fail("Abort returned " + std::to_string(code));
        std::int32_t result = -1;
        Clock::time_point at;
        if (!AwaitResult(seen, &result, &at)) {
            Fail("no result after Abort");
            continue;
        }
        // The result may be delivered before Abort has returned.
        abortToResult.push_back(std::max(0.0, bench::MsBetween(aborted, at)));
        // A signing finished before the abort reached it gives 0.
        if (result != 2 && result != 0) Fail("aborted signing gave " + std::to_string(result));
    }
    for (int i = 0; i < signings; ++i) {
        const std::uint64_t seen = ResultsSoFar();
        const Clock::time_point start = Clock::now();
        const ResultCode code = VLQX7310_StartSign(block);
        std::int32_t result = -1;
        Clock::time_point at;
        if (code != RC_OK || !AwaitResult(seen, &result, &at) || result != 0) {
            Fail("signing: start " + std::to_string(code) + ", result " + std::to_string(result));
            continue;
        }
        signToResult.push_back(bench::MsBetween(start, at));
    }
    bench::RecordLatency("lat", "StartSign", startSign);
    bench::RecordLatency("lat", "Abort(signing)", abort);
    bench::RecordLatency("lat", "Abort-to-result", abortToResult);
    bench::RecordLatency("sign", "StartSign-to-result(pad-0.2s)", signToResult);
}

bool AwaitCompanionGone() {
    const Clock::time_point start = Clock::now();
    while (bench::CompanionSample().ok) {
        if (bench::MsSince(start) > 10000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void RecordIdle(const char* state, const char* who, double seconds, const bench::ProcSample& a,
                const bench::ProcSample& b) {
    if (!a.ok || !b.ok) {
        Fail(std::string("idle ") + state + " " + who + ": not readable");
        return;
    }
    const double os = (a.osCpuMs >= 0 && b.osCpuMs >= 0) ? (b.osCpuMs - a.osCpuMs) / seconds : -1;
    bench::Record(std::string("idle ") + state + " " + who + " " + bench::Fixed(seconds, 1) + " " +
                  bench::Fixed((b.cpuMs - a.cpuMs) / seconds, 4) + " " +
                  bench::Fixed(static_cast<double>(b.wakeups - a.wakeups) / seconds, 2) + " " +
                  (os >= 0 ? bench::Fixed(os, 4) : std::string("-")));
}

// The host (and companion, and under Wine the wineserver) while nobody calls anything. The
// processes are found and their files opened first, and the host's own counters are read last
// before the pause and first after it, so that the measuring adds as little as it can: what is
// left is the one wake-up of this thread at the end of its pause.
void MeasureIdle(const char* state, double seconds) {
    const std::string server = bench::FindProc("wineserver", true);
    bench::OpenCounters hostCounters(bench::SelfProcId());
    bench::OpenCounters companionCounters(bench::CompanionProcId());
    bench::OpenCounters serverCounters(server);
    const double hostOs0 = bench::SelfOsCpuMs();
    bench::ProcSample companion0 = companionCounters.Read();
    const bench::ProcSample server0 = serverCounters.Read();
    bench::ProcSample host0 = hostCounters.Read();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    bench::ProcSample host1 = hostCounters.Read();
    const double took = bench::MsSince(start) / 1000.0;
    bench::ProcSample companion1 = companionCounters.Read();
    const bench::ProcSample server1 = serverCounters.Read();
    host0.osCpuMs = hostOs0;
    host1.osCpuMs = bench::SelfOsCpuMs();
    companion0.osCpuMs = companion0.ok ? bench::StatTicksMs(companion0.statTicks) : -1;
    companion1.osCpuMs = companion1.ok ? bench::StatTicksMs(companion1.statTicks) : -1;
    RecordIdle(state, "host", took, host0, host1);
    if (companion0.ok || companion1.ok)
        RecordIdle(state, "companion", took, companion0, companion1);
    if (!server.empty()) RecordIdle(state, "wineserver", took, server0, server1);
}

// Sampled once the companion has gone: its closing notice may still hold a connection open.
void RecordResources(const std::string& phase) {
    if (!AwaitCompanionGone()) Fail("the companion did not go before " + phase);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bench::ProcSample s = bench::SelfSample();
    bench::Record("res " + phase + " " + std::to_string(s.rssKb) + " " +
                  std::to_string(s.descriptors) + " " + std::to_string(s.handles) + " " +
                  std::to_string(s.threads));
}

bool MixedRequest(int i) {
    switch (i % 3) {
        case 0:
            return TextCall(VLQX7310_GetVersion);
        case 1:
            return TextCall(VLQX7310_GetSerial);
        default:
            return SetEmptyLogo();
    }
}

void Requests(int count) {
    for (int i = 0; i < count; ++i)
        if (!MixedRequest(i)) Fail("request " + std::to_string(i) + " failed");
}

void Sessions(int count) {
    for (int i = 0; i < count; ++i)
        if (Open()) Close();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"VLQX7310 benchmark: a host against the product companion"};
    int calls = 200, signings = 20, requests = 10000, sessions = 1000, warmup = 100;
    double idleSeconds = 10;
    app.add_option("--calls", calls, "timed calls of each export");
    app.add_option("--signings", signings, "whole signings (the pad takes 0.2 s each)");
    app.add_option("--idle-seconds", idleSeconds, "length of each idle measurement");
    app.add_option("--requests", requests, "requests between the resource samples");
    app.add_option("--sessions", sessions, "sessions between the resource samples");
    app.add_option("--warmup", warmup, "requests (and a tenth as many sessions) before them");
    CLI11_PARSE(app, argc, argv);

    int traceFd = -1;
    FILE* records = nullptr;
    if (!bench::SplitStdout(&traceFd, &records)) {
        std::fprintf(stderr, "bench_host: cannot split standard output\n");
        return 1;
    }
    bench::RecordStream() = records;
    std::thread(ReadTraces, traceFd).detach();

    for (int i = 0; i < 1000 && !VLQX7310_Ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!VLQX7310_Ready()) {
        bench::Record("error the library's window did not come up");
        return 1;
    }
    // A folder of this run's own: two checkouts' benchmarks may run at once, and the one that
    // ends first removes its folder (an unseeded rand() gave both the same name).
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    std::random_device entropy;
    std::filesystem::path out;
    do {
        out = temp / ("vlqx-bench-" + std::to_string(entropy()));
    } while (!std::filesystem::create_directory(out, error) && !error);
    const SignParamBlock block = SignBlock(std::filesystem::absolute(out, error));

    // The process's own start (under Wine also its runtime's) settles first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    MeasureIdle("loaded", idleSeconds);
    // One session first: the first start also loads the companion's files.
    if (Open()) Close();
    MeasureSessions(calls);

    if (Open()) {
        MeasureCalls("GetVersion", calls, [] { return TextCall(VLQX7310_GetVersion); });
        MeasureCalls("GetSerial", calls, [] { return TextCall(VLQX7310_GetSerial); });
        MeasureCalls("SetLogoImage", calls, SetEmptyLogo);
        MeasureSigning(block, calls, signings);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        MeasureIdle("session", idleSeconds);
        Close();
    }

    // Resources: after a warm-up, after many requests in one session, after many sessions.
    if (AwaitCompanionGone() && Open()) {
        Requests(warmup);
        Close();
    }
    Sessions(std::max(1, warmup / 10));
    RecordResources("warm-up");
    if (Open()) {
        Requests(requests);
        Close();
    }
    RecordResources("after-" + std::to_string(requests) + "-requests");
    Sessions(sessions);
    RecordResources("after-" + std::to_string(sessions) + "-sessions");

    std::filesystem::remove_all(out, error);
    bench::Record("errors " + std::to_string(g_errors));
    std::fflush(records);
    return 0;
}
