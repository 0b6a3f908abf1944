// process.cpp: the process walk over /proc, process watches, the library's own file and the
// fork handler, with the tables of processes and of the companion.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
std::string ProgramPath(unsigned pid) {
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
std::string ProgramName(unsigned pid) {
    const std::string exe = ProgramPath(pid);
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
            const VlqxString name = Utf8ToUtf16Lenient(ProgramName(pid));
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
    const VlqxString image = Utf8ToUtf16Lenient(ProgramName(pid));
    if (image.empty()) return false;
    const std::size_t n = std::min<std::size_t>(image.size(), 259);
    std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n), name);
    name[n] = 0;
    return true;
}

bool PosixProcessImagePath(std::uint32_t pid, VlqxChar* path, std::uint32_t capacity) {
    if (!PosixOpenProcessFullAccess(pid)) return false;
    const VlqxString image = Utf8ToUtf16Lenient(ProgramPath(pid));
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
