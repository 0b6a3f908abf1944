// channel.cpp: window messages between threads and processes over local sockets.
//
// Endpoints. A window is a listening Unix stream socket in Linux's abstract namespace, named
// "vlqx7310-<uid>-<handle>" with its positive 32-bit handle. No file is made: the name goes with
// the last descriptor, so a killed process leaves nothing behind, and there is no directory that
// another user could make first. Anyone may bind an abstract name, so both ends check the other
// side's uid (SO_PEERCRED): the owner drops a connection from another user, and a sender treats a
// listener of another user as no window. A handle whose name is taken is skipped at creation.
//
// Frames. One message per connection: a WireHeader, the payload (a sent WM_COPYDATA only), then
// the receiver's answer, an int64 (the procedure's result; for a post 1 when queued, 0 when the
// queue is full). The receiver builds the copy-data record its procedure sees; no value from a
// peer is ever used as a pointer. A message whose lParam is a pointer cannot be posted (the post
// fails at the sender, as Windows' ERROR_MESSAGE_SYNC_ONLY, and such a frame is dropped at the
// receiver); WM_COPYDATA is the only one that can be sent.
//
// Serving. Only a window's owner thread reads its connections, inside Peek and WaitMessage. It
// accepts without blocking, reads what each connection holds (at most kReadChunk a round), and
// handles a frame once it is whole. No read waits for a peer, so a peer that stays idle or
// trickles bytes delays nobody else; each connection must bring its whole frame within
// kFrameDeadlineMs, and a thread holds at most kHeldConnectionLimit connections (a new one pushes
// out one that stayed idle, else the oldest of the peer holding the most; every held one is
// partial). WaitMessage blocks in poll() on the listeners, the
// held connections and the thread's wake descriptor (an eventfd); while idle the only timer is a
// held connection's deadline.
//
// Queues. A posted message goes to the owner thread's queue, at most kPostedQueueLimit of them; a
// post beyond fails and its sender sees it (within the process at once; from another process the
// answer is 0). A sent message is handled as soon as its frame is whole, before any posted
// message is taken; WM_QUIT comes after the posted ones, as on Windows, and a destroyed window's
// posted messages go with it.
//
// Sends. Send waits for the answer without limit, SendTimeout at most its time, for writing the
// frame as well as for the answer. A post to another process waits at most kPostAnswerMs for its
// answer; without one in time it counts as queued (the frame waits on its connection until the
// owner thread serves it).
//
// Trust. Peers of the same user are trusted as window messages are: any process of the user may
// post or send to any of the user's windows. PosixMessageSenderPid tells the sender's process,
// for a window that wants to accept a message only from a process it knows.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stddef.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/internal.h"

namespace {

constexpr std::size_t kAcceptBudget = 64;  // per listener and round
constexpr std::size_t kReadChunk = 256u << 10;
constexpr std::uint32_t kAcceptPauseMs = 50;  // after accept fails for want of descriptors
constexpr std::uint32_t kDegradedSliceMs = 10;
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
    std::size_t headerGot;
    WireHeader header;
    std::vector<unsigned char> payload;  // what has arrived of it
};

std::uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

struct PosixThreadQueue : std::enable_shared_from_this<PosixThreadQueue> {
    // Set by the thread before it makes a window: other threads tell the owner by it, without
    // touching thread-local storage (a host thread's block for an unloaded library stays behind).
    pthread_t thread{};
    int wakeFd = -1;
    std::atomic<std::uint8_t> woken{0};
    std::deque<Queued> posted;  // g_lock
    bool ended = false;         // g_lock
    // The owner thread's alone.
    bool quitPosted = false;
    int quitCode = 0;
    std::vector<Connection> held;

    ~PosixThreadQueue() {
        for (const Connection& c : held) close(c.fd);
        if (wakeFd >= 0) close(wakeFd);
    }
};

namespace {

struct Endpoint {
    int listenFd;
    std::shared_ptr<PosixThreadQueue> owner;
    PlatWndProc proc;
    std::uint64_t pausedUntil;
};

std::mutex g_lock;
std::map<std::u16string, PlatWndProc> g_classes;
std::map<std::int32_t, Endpoint> g_endpoints;

thread_local PosixThreadQueue* t_queue = nullptr;
thread_local std::uint32_t t_senderPid = 0;

std::u16string Key(const VlqxChar* text) {
    std::u16string key;
    for (; text != nullptr && *text != 0; ++text) key.push_back(static_cast<char16_t>(*text));
    return key;
}

std::int32_t HandleOf(PlatWnd wnd) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(wnd));
}

