// channel_endpoint.cpp: windows as named socket endpoints: their names and handles, the peer
// credential check, window classes and the window's life, and what a fork leaves a child.
#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "platform/posix/channel.h"

namespace channel {

std::mutex g_lock;
std::map<std::int32_t, Endpoint> g_endpoints;

bool PeerCred(int fd, ucred* cred) {
    socklen_t len = sizeof *cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0 && len == sizeof *cred;
}

Endpoint* FindLocked(std::int32_t handle) {
    auto it = g_endpoints.find(handle);
    return it == g_endpoints.end() ? nullptr : &it->second;
}

bool OwnedByCaller(const Endpoint& ep) { return pthread_equal(ep.owner->thread, pthread_self()); }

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

}  // namespace channel

using namespace channel;

namespace {

std::map<std::u16string, PlatWndProc> g_classes;  // g_lock

std::u16string Key(const VlqxChar* text) {
    std::u16string key;
    for (; text != nullptr && *text != 0; ++text) key.push_back(static_cast<char16_t>(*text));
    return key;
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

bool PosixRegisterWindowClass(const VlqxChar* className, PlatWndProc proc) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_classes.emplace(Key(className), proc).second;
}

void PosixUnregisterWindowClass(const VlqxChar* className) {
    const std::u16string key = Key(className);
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& entry : g_endpoints)
        if (entry.second.className == key) return;
    g_classes.erase(key);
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
        HoldReserveLocked();
        g_endpoints[handle] = Endpoint{fd, q->shared_from_this(), proc, 0, Key(className)};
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
        if (g_endpoints.empty()) ReleaseReserveLocked();  // an unloaded library keeps nothing open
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
