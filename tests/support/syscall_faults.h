// syscall_faults.h: the POSIX backend's system calls failed on purpose, one call at a time, to
// reach the failures a real machine rarely gives (EMFILE, ENOMEM, EADDRINUSE, ...).
#pragma once

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>

#include "platform/posix/internal.h"

namespace support {

enum class Syscall {
    kNone,
    kSocket,
    kBind,
    kListen,
    kAccept,
    kConnect,
    kPoll,
    kEventfd,
    kPipe2,
    kFork,
    kExec,
    kPidfd
};

namespace detail {

// The armed fault; one at a time. Atomics: the backend's threads read it while a test arms it.
inline std::atomic<int> g_failCall{static_cast<int>(Syscall::kNone)};
inline std::atomic<int> g_failAfter{0};
inline std::atomic<int> g_failCount{0};  // -1: keeps failing
inline std::atomic<int> g_failErrno{0};
inline std::atomic<int> g_pollReturns{0};

inline void Arm(Syscall call, int error, int count, int after) {
    g_failCall.store(static_cast<int>(Syscall::kNone));
    g_failAfter.store(after);
    g_failCount.store(count);
    g_failErrno.store(error);
    g_failCall.store(static_cast<int>(call));
}

inline bool ShouldFail(Syscall call) {
    if (g_failCall.load() != static_cast<int>(call)) return false;
    for (int after = g_failAfter.load(); after > 0;)
        if (g_failAfter.compare_exchange_weak(after, after - 1)) return false;
    for (int count = g_failCount.load();;) {
        if (count == 0) return false;
        if (count < 0 || g_failCount.compare_exchange_weak(count, count - 1)) break;
    }
    errno = g_failErrno.load();
    return true;
}

inline int Socket(int d, int t, int p) {
    return ShouldFail(Syscall::kSocket) ? -1 : g_posixSysDefault.socket(d, t, p);
}
inline int Bind(int fd, const sockaddr* a, socklen_t l) {
    return ShouldFail(Syscall::kBind) ? -1 : g_posixSysDefault.bind(fd, a, l);
}
inline int Listen(int fd, int b) {
    return ShouldFail(Syscall::kListen) ? -1 : g_posixSysDefault.listen(fd, b);
}
inline int Accept(int fd, sockaddr* a, socklen_t* l, int f) {
    return ShouldFail(Syscall::kAccept) ? -1 : g_posixSysDefault.accept4(fd, a, l, f);
}
inline int Connect(int fd, const sockaddr* a, socklen_t l) {
    return ShouldFail(Syscall::kConnect) ? -1 : g_posixSysDefault.connect(fd, a, l);
}
inline int Poll(pollfd* f, nfds_t n, int t) {
    const int r = ShouldFail(Syscall::kPoll) ? -1 : g_posixSysDefault.poll(f, n, t);
    g_pollReturns.fetch_add(1);
    return r;
}
inline int Eventfd(unsigned v, int f) {
    return ShouldFail(Syscall::kEventfd) ? -1 : g_posixSysDefault.eventfd(v, f);
}
inline int Pipe2(int fds[2], int f) {
    return ShouldFail(Syscall::kPipe2) ? -1 : g_posixSysDefault.pipe2(fds, f);
}
inline pid_t Fork() { return ShouldFail(Syscall::kFork) ? -1 : g_posixSysDefault.fork(); }
inline int Execv(const char* p, char* const a[]) {
    return ShouldFail(Syscall::kExec) ? -1 : g_posixSysDefault.execv(p, a);
}
inline int PidfdOpen(pid_t pid, unsigned f) {
    return ShouldFail(Syscall::kPidfd) ? -1 : g_posixSysDefault.pidfd_open(pid, f);
}

}  // namespace detail

/// Puts a pass-through entry in place of every system call for its lifetime, restoring the
/// backend's own afterwards. The table's entries are plain pointers that the backend's threads
/// read unguarded, so it is swapped only here, before a test starts any thread and after they
/// have ended; SyscallFault then arms one call without touching the table.
class SyscallFaultLayer {
  public:
    SyscallFaultLayer() {
        detail::Arm(Syscall::kNone, 0, 0, 0);
        detail::g_pollReturns.store(0);
        g_posixSys = PosixSyscalls{detail::Socket,  detail::Bind,  detail::Listen,   detail::Accept,
                                   detail::Connect, detail::Poll,  detail::Eventfd,  detail::Pipe2,
                                   detail::Fork,    detail::Execv, detail::PidfdOpen};
    }
    ~SyscallFaultLayer() {
        g_posixSys = g_posixSysDefault;
        detail::Arm(Syscall::kNone, 0, 0, 0);
    }
    SyscallFaultLayer(const SyscallFaultLayer&) = delete;
    SyscallFaultLayer& operator=(const SyscallFaultLayer&) = delete;

    /// How many times poll has returned since the layer came or the count was reset.
    static int PollReturns() { return detail::g_pollReturns.load(); }
    static void ResetPollCount() { detail::g_pollReturns.store(0); }
};

/// While it lives (inside a SyscallFaultLayer), the call succeeds `after` times and then fails
/// with `error` `count` times (-1: every time). One fault at a time; a later one replaces it.
class SyscallFault {
  public:
    SyscallFault(Syscall call, int error, int count = -1, int after = 0) {
        detail::Arm(call, error, count, after);
    }
    ~SyscallFault() { detail::Arm(Syscall::kNone, 0, 0, 0); }
    SyscallFault(const SyscallFault&) = delete;
    SyscallFault& operator=(const SyscallFault&) = delete;
};

}  // namespace support
