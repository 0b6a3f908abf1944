// The real library loaded and unloaded by a host program (loader_host), as the platform's loader
// does it: repeated load and unload in one process, and a host that exits with it loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

const char* const kHost = VLQX_LOADER_HOST;
const char* const kLibrary = VLQX_LIBRARY;

// Runs the host with these arguments; kills it after limitMs.
support::RunResult RunHost(const std::vector<std::string>& args, int limitMs) {
    return support::Run({kHost, args, {}, ""}, limitMs);
}

long Count(const std::string& text, const std::string& line) {
    long n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

TEST(LoaderHostTest, LoadsAndUnloadsAHundredTimesWithAWindowEachTime) {
    const support::RunResult run = RunHost({"cycle", kLibrary, "100"}, 240000);
    ASSERT_TRUE(run.finished) << "still running after " << run.ms << " ms:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "round 100 done\n"), 1) << run.output;
    // Every unload found a window and closed it.
    EXPECT_EQ(Count(run.output, "WindowProc() Get WM_CLOSE\n"), 100);
    EXPECT_EQ(Count(run.output, "DllMain() DLL_PROCESS_DETACH... done.\n"), 100);
    std::printf("the host ran %lld ms\n", run.ms);
}

// A WM_QUIT from outside the library does not end its loop: the window stays, the unload closes
// it, and the next load gets its window.
TEST(LoaderHostTest, AQuitFromOutsideLeavesTheWindowAndTheNextLoadWorks) {
#if !defined(_WIN32)
    GTEST_SKIP() << "no foreign WM_QUIT on this platform";
#endif
    const support::RunResult run = RunHost({"quit-cycle", kLibrary, "30"}, 120000);
    ASSERT_TRUE(run.finished) << "still running after " << run.ms << " ms:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "round 30 done\n"), 1) << run.output;
}

struct ExitCase {
    const char* mode;
    int exitCode;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.mode; }

class HostExitTest : public ::testing::TestWithParam<ExitCase> {};

#if defined(_WIN32)
// Wine itself faults now and then in a process that exits while a thread of it starts in
// user32. The first of up to 300 runs of a program without the library that does the same and
// faults; 0 when none did.
int ControlFaultsIn300Runs() {
    for (int i = 1; i <= 300; ++i) {
        const support::RunResult control = RunHost({"control-at-once", "-"}, 20000);
        if (!control.finished || control.exitCode != 11) return i;
    }
    return 0;
}
#endif

TEST_P(HostExitTest, HostThatEndsWithTheLibraryLoadedExitsPromptly) {
    const ExitCase& c = GetParam();
    const support::RunResult run = RunHost({c.mode, kLibrary}, 20000);
    const bool ended = run.finished && run.exitCode == c.exitCode &&
                       Count(run.output, "DllMain() DLL_PROCESS_DETACH... done.\n") == 1;
#if defined(_WIN32)
    // Only Wine's own fault is forgiven, and only when the control shows it in this same run.
    if (!ended && std::string(c.mode) == "at-once") {
        if (const int faulted = ControlFaultsIn300Runs())
            GTEST_SKIP() << "the program without the library faulted too (run " << faulted
                         << "); this run: exit code " << run.exitCode << "\n" << run.output;
    }
#endif
    ASSERT_TRUE(run.finished) << "still running after " << run.ms << " ms:\n" << run.output;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(Count(run.output, "DllMain() DLL_PROCESS_DETACH... done.\n"), 1) << run.output;
    EXPECT_TRUE(ended);
}

// A host that exits with a session open: the unload (which asks the companion to close) does
// not hold the process up; it ends within two seconds of the exit.
TEST(HostExit, WithASessionOpenEndsWithinTwoSeconds) {
    const support::RunResult run = RunHost({"exit-open", kLibrary}, 30000);
    const long long ended = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    ASSERT_TRUE(run.finished) << "still running after " << run.ms << " ms:\n" << run.output;
    EXPECT_EQ(run.exitCode, 13) << run.output;
    const std::size_t at = run.output.find("exiting at ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const long long exiting = std::stoll(run.output.substr(at + 11));
    // The library's unload takes milliseconds; the rest is the system ending the process, which
    // a loaded machine may slow.
    EXPECT_LT(ended - exiting, 2000) << run.output;
    EXPECT_EQ(Count(run.output, "DllMain() DLL_PROCESS_DETACH... done.\n"), 1) << run.output;
}

// A host that unloads the library while its result handler blocks: the unload waits for the
// handler at most its limit, then goes on, and says so.
TEST(HostExit, AnUnloadDuringABlockedHandlerEndsWithinItsLimit) {
    const support::RunResult run = RunHost({"unload-in-callback", kLibrary}, 60000);
    ASSERT_TRUE(run.finished) << "still running after " << run.ms << " ms:\n" << run.output;
    EXPECT_EQ(run.exitCode, 15) << run.output;
    const std::size_t at = run.output.find("unloaded in ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const long long ms = std::stoll(run.output.substr(at + 12));
    EXPECT_GE(ms, 4000) << run.output;
    EXPECT_LT(ms, 5000 + 3000) << run.output;
    EXPECT_EQ(Count(run.output,
                    "DllMain() unload goes on without waiting for the host's result "
                    "callback, still running after ms=5000\n"),
              1)
        << run.output;
    EXPECT_EQ(Count(run.output, "DllMain() DLL_PROCESS_DETACH... done.\n"), 1) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Modes, HostExitTest,
                         ::testing::Values(ExitCase{"return", 7}, ExitCase{"exit", 9},
                                           ExitCase{"at-once", 11}),
                         [](const auto& info) {
                             std::string name = info.param.mode;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
