// channel.cpp: the message calls of the POSIX channel: peeking and waiting for messages,
// dispatching them, posting and sending to a window of this thread, another, or another process.
// The design note in channel.h maps the parts.
#include "platform/posix/channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

using namespace channel;

namespace {

// Gives a thread its message loop and the routes by which a message reaches a window. A send to a
// window of the calling thread calls the procedure directly, and a post to a window of this
// process goes into its owner's queue. Everything else goes through Deliver as a frame on a fresh
// connection, even a send to another thread of the same process. The receiving side runs inside
// the peek and wait calls, where Serve handles sent frames before Take hands out a posted message.
// Time limits travel as absolute monotonic deadlines, so successive waits share one budget.
constexpr std::uint32_t kDegradedSliceMs = 10;

// Waits until the descriptor is ready for events or the deadline (kNever: none) has passed.
bool WaitReady(int fd, short events, std::uint64_t deadline) {
    for (;;) {
        int wait = -1;
        if (deadline != kNever) {
            const std::uint64_t now = NowMs();
            if (now >= deadline) return false;
            // poll takes an int of milliseconds, so a far deadline is waited for in slices of at
            // most 2^30 ms, about 12 days, and the loop recomputes the rest. An interrupted poll
            // likewise resumes with what remains, not the full time.
            wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, 1u << 30));
        }
        pollfd p{fd, events, 0};
        const int n = g_posixSys.poll(&p, 1, wait);
        // A hangup or socket error also counts as ready: the caller's next send or recv then
        // reports it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Relies on Dial's non-blocking socket: a full buffer gives EAGAIN, and the wait happens in
// WaitReady under the deadline. The deadline is therefore looked at only when the socket would
// block.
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

// Collects the eight bytes of the answer in host byte order, as both ends are on one machine. If 3
// bytes arrive first, p moves on by 3 and the loop asks for the other 5. An end of stream before
// the last byte is Closed, so a partial value must not be used.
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

// Carries one frame to another thread's or process's window and reads the answer. Late: the
// answer did not come before the deadline.
Answer Deliver(std::int32_t handle, WireKind kind, std::uint32_t msg, PlatWParam wParam,
               PlatLParam lParam, std::uint64_t deadline, std::int64_t* answer) {
    *answer = 0;
    WireHeader header{kWireMagic, kind, msg, 0, wParam, static_cast<std::int64_t>(lParam), 0};
    const void* payload = nullptr;
    if (kind == WIRE_SEND && msg == PLAT_WM_COPYDATA) {
        // The record's address means nothing in the receiver, so the frame carries its dwData and
        // bytes instead. With a null lpData the payload size stays 0, whatever cbData says.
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
    // Gone and busy are both negative and both become Closed, so callers here cannot tell a
    // missing window from one with a full backlog.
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

// A negative wait means no limit, so a plain minimum would let -1 win over a real limit:
// MinWait(-1, 10) is 10 and MinWait(500, -1) is 500.
int MinWait(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

}  // namespace

bool PosixPeekMessage(PlatMsg* msg) {
    PosixThreadQueue* q = t_queue;
    // Creating a window makes the thread's queue first, so a thread without one has nothing to
    // serve; peeking does not make one.
    if (q == nullptr) return false;
    Serve(q);
    return Take(q, msg);
}

bool PosixWaitMessage(PlatMsg* msg, std::uint32_t timeoutMs) {
    return PosixWaitMessageOrProcessEnd(msg, timeoutMs, nullptr);
}

// Returns true only with a message in msg. False covers a timeout, a wake through woken and the
// end of the watched process alike, so a caller that needs the reason must check for itself.
bool PosixWaitMessageOrProcessEnd(PlatMsg* msg, std::uint32_t timeoutMs, void* watch) {
    PosixThreadQueue* q = OwnQueue();
    const std::uint64_t start = NowMs();
    std::vector<pollfd> fds;
    for (;;) {
        // The exchange consumes the wake, so one set before this call still ends it, and several
        // set before it count as one. It is tested ahead of the queue, so a wake wins over waiting
        // messages, which stay for the next call.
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
            // Tested after Serve and Take, so a timeout of 0 still does one full round and can
            // return a message.
            if (now - start >= timeoutMs) return false;
            wait = static_cast<int>(timeoutMs - (now - start));
        }
        fds.clear();
        // First, so that its index is known; a process descriptor reads ready once it ended.
        if (watch != nullptr) fds.push_back(pollfd{PosixWatchDescriptor(watch), POLLIN, 0});
        const std::size_t wakeAt = fds.size();
        if (q != nullptr) {
            // Fetched anew each round, because procedures run by Serve may have created or
            // destroyed windows.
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
        // wakeAt is 1 with a watched process and 0 without. Readiness of listeners and held
        // connections needs no check here, since Serve looks at them in the next round.
        if (n > 0 && q != nullptr && q->wakeFd >= 0 && (fds[wakeAt].revents & POLLIN) != 0)
            Drain(q);
    }
}

void PosixDispatchMessage(const PlatMsg* msg) {
    PlatWndProc proc = nullptr;
    {
        // The lock covers only the lookup. The procedure runs outside it, because it may post or
        // destroy a window, which takes the same non-recursive mutex. A message for a window that
        // is gone is dropped.
        std::lock_guard<std::mutex> lock(g_lock);
        if (Endpoint* ep = FindLocked(HandleOf(msg->hwnd))) proc = ep->proc;
    }
    if (proc != nullptr) proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

PlatResult PosixDefWindowProc(PlatWnd wnd, std::uint32_t msg, PlatWParam, PlatLParam) {
    // Destroying the window calls its procedure again, with PLAT_WM_DESTROY, before this returns.
    if (msg == PLAT_WM_CLOSE) PosixDestroyWindow(wnd);
    return 0;
}

bool PosixPostMessage(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    if (FrameCarriesPointer(msg)) return false;  // ERROR_MESSAGE_SYNC_ONLY
    const std::int32_t handle = HandleOf(wnd);
    // The shared pointer keeps the queue alive for Signal after the lock is released, even if the
    // owner thread ends in between. A non-null owner also marks the window as local, so a full
    // queue fails the post instead of trying the socket.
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
    // Sends nest when a procedure sends in turn, so the outer sender is put back afterwards for
    // the message still being handled.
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
    if (msg != PLAT_WM_COPYDATA && FrameCarriesPointer(msg)) return false;  // nothing to marshal it
    std::int64_t answer = 0;
    if (Deliver(HandleOf(wnd), WIRE_SEND, msg, wParam, lParam, deadline, &answer) != Answer::Got)
        return false;
    *result = static_cast<PlatResult>(answer);
    return true;
}

}  // namespace

bool PosixSendMessageTimeout(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam,
                             std::uint32_t timeoutMs, PlatResult* result) {
    // With a timeout of 0 the deadline has already passed, so the send fails the first time the
    // socket would block. A window of the calling thread is not bound by the limit, as its
    // procedure runs to its end.
    const std::uint64_t deadline = timeoutMs == kPlatInfinite ? kNever : NowMs() + timeoutMs;
    return SendFor(wnd, msg, wParam, lParam, deadline, result);
}

PlatResult PosixSendMessage(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    PlatResult result = 0;
    SendFor(wnd, msg, wParam, lParam, kNever, &result);
    return result;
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
// The working table is a mutable copy, so replacing an entry here leaves the constant default
// intact.
PlatformWindows g_platWindows = g_platWindowsDefault;
