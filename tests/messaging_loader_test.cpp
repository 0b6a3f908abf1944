// The real library loaded and unloaded by a host program (loader_host), as the platform's loader
// does it: repeated load and unload in one process, and a host that exits with it loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace {

#if defined(_WIN32)
const char* const kHost = "loader_host.exe";
const char* const kLibrary = VLQX_LIBRARY_FILE;
#else
const char* const kHost = "./loader_host";
const std::string kLibraryPath = std::string("./") + VLQX_LIBRARY_FILE;
const char* const kLibrary = kLibraryPath.c_str();
#endif

struct HostRun {
    bool finished;  // false: killed at the limit
    int exitCode;
    long long ms;
    std::string output;  // standard output and error
};

// The file's text with the line ends of a Windows program's text-mode output made plain.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string out = text.str();
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return out;
}

// Runs the host with these arguments, its output to a file; kills it after limitMs.
HostRun RunHost(const std::vector<std::string>& args, int limitMs) {
    // A name of its own for every run: the file of a host that has just ended may still be open
    // for a moment (Wine closes its handles after the process is signalled), so its removal may
    // fail and the name must not come back.
    static int runs = 0;
    const std::string out = "loader_host-" + std::to_string(e2e::OwnPid()) + "-" +
                            std::to_string(++runs) + "-" + args[0] + ".txt";
    HostRun run{false, -1, 0, ""};
    const auto start = std::chrono::steady_clock::now();
#if defined(_WIN32)
    std::string command = kHost;
    for (const std::string& arg : args) command += " " + arg;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return run;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = file;
    si.hStdError = file;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(file);
    if (!started) return run;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limitMs)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        run.finished = true;
        run.exitCode = static_cast<int>(code);
    } else {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
#else
    std::vector<std::string> argv0 = {kHost};
    argv0.insert(argv0.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv0) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, kHost, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return run;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.finished = true;
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
#endif
    run.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
                 .count();
    run.output = ReadAll(out);
    std::remove(out.c_str());
    return run;
}

long Count(const std::string& text, const std::string& line) {
    long n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

TEST(LoaderHostTest, LoadsAndUnloadsAHundredTimesWithAWindowEachTime) {
    const HostRun run = RunHost({"cycle", kLibrary, "100"}, 240000);
    ASSERT_TRUE(run.finished) << "still running after " << run.ms << " ms:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "round 100 done\n"), 1) << run.output;
    // Every unload found a window and closed it.
    EXPECT_EQ(Count(run.output, "WindowProc() Get WM_CLOSE\n"), 100);
    EXPECT_EQ(Count(run.output, "DllMain() DLL_PROCESS_DETACH... done.\n"), 100);
    std::printf("the host ran %lld ms\n", run.ms);
}

// The loop ended by a WM_QUIT from outside leaves no window behind for the unload, so the class
// is unregistered and the next load gets its window.
TEST(LoaderHostTest, LoopEndedFromOutsideStillLetsTheNextLoadWork) {
#if !defined(_WIN32)
    GTEST_SKIP() << "no foreign WM_QUIT on this platform";
#endif
    const HostRun run = RunHost({"quit-cycle", kLibrary, "30"}, 120000);
    ASSERT_TRUE(run.finished) << "still running after " << run.ms << " ms:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(run.output, "round 30 done\n"), 1) << run.output;
}

struct ExitCase {
    const char* mode;
    int exitCode;
};

TEST(LoaderHostTest, HostThatEndsWithTheLibraryLoadedExitsPromptly) {
    const ExitCase cases[] = {{"return", 7}, {"exit", 9}, {"at-once", 11}};
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.mode);
        const HostRun run = RunHost({c.mode, kLibrary}, 20000);
        ASSERT_TRUE(run.finished) << "still running after " << run.ms << " ms:\n" << run.output;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(Count(run.output, "DllMain() DLL_PROCESS_DETACH... done.\n"), 1) << run.output;
    }
}

}  // namespace