PlatWnd WndOf(std::int32_t handle) { return reinterpret_cast<PlatWnd>(std::intptr_t{handle}); }

std::uint32_t OwnPid() { return static_cast<std::uint32_t>(getpid()); }

// Messages whose lParam (or wParam) Windows treats as a pointer to marshal; only WM_COPYDATA
// crosses the channel, and only when sent.
bool CarriesPointer(std::uint32_t msg) {
    static const std::uint32_t kPointerMessages[] = {
        0x0001,  // WM_CREATE
        0x000C,  // WM_SETTEXT
        0x000D,  // WM_GETTEXT
        0x001A,  // WM_SETTINGCHANGE
        0x0024,  // WM_GETMINMAXINFO
        0x002B,  // WM_DRAWITEM
        0x002C,  // WM_MEASUREITEM
        0x002D,  // WM_DELETEITEM
        0x0039,  // WM_COMPAREITEM
        0x0046,  // WM_WINDOWPOSCHANGING
        0x0047,  // WM_WINDOWPOSCHANGED
        PLAT_WM_COPYDATA,
        0x004E,  // WM_NOTIFY
        0x0053,  // WM_HELP
        0x007C,  // WM_STYLECHANGING
        0x007D,  // WM_STYLECHANGED
        0x0081,  // WM_NCCREATE
        0x0083,  // WM_NCCALCSIZE
    };
    return std::find(std::begin(kPointerMessages), std::end(kPointerMessages), msg) !=
           std::end(kPointerMessages);
}

bool PeerCred(int fd, ucred* cred) {
    socklen_t len = sizeof *cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && len == sizeof *cred;
}

Endpoint* FindLocked(std::int32_t handle) {
    auto it = g_endpoints.find(handle);
    return it == g_endpoints.end() ? nullptr : &it->second;
}

bool OwnedByCaller(const Endpoint& ep) { return pthread_equal(ep.owner->thread, pthread_self()); }

void Signal(PosixThreadQueue* q) {
    if (q->wakeFd < 0) return;
    const std::uint64_t one = 1;
    ssize_t ignored = write(q->wakeFd, &one, sizeof one);  // a full counter is still readable
    (void)ignored;
}

void Drain(PosixThreadQueue* q) {
    std::uint64_t count;
    if (q->wakeFd >= 0) {
        ssize_t ignored = read(q->wakeFd, &count, sizeof count);
        (void)ignored;
    }
}

// The calling thread's queue, made for a thread that StartThread did not start; null when no
// memory is left.
PosixThreadQueue* OwnQueue() {
    if (t_queue != nullptr) return t_queue;
    struct Holder {
        std::shared_ptr<PosixThreadQueue> queue;
        ~Holder() {
            if (queue != nullptr) PosixThreadEnds();
        }
    };
    static thread_local Holder holder;
    holder.queue = PosixNewThreadQueue();
    if (holder.queue != nullptr) holder.queue->thread = pthread_self();
    t_queue = holder.queue.get();
    return t_queue;
}

bool EnqueueLocked(PosixThreadQueue* q, const PlatMsg& msg, std::uint32_t senderPid) {
    if (q->ended || q->posted.size() >= kPostedQueueLimit) return false;
    q->posted.push_back(Queued{msg, senderPid});
    return true;
}

// Waits until the descriptor is ready for events or the deadline (kNever: none) has passed.
bool WaitReady(int fd, short events, std::uint64_t deadline) {
    for (;;) {
        int wait = -1;
        if (deadline != kNever) {
            const std::uint64_t now = NowMs();
            if (now >= deadline) return false;
            wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, 1u << 30));
        }
        pollfd p{fd, events, 0};
        const int n = g_posixSys.poll(&p, 1, wait);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool WriteAll(int fd, const void* data, std::size_t size, std::uint64_t deadline) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // In pieces the socket can take: a call for all of a large payload costs its whole
        // length again on every partial write under a sanitizer.
        const ssize_t n = send(fd, p, std::min(size, kReadChunk), MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

enum class Answer { Got, Closed, Late };

Answer ReadAnswer(int fd, std::uint64_t deadline, std::int64_t* value) {
    char* p = reinterpret_cast<char*>(value);
    std::size_t size = sizeof *value;
    while (size > 0) {
        const ssize_t n = recv(fd, p, size, 0);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLIN, deadline)) return Answer::Late;
        } else {
            return Answer::Closed;
        }
    }
    return Answer::Got;
}

