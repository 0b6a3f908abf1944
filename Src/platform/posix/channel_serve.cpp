// channel_serve.cpp: the owner thread's side of its windows: accepting connections, reading
// their frames without waiting on any peer, and handing each whole frame to its procedure.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "platform/posix/channel.h"

namespace channel {
namespace {

constexpr std::size_t kAcceptBudget = 64;     // per listener and round
constexpr std::uint32_t kAcceptPauseMs = 50;  // after accept fails for want of descriptors
// A shortage this short only delays the waiting connections; a longer one drops them.
constexpr std::uint64_t kShortageGraceMs = 500;

// One descriptor held back for a lasting shortage: closed, it lets one waiting connection in,
// which is closed at once, so that its sender learns now rather than at its own limit. Guarded
// by g_lock, which a fork holds too.
int g_reserveFd = -1;

int OpenReserve() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Accepts and closes what waits on the listener, one connection at a time through the reserve.
// Another thread may take the freed slot first: the accept then fails and nothing is dropped.
void DropWaiting(int listenFd) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (std::size_t i = 0; i < kAcceptBudget && g_reserveFd >= 0; ++i) {
        close(g_reserveFd);
        const int fd = g_posixSys.accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) close(fd);
        g_reserveFd = OpenReserve();
        if (fd < 0) return;
    }
}

// Reads what the connection holds, without waiting.
FrameProgress ReadSome(Connection& c) {
    std::size_t budget = kReadChunk;  // of payload: the header does not count against it
    for (;;) {
        const bool header = c.frame.headerGot < sizeof c.frame.header;
        const FrameSpace space = FrameNextSpace(c.frame, header ? sizeof c.frame.header : budget);
        if (space.size == 0) return FrameState(c.frame);
        const ssize_t n = recv(c.fd, space.data, space.size, 0);
        const int error = errno;
        const FrameProgress p = FrameCommit(c.frame, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n > 0) {
            if (p == FrameProgress::Drop) return p;
            if (!header) budget -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && error == EINTR) continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return FrameProgress::More;
        return FrameProgress::Drop;  // the peer closed or failed before its frame was whole
    }
}

void SendAnswer(int fd, std::int64_t value) {
    // Eight bytes on a connection that carried nothing back before: the buffer has room.
    ssize_t ignored = send(fd, &value, sizeof value, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
}

void HandleFrame(PosixThreadQueue* q, Connection& c) {
    const WireHeader& h = c.frame.header;
    PlatWndProc proc = nullptr;
    bool queued = false;
    const PlatMsg msg{WndOf(c.handle),
                      h.message,
                      static_cast<PlatWParam>(h.wParam),
                      static_cast<PlatLParam>(h.lParam),
                      0,
                      0,
                      0};
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Endpoint* ep = FindLocked(c.handle);
        if (ep != nullptr && ep->owner.get() == q) {
            proc = ep->proc;
            if (h.kind == WIRE_POST) queued = EnqueueLocked(q, msg, c.peerPid);
        }
    }
    if (proc == nullptr) {
        close(c.fd);  // the window went meanwhile
        return;
    }
    if (h.kind == WIRE_POST) {
        SendAnswer(c.fd, queued ? 1 : 0);
        close(c.fd);
        return;
    }
    PlatCopyData record = FrameCopyData(c.frame);
    PlatLParam lParam = msg.lParam;
    if (msg.message == PLAT_WM_COPYDATA) lParam = reinterpret_cast<PlatLParam>(&record);
    const std::uint32_t outer = t_senderPid;
    t_senderPid = c.peerPid;
    const std::int64_t result = proc(msg.hwnd, msg.message, msg.wParam, lParam);
    t_senderPid = outer;
    SendAnswer(c.fd, result);
    close(c.fd);
}

