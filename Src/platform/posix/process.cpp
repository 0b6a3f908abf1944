// process.cpp: the process walk over /proc, process watches, the library's own file, the fork
// handler and the hidden, detached start of a program, with their tables.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "platform/companion_ops.h"
#include "platform/posix/internal.h"

namespace {

struct Snapshot {
    std::vector<PlatProcessEntry> entries;
    std::size_t next = 0;
};

// The path of the process's executable; empty when it cannot be read.
std::string ExePath(unsigned pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
    char target[4096];
    const ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return std::string();
    std::string exe(target, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe;
}

// The file name of the process's executable; empty when it cannot be read.
std::string ExeName(unsigned pid) {
    const std::string exe = ExePath(pid);
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

// The real user id on the "Uid:" line of the process's status; false when it cannot be read.
// Read with plain calls: the walk reads one status per process.
bool RealUid(unsigned pid, uid_t* uid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/status", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[2048];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    const char* line = std::strstr(text, "\nUid:");
    if (line == nullptr) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(line + 5, &end, 10);
    if (end == line + 5) return false;
    *uid = static_cast<uid_t>(value);
    return true;
}

char ProcessState(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const std::size_t close = line.rfind(')');  // the name may hold spaces and parentheses
    return (close == std::string::npos || close + 2 >= line.size()) ? 0 : line[close + 2];
}

// Taken while the library loads: a path the loader was given relative to the current directory
// would name another file once the host changes directory.
std::string OwnFileNow() {
    Dl_info info{};
    char resolved[PATH_MAX];
    if (dladdr(reinterpret_cast<void*>(&OwnFileNow), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] != 0 && realpath(info.dli_fname, resolved) != nullptr)
        return resolved;
    const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    return n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : std::string();
}
const std::string g_ownFile = OwnFileNow();

bool LibraryFile(VlqxChar* path, std::uint32_t capacity) {
    if (g_ownFile.empty()) return false;
    // A file name's bytes that are no UTF-8 cannot name the file in UTF-16 either.
    const VlqxString wide = Utf8ToUtf16Lenient(g_ownFile);
    if (wide.size() + 1 > capacity) return false;
    std::copy(wide.begin(), wide.end(), path);
    path[wide.size()] = 0;
    return true;
}

// The handler of the library's logic for forked children; one registration for the process.
std::atomic<void (*)()> g_forkChildReset{nullptr};
void ForkChild() {
    if (void (*reset)() = g_forkChildReset.load(std::memory_order_acquire)) reset();
}
const int g_forkChildRegistered = pthread_atfork(nullptr, nullptr, ForkChild);

void OnForkChild(void (*reset)()) { g_forkChildReset.store(reset, std::memory_order_release); }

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

void* PosixProcessSnapshot() {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return nullptr;
    std::vector<unsigned> pids;
    while (dirent* ent = readdir(dir)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(ent->d_name, &end, 10);
        uid_t uid = 0;
        // Another user's processes are not the caller's: on a shared machine another user's
        // companion must not count as this host's.
        if (end != ent->d_name && *end == 0 && pid > 0 &&
            RealUid(static_cast<unsigned>(pid), &uid) && uid == getuid())
            pids.push_back(static_cast<unsigned>(pid));
    }
    closedir(dir);
    std::sort(pids.begin(), pids.end());
    // Out of memory is no snapshot, as the contract says, never an exception into the caller.
    Snapshot* snapshot = new (std::nothrow) Snapshot;
    if (snapshot == nullptr) return nullptr;
    try {
        snapshot->entries.reserve(pids.size());
        for (unsigned pid : pids) {
            PlatProcessEntry entry{};
            entry.pid = pid;
            const VlqxString name = Utf8ToUtf16Lenient(ExeName(pid));
            const std::size_t n = std::min<std::size_t>(name.size(), 259);
            std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), entry.exeFile);
            snapshot->entries.push_back(entry);
        }
    } catch (const std::bad_alloc&) {
        delete snapshot;
        return nullptr;
    }
    return snapshot;
}

bool PosixProcessNext(void* snapshot, bool first, PlatProcessEntry* entry) {
    Snapshot* s = static_cast<Snapshot*>(snapshot);
    if (first) s->next = 0;
    if (s->next >= s->entries.size()) return false;
    *entry = s->entries[s->next++];
    return true;
}

void PosixCloseSnapshot(void* snapshot) { delete static_cast<Snapshot*>(snapshot); }

// Full access means the caller may signal the process; a zombie no longer runs.
bool PosixOpenProcessFullAccess(std::uint32_t pid) {
    if (pid == 0 || kill(static_cast<pid_t>(pid), 0) != 0) return false;
    const char state = ProcessState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

bool PosixProcessImageName(std::uint32_t pid, VlqxChar* name) {
    if (!PosixOpenProcessFullAccess(pid)) return false;
    const VlqxString image = Utf8ToUtf16Lenient(ExeName(pid));
    if (image.empty()) return false;
    const std::size_t n = std::min<std::size_t>(image.size(), 259);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n), name);
    name[n] = 0;
    return true;
}