constexpr int kDialGone = -1;
constexpr int kDialBusy = -2;  // the window exists but takes no connection now (backlog full)

// A connection to the window's endpoint, checked to be of this user.
int Dial(std::int32_t handle, std::uint32_t* pid) {
    sockaddr_un addr;
    socklen_t len;
    if (!PosixEndpointAddress(handle, &addr, &len)) return kDialGone;
    // Out of descriptors or memory says nothing about the window: only a name nobody listens
    // on is a window gone.
    const int fd = g_posixSys.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return kDialBusy;
    // A Unix socket connects at once or fails: a full backlog fails with EAGAIN instead of
    // stalling the sender.
    while (g_posixSys.connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        close(fd);
        return error == ECONNREFUSED || error == ENOENT ? kDialGone : kDialBusy;
    }
    ucred cred;
    if (!PeerCred(fd, &cred) || cred.uid != geteuid()) {
        close(fd);
        return kDialGone;
    }
    if (pid != nullptr) *pid = static_cast<std::uint32_t>(cred.pid);
    return fd;
}

// Carries one frame to another thread's or process's window and reads the answer. Late: the
// answer did not come before the deadline.
Answer Deliver(std::int32_t handle, WireKind kind, std::uint32_t msg, PlatWParam wParam,
               PlatLParam lParam, std::uint64_t deadline, std::int64_t* answer) {
    *answer = 0;
    WireHeader header{kWireMagic, kind, msg, 0, wParam, static_cast<std::int64_t>(lParam), 0};
    const void* payload = nullptr;
    if (kind == WIRE_SEND && msg == PLAT_WM_COPYDATA) {
        header.lParam = 0;
        if (lParam != 0) {
            const PlatCopyData* record = reinterpret_cast<const PlatCopyData*>(lParam);
            header.copyKind = record->dwData;
            if (record->lpData != nullptr) {
                header.payloadSize = record->cbData;
                payload = record->lpData;
            }
        }
        if (header.payloadSize > kWireMaxPayload) return Answer::Closed;
    }
    const int fd = Dial(handle, nullptr);
    if (fd < 0) return Answer::Closed;
    Answer got = Answer::Closed;
    if (WriteAll(fd, &header, sizeof header, deadline) &&
        (header.payloadSize == 0 || WriteAll(fd, payload, header.payloadSize, deadline)))
        got = ReadAnswer(fd, deadline, answer);
    else if (deadline != kNever && NowMs() >= deadline)
        got = Answer::Late;
    close(fd);
    return got;
}

bool HeaderSound(const WireHeader& h) {
    if (h.magic != kWireMagic || h.payloadSize > kWireMaxPayload) return false;
    if (h.kind == WIRE_POST) return h.payloadSize == 0 && !CarriesPointer(h.message);
    if (h.kind != WIRE_SEND) return false;
    if (h.message == PLAT_WM_COPYDATA) return true;
    return h.payloadSize == 0 && !CarriesPointer(h.message);
}

enum class Progress { More, Whole, Drop };