// Whether a held connection has still sent nothing; what has arrived meanwhile is read first.
// One whose peer has gone counts as idle: it is the first to go.
bool StillIdle(Connection& c) {
    if (c.frame.headerGot != 0) return false;
    return ReadSome(c) == FrameProgress::Drop || c.frame.headerGot == 0;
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
        std::max_element(perPeer.begin(), perPeer.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    const auto idle = std::find_if(
        held.begin(), held.end(), [&](Connection& c) { return c.peerPid == most && StillIdle(c); });
    if (idle != held.end()) return idle;
    return std::find_if(held.begin(), held.end(),
                        [&](const Connection& c) { return c.peerPid == most; });
}

// An accept that did not fail for want of resources: a shortage, if any, is over.
void EndShortage(const Listener& l) {
    if (l.shortSince == 0) return;
    std::lock_guard<std::mutex> lock(g_lock);
    if (Endpoint* ep = FindLocked(l.handle)) ep->shortSince = 0;
    HoldReserveLocked();  // a slot another thread took while the reserve was closed
}

void AcceptFrom(PosixThreadQueue* q, const Listener& l, std::uint64_t now) {
    for (std::size_t i = 0; i < kAcceptBudget; ++i) {
        const int fd = g_posixSys.accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (i == 0) EndShortage(l);
                return;
            }
            // Out of descriptors or memory: the listener stays readable, so polling it again at
            // once would spin. The pending connections wait in the backlog, for a while.
            std::uint64_t since = now;
            {
                std::lock_guard<std::mutex> lock(g_lock);
                if (Endpoint* ep = FindLocked(l.handle)) {
                    ep->pausedUntil = now + kAcceptPauseMs;
                    if (ep->shortSince == 0) ep->shortSince = now;
                    since = ep->shortSince;
                }
            }
            if ((error == EMFILE || error == ENFILE) && now - since >= kShortageGraceMs)
                DropWaiting(l.fd);
            return;
        }
        if (i == 0) EndShortage(l);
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
                     FrameReader{}};
        // What has arrived already is read now: a sender's frame then counts as under way and
        // is not taken for an idle connection by the next ones accepted.
        if (ReadSome(c) == FrameProgress::Drop) {
            close(fd);
            continue;
        }
        q->held.push_back(std::move(c));
    }
}

}  // namespace

void HoldReserveLocked() {
    if (g_reserveFd < 0) g_reserveFd = OpenReserve();
}

void ReleaseReserveLocked() {
    if (g_reserveFd >= 0) close(g_reserveFd);
    g_reserveFd = -1;
}

std::vector<Listener> OwnListeners(PosixThreadQueue* q) {
    std::vector<Listener> mine;
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto& [handle, ep] : g_endpoints)
        if (ep.owner.get() == q)
            mine.push_back(Listener{handle, ep.listenFd, ep.pausedUntil, ep.shortSince});
    return mine;
}

void Serve(PosixThreadQueue* q) {
    const std::uint64_t now = NowMs();
    for (const Listener& l : OwnListeners(q))
        if (l.pausedUntil <= now) AcceptFrom(q, l, now);
    std::vector<Connection> whole;
    for (std::size_t i = 0; i < q->held.size();) {
        Connection& c = q->held[i];
        FrameProgress p = ReadSome(c);
        if (p == FrameProgress::More && now >= c.deadline) p = FrameProgress::Drop;
        if (p == FrameProgress::More) {
            ++i;
            continue;
        }
        if (p == FrameProgress::Whole)
            whole.push_back(std::move(c));
        else
            close(c.fd);
        q->held.erase(q->held.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A procedure may serve again (a nested loop) or destroy the window: the frames are ours now.
    for (Connection& c : whole) HandleFrame(q, c);
}

int NextDueMs(PosixThreadQueue* q, const std::vector<Listener>& listeners, std::uint64_t now) {
    std::uint64_t due = kNever;
    for (const Connection& c : q->held) due = std::min(due, c.deadline);
    for (const Listener& l : listeners)
        if (l.pausedUntil > now) due = std::min(due, l.pausedUntil);
    if (due == kNever) return -1;
    return due <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(due - now, 1u << 30));
}

}  // namespace channel