bool PosixProcessImagePath(std::uint32_t pid, VlqxChar* path, std::uint32_t capacity) {
    if (!PosixOpenProcessFullAccess(pid)) return false;
    const VlqxString image = Utf8ToUtf16Lenient(ExePath(pid));
    if (image.empty() || image.size() + 1 > capacity) return false;
    path[image.copy(path, image.size())] = 0;
    return true;
}

int PosixPidfdOpen(pid_t pid, unsigned flags) {
#if defined(SYS_pidfd_open)
    return static_cast<int>(syscall(SYS_pidfd_open, pid, flags));
#else
    (void)pid;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// A process descriptor: it reads as ready once the process has ended, and names no other
// process after the id is reused.
void* PosixWatchProcess(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return nullptr;
    const int fd = g_posixSys.pidfd_open(static_cast<pid_t>(pid), 0);
    if (fd < 0) return nullptr;
    int* watch = new (std::nothrow) int(fd);
    if (watch == nullptr) close(fd);
    return watch;
}

int PosixWatchDescriptor(void* watch) { return *static_cast<int*>(watch); }

bool PosixWatchedProcessEnded(void* watch) {
    pollfd p{*static_cast<int*>(watch), POLLIN, 0};
    return g_posixSys.poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void PosixCloseProcessWatch(void* watch) {
    if (watch == nullptr) return;
    close(*static_cast<int*>(watch));
    delete static_cast<int*>(watch);
}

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

namespace {

// constexpr, so that the tables are in place before any constructor of the library runs.
constexpr PlatformProcesses MakeProcesses() {
    PlatformProcesses t{};
    t.ProcessSnapshot = &PosixProcessSnapshot;
    t.ProcessNext = &PosixProcessNext;
    t.CloseSnapshot = &PosixCloseSnapshot;
    t.OpenProcessFullAccess = &PosixOpenProcessFullAccess;
    t.ProcessImageName = &PosixProcessImageName;
    t.ProcessImagePath = &PosixProcessImagePath;
    t.LibraryFile = &LibraryFile;
    t.OnForkChild = &OnForkChild;
    t.ShellStartHidden = &PosixShellStartHidden;
    t.StartedProcessEnded = &PosixWatchedProcessEnded;
    t.EndStartedProcess = &PosixEndStartedProcess;
    t.CloseStartedProcess = &PosixCloseProcessWatch;
    return t;
}

constexpr PlatformCompanion MakeCompanion() {
    PlatformCompanion t{};
    t.Peek = &PosixPeekMessage;
    t.WaitMessageOrProcessEnd = &PosixWaitMessageOrProcessEnd;
    t.WatchProcess = &PosixWatchProcess;
    t.WatchedProcessEnded = &PosixWatchedProcessEnded;
    t.CloseProcessWatch = &PosixCloseProcessWatch;
    t.CreateNewFile = &PosixCreateNewFile;
    t.WriteNewFile = &PosixWriteNewFile;
    t.CloseNewFile = &PosixCloseNewFile;
    t.MoveNoReplace = &PosixMoveNoReplace;
    t.RemoveName = &PosixRemoveName;
    t.NetExchange = &PosixNetExchange;
    return t;
}

}  // namespace

constexpr PlatformProcesses g_platProcessesDefault = MakeProcesses();
PlatformProcesses g_platProcesses = g_platProcessesDefault;
constexpr PlatformCompanion g_platCompanionDefault = MakeCompanion();
PlatformCompanion g_platCompanion = g_platCompanionDefault;