// Reads what the connection holds, without waiting.
Progress ReadSome(Connection& c) {
    std::size_t budget = kReadChunk;
    for (;;) {
        ssize_t n;
        if (c.headerGot < sizeof c.header) {
            n = recv(c.fd, reinterpret_cast<char*>(&c.header) + c.headerGot,
                     sizeof c.header - c.headerGot, 0);
            if (n > 0) {
                c.headerGot += static_cast<std::size_t>(n);
                if (c.headerGot == sizeof c.header && !HeaderSound(c.header)) return Progress::Drop;
                continue;
            }
        } else {
            const std::size_t have = c.payload.size();
            const std::size_t want = std::min<std::size_t>(c.header.payloadSize - have, budget);
            if (want == 0) return have == c.header.payloadSize ? Progress::Whole : Progress::More;
            // Grown only by what arrives: a large declared size costs nothing until it is sent.
            c.payload.resize(have + want);
            n = recv(c.fd, c.payload.data() + have, want, 0);
            c.payload.resize(have + static_cast<std::size_t>(n > 0 ? n : 0));
            if (n > 0) {
                budget -= static_cast<std::size_t>(n);
                continue;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::More;
        return Progress::Drop;  // the peer closed or failed before its frame was whole
    }
}

void SendAnswer(int fd, std::int64_t value) {
    // Eight bytes on a connection that carried nothing back before: the buffer has room.
    ssize_t ignored = send(fd, &value, sizeof value, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
}

void HandleFrame(PosixThreadQueue* q, Connection& c) {
    PlatWndProc proc = nullptr;
    bool queued = false;
    const PlatMsg msg{WndOf(c.handle),
                      c.header.message,
                      static_cast<PlatWParam>(c.header.wParam),
                      static_cast<PlatLParam>(c.header.lParam),
                      0,
                      0,
                      0};
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Endpoint* ep = FindLocked(c.handle);
        if (ep != nullptr && ep->owner.get() == q) {
            proc = ep->proc;
            if (c.header.kind == WIRE_POST) queued = EnqueueLocked(q, msg, c.peerPid);
        }
    }
    if (proc == nullptr) {
        close(c.fd);  // the window went meanwhile
        return;
    }
    if (c.header.kind == WIRE_POST) {
        SendAnswer(c.fd, queued ? 1 : 0);
        close(c.fd);
        return;
    }
    PlatCopyData record{static_cast<std::uintptr_t>(c.header.copyKind), c.header.payloadSize,
                        c.payload.empty() ? nullptr : c.payload.data()};
    PlatLParam lParam = msg.lParam;
    if (msg.message == PLAT_WM_COPYDATA) lParam = reinterpret_cast<PlatLParam>(&record);
    const std::uint32_t outer = t_senderPid;
    t_senderPid = c.peerPid;
    const std::int64_t result = proc(msg.hwnd, msg.message, msg.wParam, lParam);
    t_senderPid = outer;
    SendAnswer(c.fd, result);
    close(c.fd);
}

struct Listener {
    std::int32_t handle;
    int fd;
    std::uint64_t pausedUntil;
};

std::vector<Listener> OwnListeners(PosixThreadQueue* q) {
    std::vector<Listener> mine;
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto& [handle, ep] : g_endpoints)
        if (ep.owner.get() == q) mine.push_back(Listener{handle, ep.listenFd, ep.pausedUntil});
    return mine;
}

// Whether a held connection has still sent nothing; what has arrived meanwhile is read first.
// One whose peer has gone counts as idle: it is the first to go.
bool StillIdle(Connection& c) {
    if (c.headerGot != 0) return false;
    return ReadSome(c) == Progress::Drop || c.headerGot == 0;
}

// Room for a new connection: first one that has been idle a while (a real sender writes its
// frame at once); else, of the peer that holds the most, one that has sent nothing, else its
// oldest. So no peer can push out another's frame in progress.
std::vector<Connection>::iterator ConnectionToDrop(std::vector<Connection>& held,
                                                   std::uint64_t now) {
    for (auto it = held.begin(); it != held.end(); ++it)
        if (now + kFrameDeadlineMs >= it->deadline + kIdleGraceMs && StillIdle(*it)) return it;
    std::map<std::uint32_t, std::size_t> perPeer;
    for (const Connection& c : held) ++perPeer[c.peerPid];
    const std::uint32_t most =
        std::max_element(perPeer.begin(), perPeer.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    const auto idle = std::find_if(held.begin(), held.end(), [&](Connection& c) {
        return c.peerPid == most && StillIdle(c);
    });
    if (idle != held.end()) return idle;
    return std::find_if(held.begin(), held.end(),
                        [&](const Connection& c) { return c.peerPid == most; });
}

void AcceptFrom(PosixThreadQueue* q, const Listener& l, std::uint64_t now) {
    for (std::size_t i = 0; i < kAcceptBudget; ++i) {
        const int fd = g_posixSys.accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the listener stays readable, so polling it again
                // at once would spin. The pending connections wait in the backlog.
                std::lock_guard<std::mutex> lock(g_lock);
                if (Endpoint* ep = FindLocked(l.handle)) ep->pausedUntil = now + kAcceptPauseMs;
            }
            return;
        }
        ucred cred;
        if (!PeerCred(fd, &cred) || cred.uid != geteuid()) {
            close(fd);
            continue;
        }
        if (q->held.size() >= kHeldConnectionLimit) {
            const auto victim = ConnectionToDrop(q->held, now);
            close(victim->fd);
            q->held.erase(victim);
        }
        Connection c{fd, l.handle, static_cast<std::uint32_t>(cred.pid), now + kFrameDeadlineMs,
                     0, WireHeader{}, {}};
        // What has arrived already is read now: a sender's frame then counts as under way and
        // is not taken for an idle connection by the next ones accepted.
        if (ReadSome(c) == Progress::Drop) {
            close(fd);
            continue;
        }
        q->held.push_back(std::move(c));
    }
}

