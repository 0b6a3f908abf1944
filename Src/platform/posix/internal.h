// internal.h: what the POSIX platform files share among themselves (and with the channel's tests).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/channel_frame.h"
#include "text/utf.h"

/// Splits a command line's arguments by the Windows rules (CommandLineToArgvW, after argv[0]).
std::vector<std::string> PosixSplitCommandLine(const std::string& line);

/// The system calls of the backend that a test may fail, one entry each (as SQLite's aSyscall):
/// a test replaces an entry and restores it from g_posixSysDefault. Each has the signature and
/// the errno contract of the call it is named after.
struct PosixSyscalls {
    int (*socket)(int domain, int type, int protocol);
    int (*bind)(int fd, const sockaddr* addr, socklen_t len);
    int (*listen)(int fd, int backlog);
    int (*accept4)(int fd, sockaddr* addr, socklen_t* len, int flags);
    int (*connect)(int fd, const sockaddr* addr, socklen_t len);
    int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
    int (*eventfd)(unsigned initial, int flags);
    int (*pipe2)(int fds[2], int flags);
    pid_t (*fork)();
    int (*execv)(const char* path, char* const argv[]);
    int (*pidfd_open)(pid_t pid, unsigned flags);
};
/// pidfd_open(2); -1 with ENOSYS where the system has no such call.
int PosixPidfdOpen(pid_t pid, unsigned flags);
extern PosixSyscalls g_posixSys;
extern const PosixSyscalls g_posixSysDefault;

/// Limits of the channel (see the design note in channel.h).
constexpr std::size_t kPostedQueueLimit = 10000;
constexpr std::size_t kHeldConnectionLimit = 64;
/// How long a held connection may stay without a byte before a new one may push it out.
constexpr std::uint64_t kIdleGraceMs = 50;
constexpr std::uint32_t kFrameDeadlineMs = 5000;
constexpr std::uint32_t kPostAnswerMs = 50;

/// The socket address of a window's endpoint; false for a handle no window can have.
bool PosixEndpointAddress(std::int32_t handle, sockaddr_un* addr, socklen_t* len);

/// The per-thread side of the channel: the wake descriptor, the posted queue, WM_QUIT, and the
/// connections the thread is reading. StartThread makes one for each thread so that WakeThread
/// works before the thread first waits; other threads get one when they first need it.
struct PosixThreadQueue;
std::shared_ptr<PosixThreadQueue> PosixNewThreadQueue();
/// Binds the calling thread to the queue (StartThread's threads, before their procedure).
void PosixThreadBegins(const std::shared_ptr<PosixThreadQueue>& queue);
/// Closes the calling thread's windows and connections as it ends.
void PosixThreadEnds();
/// WakeThread on the thread that owns the queue.
void PosixWakeQueue(PosixThreadQueue* queue);

/// The process id of the sender of the message the calling thread is handling: inside a
/// procedure called for a sent message, that message's sender; otherwise the sender of the
/// posted message the thread took last. The process's own id for its own messages; 0 when not
/// known (no message yet).
std::uint32_t PosixMessageSenderPid();

// The message channel (channel*.cpp, mapped in channel.h), for the tables beside its parts.
bool PosixRegisterWindowClass(const VlqxChar* className, PlatWndProc proc);
void PosixUnregisterWindowClass(const VlqxChar* className);
PlatWnd PosixCreateMessageWindow(const VlqxChar* className, const VlqxChar* title);
void PosixShowWindow(PlatWnd wnd);
bool PosixDestroyWindow(PlatWnd wnd);
bool PosixIsWindow(PlatWnd wnd);
std::uint32_t PosixRegisterMessage(const VlqxChar* name);
std::uint32_t PosixWindowProcessId(PlatWnd wnd);
void PosixPostQuitMessage(int exitCode);
bool PosixPeekMessage(PlatMsg* msg);
bool PosixWaitMessageOrProcessEnd(PlatMsg* msg, std::uint32_t timeoutMs, void* watch);
/// The descriptor of a WatchProcess watch (process.cpp).
int PosixWatchDescriptor(void* watch);
void* PosixWatchProcess(std::uint32_t pid);
bool PosixWatchedProcessEnded(void* watch);
void PosixCloseProcessWatch(void* watch);
// The hidden, detached start of a program (process_start.cpp).
std::intptr_t PosixShellStartHidden(const VlqxChar* file, const VlqxChar* parameters,
                                    void** started);
void PosixEndStartedProcess(void* started);

// The companion's output files (files.cpp).
void* PosixCreateNewFile(const VlqxChar* path, bool* exists);
bool PosixWriteNewFile(void* file, const void* data, std::size_t n);
bool PosixCloseNewFile(void* file);
bool PosixMoveNoReplace(const VlqxChar* from, const VlqxChar* to, bool* exists);
bool PosixRemoveName(const VlqxChar* path);
// One TCP exchange (net.cpp).
bool PosixNetExchange(const char* host, std::uint16_t port, const void* data, std::size_t n,
                      char* buf, std::size_t cap, std::size_t* got, std::uint32_t timeoutMs);
