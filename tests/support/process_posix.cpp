// process_posix.cpp: the process helper on fork, exec and waitpid.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/internal.h"
#include "support/process.h"

extern char** environ;

namespace support {
namespace {

// Runs before the fork, since building strings allocates memory, which the child may not do
// between fork and exec.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string entry = *p;
        bool replaced = false;
        // The equals sign is part of the comparison: an option named PATH replaces PATH=/bin but
        // leaves PATHS=/x alone.
        for (const auto& [name, value] : options.env)
            replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into texts, which must stay alive and unchanged until execve; the closing null
// is how execve finds the end.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(&text[0]);
    out.push_back(nullptr);
    return out;
}

// An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool ProcessStart(const ProcessOptions& options, Process* process) {
    *process = Process{};
    const std::string outputPath = NewOutputPath();
    std::vector<std::string> args = options.args;
    std::error_code pathError;
    // Made absolute before the child's chdir, or a relative program would be looked for under
    // workDir.
    args.insert(args.begin(), std::filesystem::absolute(options.program, pathError).string());
    std::vector<std::string> env = ChildEnvironment(options);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    // Close-on-exec keeps these descriptors out of started programs; the copies dup2 makes on 0, 1
    // and 2 do not carry the flag and survive the exec.
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    if (out < 0 || in < 0 || pipe2(report, O_CLOEXEC) != 0) {
        for (int fd : {out, in, report[0], report[1]})
            if (fd >= 0) close(fd);
        unlink(outputPath.c_str());
        return false;
    }
    // Only async-signal-safe calls between fork and exec; the child's errno comes back
    // through the pipe, whose write end closes on a successful exec.
    const pid_t pid = fork();
    if (pid == 0) {
        // A blocked-signal mask passes through both fork and exec, so the program would otherwise
        // start with the calling thread's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The child leads a new group whose id is its own pid, which lets ProcessKill signal the
        // group as -pid.
        setpgid(0, 0);
        int error = 0;
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) error = errno;
        if (error == 0 && (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)) error = errno;
        if (error == 0) {
            execve(argv[0], argv.data(), envp.data());
            error = errno;
        }
        // Reached only when a step above failed or execve returned, which it does only on failure.
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        // Unlike exit, _exit runs no exit handlers and flushes none of the stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // The parent's own write end has to go before the read, or the read would never see end of
    // file after a successful exec.
    close(report[1]);
    close(out);
    close(in);
    int error = 0;
    ssize_t got = 0;
    if (pid > 0) {
        // Blocks until the exec closes the pipe, giving 0 bytes, or the child reports its errno,
        // giving sizeof error bytes.
        while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
    }
    close(report[0]);
    if (pid < 0 || got == static_cast<ssize_t>(sizeof error)) {
        // Collects the child that reported a failure, which would otherwise stay a zombie.
        if (pid > 0) waitpid(pid, nullptr, 0);
        unlink(outputPath.c_str());
        return false;
    }
    process->pid = pid;
    process->outputPath = outputPath;
    return true;
}

bool ProcessWait(Process* process, int limitMs) {
    if (process->ended) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int status = 0;
        // Asked before the deadline is checked, so a limit of 0 still notices a program that has
        // already ended.
        const pid_t got = waitpid(process->pid, &status, WNOHANG);
        if (got == process->pid) {
            process->ended = true;
            process->exitCode = ExitCodeOf(status);
            return true;
        }
        if (got < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ProcessKill(Process* process) {
    // With pid 0 the group kill would hit this process's own group, and once a child is collected
    // its pid may belong to another process.
    if (process->pid <= 0 || process->ended) return;
    // The whole group: what the program started in it goes too.
    kill(-process->pid, SIGKILL);
    // Reaches the program even if it has moved itself to another group.
    kill(process->pid, SIGKILL);
    int status = 0;
    while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
    }
    process->ended = true;
}

void ProcessCleanup(Process* process) {
    ProcessKill(process);
    RemoveOutput(process->outputPath);
    *process = Process{};
}

int OwnPid() { return static_cast<int>(getpid()); }

bool ProcessAlive(int pid) {
    // Signal 0 delivers nothing and only tests that the pid can be signalled; a zombie passes, so
    // the state is read next.
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');  // the name may hold spaces and parentheses
    // In "42 (a b) S 1" the state letter S stands two characters after the last parenthesis.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

namespace {

bool RunsProgram(int pid, const std::string& programFile) {
    std::error_code error;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error && exe.filename() == programFile;
}

}  // namespace

bool ProgramRuns(int pid, const std::string& programFile) {
    return pid > 0 && RunsProgram(pid, programFile) && ProcessAlive(pid);
}

void Kill(int pid, const std::string& programFile) {
    if (pid <= 0 || !RunsProgram(pid, programFile)) return;
    kill(pid, SIGKILL);
    // Polls because the process need not be a child of this one, which waitpid would require; 500
    // rounds of 10 ms make the 5 s limit.
    for (int i = 0; i < 500 && ProcessAlive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string UnixProcFolder() { return "/proc"; }

bool UnixSignal(int unixPid, const std::string& signal, bool awaitEffect) {
    const int number = signal == "STOP"   ? SIGSTOP
                       : signal == "CONT" ? SIGCONT
                       : signal == "KILL" ? SIGKILL
                                          : 0;
    if (unixPid <= 0 || number == 0 || kill(unixPid, number) != 0) return false;
    if (!awaitEffect) return true;
    for (int i = 0; i < 1000; ++i) {
        if (UnixSignalShows(unixPid, signal)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void SetEnv(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { unsetenv(name.c_str()); }

}  // namespace support