// One round: accepts, reads every held connection, and handles the frames that are whole.
void Serve(PosixThreadQueue* q) {
    const std::uint64_t now = NowMs();
    for (const Listener& l : OwnListeners(q))
        if (l.pausedUntil <= now) AcceptFrom(q, l, now);
    std::vector<Connection> whole;
    for (std::size_t i = 0; i < q->held.size();) {
        Connection& c = q->held[i];
        Progress p = ReadSome(c);
        if (p == Progress::More && now >= c.deadline) p = Progress::Drop;
        if (p == Progress::More) {
            ++i;
            continue;
        }
        if (p == Progress::Whole)
            whole.push_back(std::move(c));
        else
            close(c.fd);
        q->held.erase(q->held.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A procedure may serve again (a nested loop) or destroy the window: the frames are ours now.
    for (Connection& c : whole) HandleFrame(q, c);
}

bool Take(PosixThreadQueue* q, PlatMsg* msg) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!q->posted.empty()) {
            *msg = q->posted.front().msg;
            t_senderPid = q->posted.front().senderPid;
            q->posted.pop_front();
            return true;
        }
    }
    if (!q->quitPosted) return false;
    q->quitPosted = false;
    *msg = PlatMsg{nullptr, PLAT_WM_QUIT, static_cast<PlatWParam>(q->quitCode), 0, 0, 0, 0};
    t_senderPid = OwnPid();
    return true;
}

// How long the thread may sleep before something of its own falls due: a held connection's
// deadline or a paused listener's end; -1 for no limit.
int NextDueMs(PosixThreadQueue* q, const std::vector<Listener>& listeners, std::uint64_t now) {
    std::uint64_t due = kNever;
    for (const Connection& c : q->held) due = std::min(due, c.deadline);
    for (const Listener& l : listeners)
        if (l.pausedUntil > now) due = std::min(due, l.pausedUntil);
    if (due == kNever) return -1;
    return due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(due - now, 1u << 30));
}

int MinWait(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

// A child made by fork without exec starts with no windows: the parent's stay the parent's, and
// the child's copies of their descriptors would keep the names alive after the parent.
void BeforeFork() { g_lock.lock(); }
void AfterForkParent() { g_lock.unlock(); }
void AfterForkChild() {
    std::map<std::int32_t, Endpoint> inherited;
    inherited.swap(g_endpoints);
    g_lock.unlock();
    for (auto& [handle, ep] : inherited) close(ep.listenFd);
    t_queue = nullptr;
}
const int g_forkHandlers = pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);

std::int32_t NewHandleLocked() {
    static std::mt19937 rng;
    static pid_t seededFor = 0;
    if (seededFor != getpid()) {  // a forked child must not repeat its parent's handles
        seededFor = getpid();
        rng.seed(std::random_device{}() ^ static_cast<unsigned>(seededFor));
    }
    return static_cast<std::int32_t>(rng() % 0x7FFFFFFEu) + 1;
}

}  // namespace

