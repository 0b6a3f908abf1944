// channel_queue.cpp: each thread's side of the channel: its posted queue, its wake descriptor,
// WM_QUIT, and its end.
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

#include "platform/posix/channel.h"

namespace channel {

// Gives each thread a queue for posted messages and its own WM_QUIT, and tears it down when the
// thread ends. EnqueueLocked fills the posted list under g_lock, and Take empties it on the owning
// thread and records whose message it took. Waking is separate from posting: a flag and an eventfd
// tell the owner to look again. OwnQueue makes a queue on first need, while a started thread is
// bound to a ready-made one by PosixThreadBegins.
thread_local PosixThreadQueue* t_queue = nullptr;
thread_local std::uint32_t t_senderPid = 0;

void Signal(PosixThreadQueue* q) {
    if (q->wakeFd < 0) return;
    const std::uint64_t one = 1;
    ssize_t ignored = write(q->wakeFd, &one, sizeof one);  // a full counter is still readable
    (void)ignored;
}

void Drain(PosixThreadQueue* q) {
    std::uint64_t count;
    if (q->wakeFd >= 0) {
        // One read resets the eventfd counter to zero, so several signals collapse into one
        // wake-up; with none pending the non-blocking read returns at once.
        ssize_t ignored = read(q->wakeFd, &count, sizeof count);
        (void)ignored;
    }
}

PosixThreadQueue* OwnQueue() {
    if (t_queue != nullptr) return t_queue;
    struct Holder {
        std::shared_ptr<PosixThreadQueue> queue;
        ~Holder() {
            // Runs at thread exit, while the member still keeps the queue alive for the cleanup.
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
    // The caller holds g_lock. PosixThreadEnds sets ended under the same lock, so nothing is
    // queued after its clear.
    if (q->ended || q->posted.size() >= kPostedQueueLimit) return false;
    q->posted.push_back(Queued{msg, senderPid});
    return true;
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
    // WM_QUIT comes only after the posted list is found empty, and once per request. The quit
    // fields need no lock: the owning thread both sets and takes them.
    if (!q->quitPosted) return false;
    q->quitPosted = false;
    *msg = PlatMsg{nullptr, PLAT_WM_QUIT, static_cast<PlatWParam>(q->quitCode), 0, 0, 0, 0};
    t_senderPid = OwnPid();
    return true;
}

}  // namespace channel

using namespace channel;

std::shared_ptr<PosixThreadQueue> PosixNewThreadQueue() {
    std::shared_ptr<PosixThreadQueue> q(new (std::nothrow) PosixThreadQueue);
    // Without a wake descriptor the thread still works: its waits look again every few ms.
    if (q != nullptr) q->wakeFd = g_posixSys.eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return q;
}

void PosixThreadBegins(const std::shared_ptr<PosixThreadQueue>& queue) {
    queue->thread = pthread_self();
    // Only a raw pointer is kept; the thread's record holds the reference that keeps the queue
    // alive.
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
    // Descriptors are closed after g_lock is released, so other threads do not wait on these
    // calls.
    for (int fd : listeners) close(fd);
    for (const Connection& c : q->held) close(c.fd);
    q->held.clear();
    t_queue = nullptr;
}

void PosixWakeQueue(PosixThreadQueue* queue) {
    if (queue == nullptr) return;
    // Set before the descriptor is written, so a thread woken by it finds the flag already up.
    queue->woken.store(1, std::memory_order_release);
    Signal(queue);
}

std::uint32_t PosixMessageSenderPid() { return t_senderPid; }

void PosixPostQuitMessage(int exitCode) {
    PosixThreadQueue* q = OwnQueue();
    if (q == nullptr) return;
    // A second call before Take only replaces the exit code; it does not produce a second WM_QUIT.
    q->quitPosted = true;
    q->quitCode = exitCode;
}
