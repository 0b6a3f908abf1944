// process_start.cpp: the hidden, detached start of a program and its end.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/internal.h"

namespace {

void MarkDescriptorsCloseOnExec() {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    rlimit lim;
    const long max = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                         ? static_cast<long>(lim.rlim_cur)
                         : 65536;
    for (int fd = 3; fd < max; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::intptr_t ShellErrorOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return 2;  // ERROR_FILE_NOT_FOUND
        case EACCES:
        case EPERM:
            return 5;  // ERROR_ACCESS_DENIED
        case ENOEXEC:
            return 11;  // ERROR_BAD_FORMAT
        case ENOMEM:
            return 8;  // ERROR_NOT_ENOUGH_MEMORY
        default:
            return 31;  // ERROR_GEN_FAILURE
    }
}

}  // namespace

std::vector<std::string> PosixSplitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') ++slashes, ++i;
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) arg.push_back('"'), ++i;
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(line[i++]);
            }
        }
        args.push_back(arg);
    }
    return args;
}

namespace {

// Reads one int whole; false when the writers have closed without one.
bool ReadInt(int fd, int* value) {
    ssize_t got;
    while ((got = read(fd, value, sizeof *value)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof *value);
}

}  // namespace

std::intptr_t PosixShellStartHidden(const VlqxChar* file, const VlqxChar* parameters,
                                    void** started) {
    if (started != nullptr) *started = nullptr;
    std::string path = Utf16ToUtf8Lenient(file);
    std::replace(path.begin(), path.end(), '\\', '/');
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return ShellErrorOf(errno);
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return ShellErrorOf(EACCES);

    std::vector<std::string> args = PosixSplitCommandLine(Utf16ToUtf8Lenient(parameters));
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2] = {-1, -1};
    // A socket, so that the release of a program already gone cannot raise SIGPIPE.
    int hold[2] = {-1, -1};
    if (devNull < 0 || g_posixSys.pipe2(report, O_CLOEXEC) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hold) != 0) {
        const int error = errno;
        for (int fd : {devNull, report[0], report[1]})
            if (fd >= 0) close(fd);
        return ShellErrorOf(error);
    }
    // Two forks: the program is reparented at once, so no zombie is left to reap. Only
    // async-signal-safe calls run between fork and exec.
    const pid_t child = g_posixSys.fork();
    if (child == 0) {
        setsid();
        const pid_t grandchild = g_posixSys.fork();
        if (grandchild != 0) {
            // The program's id, or the fork's error as a negative value.
            const int told = grandchild > 0 ? static_cast<int>(grandchild) : -errno;
            ssize_t ignored = write(report[1], &told, sizeof told);
            (void)ignored;
            _exit(grandchild > 0 ? 0 : 127);
        }
        // Held until the parent has a handle on this process: its id cannot be another's yet.
        close(hold[0]);
        char go = 0;
        while (read(hold[1], &go, 1) < 0 && errno == EINTR) {
        }
        // Standard error stays the host's: the program's diagnostics reach whoever runs it.
        dup2(devNull, 0);
        dup2(devNull, 1);
        MarkDescriptorsCloseOnExec();
        g_posixSys.execv(argv[0], argv.data());
        const int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    const int forkError = errno;
    close(report[1]);
    close(hold[1]);
    close(devNull);
    if (child < 0) {
        close(report[0]);
        close(hold[0]);
        return ShellErrorOf(forkError);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int program = 0;
    const bool told = ReadInt(report[0], &program);
    void* process =
        told && program > 0 ? PosixWatchProcess(static_cast<std::uint32_t>(program)) : nullptr;
    const char go = 1;
    send(hold[0], &go, 1, MSG_NOSIGNAL);
    close(hold[0]);
    int error = 0;
    if (!told || program <= 0) {
        error = told ? -program : 0;
    } else if (!ReadInt(report[0], &error)) {
        error = 0;  // the write end closes on exec: nothing read means the program runs
    }
    close(report[0]);
    const bool runs = told && program > 0 && error == 0;
    if (runs && started != nullptr) {
        *started = process;
    } else {
        PosixCloseProcessWatch(process);
    }
    return runs ? 42 : ShellErrorOf(error);
}

// The watch's process descriptor names the process it was opened for, whatever its id becomes.
void PosixEndStartedProcess(void* started) {
#if defined(SYS_pidfd_send_signal)
    syscall(SYS_pidfd_send_signal, PosixWatchDescriptor(started), SIGKILL, nullptr, 0);
#else
    (void)started;
#endif
}