bool PosixEndpointAddress(std::int32_t handle, sockaddr_un* addr, socklen_t* len) {
    if (handle <= 0) return false;
    const std::string name = "vlqx7310-" + std::to_string(geteuid()) + "-" + std::to_string(handle);
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

std::shared_ptr<PosixThreadQueue> PosixNewThreadQueue() {
    std::shared_ptr<PosixThreadQueue> q(new (std::nothrow) PosixThreadQueue);
    // Without a wake descriptor the thread still works: its waits look again every few ms.
    if (q != nullptr) q->wakeFd = g_posixSys.eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return q;
}

void PosixThreadBegins(const std::shared_ptr<PosixThreadQueue>& queue) {
    queue->thread = pthread_self();
    t_queue = queue.get();
}

// Windows destroys a thread's windows when it ends; here they go without WM_DESTROY.
void PosixThreadEnds() {
    PosixThreadQueue* q = t_queue;
    if (q == nullptr) return;
    std::vector<int> listeners;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (auto it = g_endpoints.begin(); it != g_endpoints.end();) {
            if (it->second.owner.get() == q) {
                listeners.push_back(it->second.listenFd);
                it = g_endpoints.erase(it);
            } else {
                ++it;
            }
        }
        q->ended = true;
        q->posted.clear();
    }
    for (int fd : listeners) close(fd);
    for (const Connection& c : q->held) close(c.fd);
    q->held.clear();
    t_queue = nullptr;
}

void PosixWakeQueue(PosixThreadQueue* queue) {
    if (queue == nullptr) return;
    queue->woken.store(1, std::memory_order_release);
    Signal(queue);
}

std::uint32_t PosixMessageSenderPid() { return t_senderPid; }

bool PosixRegisterWindowClass(const VlqxChar* className, PlatWndProc proc) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_classes.emplace(Key(className), proc).second;
}

void PosixUnregisterWindowClass(const VlqxChar* className) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_classes.erase(Key(className));
}

PlatWnd PosixCreateMessageWindow(const VlqxChar* className, const VlqxChar*) {
    PlatWndProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = g_classes.find(Key(className));
        if (it == g_classes.end()) return nullptr;
        proc = it->second;
    }
    PosixThreadQueue* q = OwnQueue();
    if (q == nullptr) return nullptr;
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::int32_t handle;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            handle = NewHandleLocked();
            if (FindLocked(handle) != nullptr) continue;
        }
        sockaddr_un addr;
        socklen_t len;
        PosixEndpointAddress(handle, &addr, &len);
        const int fd = g_posixSys.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return nullptr;
        if (g_posixSys.bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
            const int error = errno;
            close(fd);
            if (error == EADDRINUSE) continue;  // someone holds this name: another handle
            return nullptr;
        }
        if (g_posixSys.listen(fd, SOMAXCONN) != 0) {
            close(fd);
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(g_lock);
        g_endpoints[handle] = Endpoint{fd, q->shared_from_this(), proc, 0};
        return WndOf(handle);
    }
    return nullptr;
}

void PosixShowWindow(PlatWnd) {}

