// channel.h: what the parts of the POSIX message channel share. Window messages travel between
// threads and processes over local sockets; this note is the map of the parts.
//
// Endpoints (channel_endpoint.cpp). A window is a listening Unix stream socket in Linux's
// abstract namespace, named "vlqx7310-<uid>-<handle>" with its positive 32-bit handle. No file is
// made: the name goes with the last descriptor, so a killed process leaves nothing behind, and
// there is no directory that another user could make first. Anyone may bind an abstract name, so
// both ends check the other side's uid (SO_PEERCRED): the owner drops a connection from another
// user, and a sender treats a listener of another user as no window. A handle whose name is
// taken is skipped at creation. Peers of the same user are trusted as window messages are: any
// process of the user may post or send to any of the user's windows; PosixMessageSenderPid tells
// the sender's process, for a window that wants to accept a message only from a process it knows.
// A child made by fork without exec starts with no windows and draws handles of its own.
//
// Frames (channel_frame.cpp). One message per connection: a WireHeader, the payload (a sent
// WM_COPYDATA only), then the receiver's answer, an int64 (the procedure's result; for a post 1
// when queued, 0 when the queue is full). The receiver builds the copy-data record its procedure
// sees; no value from a peer is ever used as a pointer. A message whose lParam is a pointer
// cannot be posted (the post fails at the sender, as Windows' ERROR_MESSAGE_SYNC_ONLY, and such a
// frame is dropped at the receiver); WM_COPYDATA is the only one that can be sent. A FrameReader
// takes a frame in whatever pieces arrive and never reads past its end.
//
// Queues (channel_queue.cpp). Each thread has a queue: a wake descriptor (an eventfd), its posted
// messages, WM_QUIT. A posted message goes to the owner thread's queue, at most kPostedQueueLimit
// of them; a post beyond fails and its sender sees it (within the process at once; from another
// process the answer is 0). A sent message is handled as soon as its frame is whole, before any
// posted message is taken; WM_QUIT comes after the posted ones, as on Windows, and a destroyed
// window's posted messages go with it.
//
// Serving (channel_serve.cpp). Only a window's owner thread reads its connections, inside Peek
// and WaitMessage. It accepts without blocking, reads what each connection holds (at most
// kReadChunk a round), and handles a frame once it is whole. No read waits for a peer, so a peer
// that stays idle or trickles bytes delays nobody else; each connection must bring its whole
// frame within kFrameDeadlineMs, and a thread holds at most kHeldConnectionLimit connections (a
// new one pushes out one that stayed idle, else the oldest of the peer holding the most; every
// held one is partial). A listener whose accept fails for want of descriptors rests
// kAcceptPauseMs, its connections waiting in the backlog; once the shortage has lasted
// kShortageGraceMs, each waiting connection is accepted through the process's reserve
// descriptor and closed at once, so that its sender fails at once instead of waiting.
//
// Sends and waits (channel.cpp). WaitMessage blocks in poll() on the listeners, the held
// connections and the thread's wake descriptor; while idle the only timer is a held connection's
// deadline. Send waits for the answer without limit, SendTimeout at most its time, for writing
// the frame as well as for the answer. A post to another process waits at most kPostAnswerMs for
// its answer; without one in time it counts as queued (the frame waits on its connection until
// the owner thread serves it).
#pragma once

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/channel_frame.h"
#include "platform/posix/internal.h"

namespace channel {

constexpr std::size_t kReadChunk = 256u << 10;
constexpr std::uint64_t kNever = ~std::uint64_t{0};

struct Queued {
    PlatMsg msg;
    std::uint32_t senderPid;
};

struct Connection {
    int fd;
    std::int32_t handle;
    std::uint32_t peerPid;
    std::uint64_t deadline;
    FrameReader frame;
};

}  // namespace channel

struct PosixThreadQueue : std::enable_shared_from_this<PosixThreadQueue> {
    // Set by the thread before it makes a window: other threads tell the owner by it, without
    // touching thread-local storage (a host thread's block for an unloaded library stays behind).
    pthread_t thread{};
    int wakeFd = -1;
    std::atomic<std::uint8_t> woken{0};
    std::deque<channel::Queued> posted;  // g_lock
    bool ended = false;                  // g_lock
    // The owner thread's alone.
    bool quitPosted = false;
    int quitCode = 0;
    std::vector<channel::Connection> held;

    ~PosixThreadQueue() {
        for (const channel::Connection& c : held) close(c.fd);
        if (wakeFd >= 0) close(wakeFd);
    }
};

namespace channel {

struct Endpoint {
    int listenFd;
    std::shared_ptr<PosixThreadQueue> owner;
    PlatWndProc proc;
    std::uint64_t pausedUntil;
    std::u16string className;  // its class stays registered while the endpoint lives
    std::uint64_t shortSince =
        0;  // when accept first failed for want of descriptors; 0: it did not
};

// Endpoints (channel_endpoint.cpp). g_lock guards the endpoints, the classes, every queue's
// posted messages and the reserve descriptor (channel_serve.cpp).
extern std::mutex g_lock;
extern std::map<std::int32_t, Endpoint> g_endpoints;
Endpoint* FindLocked(std::int32_t handle);
bool OwnedByCaller(const Endpoint& ep);
bool PeerCred(int fd, ucred* cred);
constexpr int kDialGone = -1;
constexpr int kDialBusy = -2;  // the window exists but takes no connection now (backlog full)
/// A connection to the window's endpoint, checked to be of this user, or kDialGone/kDialBusy.
int Dial(std::int32_t handle, std::uint32_t* pid);

// Queues (channel_queue.cpp).
extern thread_local PosixThreadQueue* t_queue;
extern thread_local std::uint32_t t_senderPid;
void Signal(PosixThreadQueue* q);
void Drain(PosixThreadQueue* q);
/// The calling thread's queue, made for a thread that StartThread did not start; null when no
/// memory is left.
PosixThreadQueue* OwnQueue();
bool EnqueueLocked(PosixThreadQueue* q, const PlatMsg& msg, std::uint32_t senderPid);
/// The next posted message, else WM_QUIT once asked for; the sender becomes the thread's.
bool Take(PosixThreadQueue* q, PlatMsg* msg);

// Serving (channel_serve.cpp).
struct Listener {
    std::int32_t handle;
    int fd;
    std::uint64_t pausedUntil;
    std::uint64_t shortSince;
};
/// Keeps the process's reserve descriptor open (made with its first window): the one a lasting
/// shortage of descriptors is met with. Under g_lock.
void HoldReserveLocked();
/// Closes the reserve again once the process's last window is gone. Under g_lock.
void ReleaseReserveLocked();
std::vector<Listener> OwnListeners(PosixThreadQueue* q);
/// One round: accepts, reads every held connection, and handles the frames that are whole.
void Serve(PosixThreadQueue* q);
/// How long the thread may sleep before something of its own falls due: a held connection's
/// deadline or a paused listener's end; -1 for no limit.
int NextDueMs(PosixThreadQueue* q, const std::vector<Listener>& listeners, std::uint64_t now);

inline std::uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

inline std::int32_t HandleOf(PlatWnd wnd) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(wnd));
}

inline PlatWnd WndOf(std::int32_t handle) {
    return reinterpret_cast<PlatWnd>(std::intptr_t{handle});
}

inline std::uint32_t OwnPid() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace channel