bool PosixDestroyWindow(PlatWnd wnd) {
    const std::int32_t handle = HandleOf(wnd);
    PosixThreadQueue* q = nullptr;
    PlatWndProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Endpoint* ep = FindLocked(handle);
        if (ep == nullptr || !OwnedByCaller(*ep)) return false;
        q = ep->owner.get();
        proc = ep->proc;
    }
    // The window's own ending: its procedure sees this process as the sender.
    const std::uint32_t outer = t_senderPid;
    t_senderPid = OwnPid();
    proc(wnd, PLAT_WM_DESTROY, 0, 0);
    t_senderPid = outer;
    int listenFd = -1;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Endpoint* ep = FindLocked(handle);
        if (ep == nullptr) return true;
        listenFd = ep->listenFd;
        g_endpoints.erase(handle);
        q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                       [&](const Queued& e) { return e.msg.hwnd == wnd; }),
                        q->posted.end());
    }
    close(listenFd);
    // Senders still waiting on this window learn at once that it is gone.
    for (auto it = q->held.begin(); it != q->held.end();) {
        if (it->handle == handle) {
            close(it->fd);
            it = q->held.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

bool PosixIsWindow(PlatWnd wnd) {
    const std::int32_t handle = HandleOf(wnd);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (FindLocked(handle) != nullptr) return true;
    }
    const int fd = Dial(handle, nullptr);
    if (fd >= 0) close(fd);
    return fd >= 0 || fd == kDialBusy;
}

// Every process derives the same identifier from the name (compared without letter case).
std::uint32_t PosixRegisterMessage(const VlqxChar* name) {
    if (name == nullptr || name[0] == 0) return 0;
    std::uint32_t hash = 2166136261u;
    for (; *name != 0; ++name) {
        VlqxChar c = *name;
        if (c >= 'A' && c <= 'Z') c = static_cast<VlqxChar>(c - 'A' + 'a');
        hash = (hash ^ static_cast<std::uint32_t>(c)) * 16777619u;
    }
    return 0xC000u + hash % 0x4000u;
}

bool PosixPeekMessage(PlatMsg* msg) {
    PosixThreadQueue* q = t_queue;
    if (q == nullptr) return false;
    Serve(q);
    return Take(q, msg);
}

bool PosixWaitMessage(PlatMsg* msg, std::uint32_t timeoutMs) {
    return PosixWaitMessageOrProcessEnd(msg, timeoutMs, nullptr);
}

bool PosixWaitMessageOrProcessEnd(PlatMsg* msg, std::uint32_t timeoutMs, void* watch) {
    PosixThreadQueue* q = OwnQueue();
    const std::uint64_t start = NowMs();
    std::vector<pollfd> fds;
    for (;;) {
        if (q != nullptr && q->woken.exchange(0, std::memory_order_acq_rel) != 0) {
            Drain(q);
            return false;
        }
        if (q != nullptr) {
            Serve(q);
            if (Take(q, msg)) return true;
        }
        const std::uint64_t now = NowMs();
        int wait = -1;
        if (timeoutMs != kPlatInfinite) {
            if (now - start >= timeoutMs) return false;
            wait = static_cast<int>(timeoutMs - (now - start));
        }
        fds.clear();
        // First, so that its index is known; a process descriptor reads ready once it ended.
        if (watch != nullptr) fds.push_back(pollfd{PosixWatchDescriptor(watch), POLLIN, 0});
        const std::size_t wakeAt = fds.size();
        if (q != nullptr) {
            const std::vector<Listener> listeners = OwnListeners(q);
            wait = MinWait(wait, NextDueMs(q, listeners, now));
            if (q->wakeFd >= 0)
                fds.push_back(pollfd{q->wakeFd, POLLIN, 0});
            else
                wait = MinWait(wait, static_cast<int>(kDegradedSliceMs));
            for (const Listener& l : listeners)
                if (l.pausedUntil <= now) fds.push_back(pollfd{l.fd, POLLIN, 0});
            for (const Connection& c : q->held) fds.push_back(pollfd{c.fd, POLLIN, 0});
        } else {
            wait = MinWait(wait, static_cast<int>(kDegradedSliceMs));
        }
        const int n = g_posixSys.poll(fds.data(), fds.size(), wait);
        if (n < 0 && errno != EINTR) {
            // No memory for the poll: look again shortly rather than spin.
            timespec pause{0, 1000000L};
            nanosleep(&pause, nullptr);
        }
        if (n > 0 && watch != nullptr) {
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return false;
            if ((fds[0].revents & POLLNVAL) != 0) watch = nullptr;  // cannot tell: stop looking
        }
        if (n > 0 && q != nullptr && q->wakeFd >= 0 && (fds[wakeAt].revents & POLLIN) != 0)
            Drain(q);
    }
}

void PosixDispatchMessage(const PlatMsg* msg) {
    PlatWndProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Endpoint* ep = FindLocked(HandleOf(msg->hwnd))) proc = ep->proc;
    }
    if (proc != nullptr) proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

PlatResult PosixDefWindowProc(PlatWnd wnd, std::uint32_t msg, PlatWParam, PlatLParam) {
    if (msg == PLAT_WM_CLOSE) PosixDestroyWindow(wnd);
    return 0;
}

void PosixPostQuitMessage(int exitCode) {
    PosixThreadQueue* q = OwnQueue();
    if (q == nullptr) return;
    q->quitPosted = true;
    q->quitCode = exitCode;
}

bool PosixPostMessage(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    if (CarriesPointer(msg)) return false;  // ERROR_MESSAGE_SYNC_ONLY
    const std::int32_t handle = HandleOf(wnd);
    std::shared_ptr<PosixThreadQueue> owner;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Endpoint* ep = FindLocked(handle)) {
            owner = ep->owner;
            queued =
                EnqueueLocked(owner.get(), PlatMsg{wnd, msg, wParam, lParam, 0, 0, 0}, OwnPid());
        }
    }
    if (owner != nullptr) {
        if (queued) Signal(owner.get());
        return queued;
    }
    std::int64_t answer = 0;
    const Answer got =
        Deliver(handle, WIRE_POST, msg, wParam, lParam, NowMs() + kPostAnswerMs, &answer);
    return got == Answer::Late || (got == Answer::Got && answer != 0);
}

namespace {

// Sent within the process by the window's own thread: its procedure, at once.
bool SendOwn(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam,
             PlatResult* result) {
    PlatWndProc own = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Endpoint* ep = FindLocked(HandleOf(wnd));
        if (ep != nullptr && OwnedByCaller(*ep)) own = ep->proc;
    }
    if (own == nullptr) return false;
    const std::uint32_t outer = t_senderPid;
    t_senderPid = OwnPid();
    *result = own(wnd, msg, wParam, lParam);
    t_senderPid = outer;
    return true;
}

bool SendFor(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam,
             std::uint64_t deadline, PlatResult* result) {
    *result = 0;
    if (SendOwn(wnd, msg, wParam, lParam, result)) return true;
    if (msg != PLAT_WM_COPYDATA && CarriesPointer(msg)) return false;  // nothing to marshal it
    std::int64_t answer = 0;
    if (Deliver(HandleOf(wnd), WIRE_SEND, msg, wParam, lParam, deadline, &answer) != Answer::Got)
        return false;
    *result = static_cast<PlatResult>(answer);
    return true;
}

}  // namespace

bool PosixSendMessageTimeout(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam,
                             std::uint32_t timeoutMs, PlatResult* result) {
    const std::uint64_t deadline = timeoutMs == kPlatInfinite ? kNever : NowMs() + timeoutMs;
    return SendFor(wnd, msg, wParam, lParam, deadline, result);
}

PlatResult PosixSendMessage(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    PlatResult result = 0;
    SendFor(wnd, msg, wParam, lParam, kNever, &result);
    return result;
}

// The listener's credentials, from a connection that carries nothing: the owner only accepts
// it and reads its end.
std::uint32_t PosixWindowProcessId(PlatWnd wnd) {
    const std::int32_t handle = HandleOf(wnd);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (FindLocked(handle) != nullptr) return OwnPid();
    }
    std::uint32_t pid = 0;
    const int fd = Dial(handle, &pid);
    if (fd < 0) return 0;
    close(fd);
    return pid;
}

namespace {

// Peer credentials name every local sender; 0 is one whose process this namespace cannot see.
bool TellsMessageSender() { return true; }

// constexpr, so that the table is in place before any constructor of the library runs.
constexpr PlatformWindows MakeWindows() {
    PlatformWindows t{};
    t.RegisterWindowClass = &PosixRegisterWindowClass;
    t.UnregisterWindowClass = &PosixUnregisterWindowClass;
    t.CreateMessageWindow = &PosixCreateMessageWindow;
    t.ShowWindow = &PosixShowWindow;
    t.DestroyWindow = &PosixDestroyWindow;
    t.IsWindow = &PosixIsWindow;
    t.RegisterMessage = &PosixRegisterMessage;
    t.WaitMessage = &PosixWaitMessage;
    t.Dispatch = &PosixDispatchMessage;
    t.DefaultProc = &PosixDefWindowProc;
    t.PostQuit = &PosixPostQuitMessage;
    t.Post = &PosixPostMessage;
    t.Send = &PosixSendMessage;
    t.SendTimeout = &PosixSendMessageTimeout;
    t.WindowProcessId = &PosixWindowProcessId;
    t.MessageSenderProcessId = &PosixMessageSenderPid;
    t.TellsMessageSender = &TellsMessageSender;
    return t;
}

}  // namespace

constexpr PlatformWindows g_platWindowsDefault = MakeWindows();
PlatformWindows g_platWindows = g_platWindowsDefault;
