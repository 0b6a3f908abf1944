// channel.cpp: window messages between threads and processes over local sockets.
//
// A window is an endpoint: a listening Unix stream socket named by its positive 32-bit handle
// in a directory that only the user can enter. Each message travels on a connection of its
// own (header, then the copy-data payload); a sent message waits on that connection for the
// procedure's result. The owner thread's PeekMessage accepts the connections: sent messages
// are handled at once, posted ones are queued and returned one at a time.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/posix/internal.h"

namespace {

constexpr std::uint32_t kWireMagic = 0x564C5137;  // "VLQ7"
constexpr std::uint32_t kMaxPayload = 64u << 20;

enum WireKind : std::uint32_t { WIRE_POST = 1, WIRE_SEND = 2, WIRE_PROBE = 3 };

struct WireHeader {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint32_t message;
    std::uint32_t payloadSize;
    std::uint64_t wParam;
    std::int64_t lParam;
    std::uint64_t copyKind;
};

struct Endpoint {
    int listenFd;
    pthread_t owner;
    PlatWndProc proc;
    std::deque<PlatMsg> posted;
};

std::mutex g_lock;
std::map<std::u16string, PlatWndProc> g_classes;
std::map<std::int32_t, Endpoint> g_endpoints;

// WM_QUIT is a state of the thread, as on Windows: it comes after every posted message.
thread_local bool t_quitPosted = false;
thread_local int t_quitCode = 0;

std::u16string Key(const VlqxChar* text) {
    std::u16string key;
    for (; text != nullptr && *text != 0; ++text) key.push_back(static_cast<char16_t>(*text));
    return key;
}

std::int32_t HandleOf(PlatWnd wnd) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(wnd));
}

PlatWnd WndOf(std::int32_t handle) { return reinterpret_cast<PlatWnd>(std::intptr_t{handle}); }

// The per-user directory of endpoints; empty when it is not safe to use.
std::string EndpointDir() {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = (base != nullptr && base[0] == '/') ? base : "/tmp";
    dir += "/vlqx7310-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return std::string();
    return dir;
}

bool MakeAddress(std::int32_t handle, sockaddr_un* addr) {
    const std::string dir = EndpointDir();
    if (dir.empty() || handle <= 0) return false;
    const std::string path = dir + "/" + std::to_string(handle);
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A connection to the endpoint, or -1 when it is gone.
int Connect(std::int32_t handle) {
    sockaddr_un addr;
    if (!MakeAddress(handle, &addr)) return -1;
    // Non-blocking, so that a full backlog (a window that takes no messages) fails the post
    // at once instead of stalling the sender.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    while (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool SameUserPeer(int fd) {
    ucred cred;
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

Endpoint* FindLocked(std::int32_t handle) {
    auto it = g_endpoints.find(handle);
    return it == g_endpoints.end() ? nullptr : &it->second;
}

// Reads one message from an accepted connection and handles it; false when the endpoint has
// been destroyed meanwhile.
void ServeConnection(std::int32_t handle, int fd) {
    timeval limit{1, 0};  // a stalled peer must not stall the pump
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    WireHeader header;
    if (!SameUserPeer(fd) || !ReadAll(fd, &header, sizeof header) || header.magic != kWireMagic ||
        header.payloadSize > kMaxPayload)
        return;
    std::vector<unsigned char> payload(header.payloadSize);
    if (!payload.empty() && !ReadAll(fd, payload.data(), payload.size())) return;
    PlatMsg msg{WndOf(handle),
                header.message,
                static_cast<PlatWParam>(header.wParam),
                static_cast<PlatLParam>(header.lParam),
                0,
                0,
                0};
    if (header.kind == WIRE_POST) {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Endpoint* ep = FindLocked(handle)) ep->posted.push_back(msg);
        return;
    }
    if (header.kind != WIRE_SEND) return;
    PlatWndProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (Endpoint* ep = FindLocked(handle)) proc = ep->proc;
    }
    if (proc == nullptr) return;
    PlatCopyData record{static_cast<std::uintptr_t>(header.copyKind), header.payloadSize,
                        payload.empty() ? nullptr : payload.data()};
    if (header.message == PLAT_WM_COPYDATA) msg.lParam = reinterpret_cast<PlatLParam>(&record);
    const std::int64_t result = proc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    WriteAll(fd, &result, sizeof result);
}

std::int32_t NewHandle() {
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    return static_cast<std::int32_t>(rng() % 0x7FFFFFFEu) + 1;
}

PlatResult Deliver(std::int32_t handle, WireKind kind, std::uint32_t msg, PlatWParam wParam,
                   PlatLParam lParam, bool* ok, std::uint32_t timeoutMs = kPlatInfinite) {
    *ok = false;
    const int fd = Connect(handle);
    if (fd < 0) return 0;
    if (timeoutMs != kPlatInfinite) {
        timeval limit{static_cast<time_t>(timeoutMs / 1000),
                      static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
        if (timeoutMs == 0) limit.tv_usec = 1;
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    WireHeader header{kWireMagic, kind, msg, 0, wParam, static_cast<std::int64_t>(lParam), 0};
    const PlatCopyData* record = nullptr;
    if (kind == WIRE_SEND && msg == PLAT_WM_COPYDATA && lParam != 0) {
        record = reinterpret_cast<const PlatCopyData*>(lParam);
        header.payloadSize = record->lpData != nullptr ? record->cbData : 0;
        header.copyKind = record->dwData;
        header.lParam = 0;
    }
    std::int64_t result = 0;
    bool sent = WriteAll(fd, &header, sizeof header) &&
                (header.payloadSize == 0 || WriteAll(fd, record->lpData, header.payloadSize));
    if (sent && kind == WIRE_SEND) sent = ReadAll(fd, &result, sizeof result);
    close(fd);
    *ok = sent;
    return sent ? static_cast<PlatResult>(result) : 0;
}

}  // namespace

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
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::int32_t handle = NewHandle();
        sockaddr_un addr;
        if (!MakeAddress(handle, &addr)) return nullptr;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return nullptr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            // A name left by a process that died is free again once nobody listens on it.
            if (errno == EADDRINUSE) {
                const int probe = Connect(handle);
                if (probe >= 0)
                    close(probe);
                else
                    unlink(addr.sun_path);
            }
            continue;
        }
        if (listen(fd, SOMAXCONN) != 0) {
            close(fd);
            unlink(addr.sun_path);
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(g_lock);
        g_endpoints[handle] = Endpoint{fd, pthread_self(), proc, {}};
        return WndOf(handle);
    }
    return nullptr;
}

void PosixShowWindow(PlatWnd) {}

bool PosixDestroyWindow(PlatWnd wnd) {
    const std::int32_t handle = HandleOf(wnd);
    PlatWndProc proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Endpoint* ep = FindLocked(handle);
        if (ep == nullptr || !pthread_equal(ep->owner, pthread_self())) return false;
        proc = ep->proc;
    }
    proc(wnd, PLAT_WM_DESTROY, 0, 0);
    sockaddr_un addr;
    std::lock_guard<std::mutex> lock(g_lock);
    Endpoint* ep = FindLocked(handle);
    if (ep == nullptr) return true;
    if (MakeAddress(handle, &addr)) unlink(addr.sun_path);
    close(ep->listenFd);
    g_endpoints.erase(handle);
    return true;
}

bool PosixIsWindow(PlatWnd wnd) {
    const std::int32_t handle = HandleOf(wnd);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (FindLocked(handle) != nullptr) return true;
    }
    bool ok = false;
    Deliver(handle, WIRE_PROBE, 0, 0, 0, &ok);
    return ok;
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
    std::vector<std::pair<std::int32_t, int>> mine;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (auto& [handle, ep] : g_endpoints)
            if (pthread_equal(ep.owner, pthread_self())) mine.emplace_back(handle, ep.listenFd);
    }
    for (auto [handle, listenFd] : mine) {
        for (;;) {
            {
                // A procedure may have destroyed the window (and closed its socket).
                std::lock_guard<std::mutex> lock(g_lock);
                if (FindLocked(handle) == nullptr) break;
            }
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            ServeConnection(handle, fd);
            close(fd);
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_lock);
        for (auto [handle, listenFd] : mine) {
            Endpoint* ep = FindLocked(handle);
            if (ep != nullptr && !ep->posted.empty()) {
                *msg = ep->posted.front();
                ep->posted.pop_front();
                return true;
            }
        }
    }
    if (t_quitPosted) {
        t_quitPosted = false;
        *msg = PlatMsg{nullptr, PLAT_WM_QUIT, static_cast<PlatWParam>(t_quitCode), 0, 0, 0, 0};
        return true;
    }
    return false;
}

std::atomic<std::uint8_t> g_wakeThreadRequested{0};

bool PosixWaitMessage(PlatMsg* msg, std::uint32_t timeoutMs) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (PosixPeekMessage(msg)) return true;
        if (g_wakeThreadRequested.exchange(0) != 0) return false;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
        if (timeoutMs != kPlatInfinite && waited >= timeoutMs) return false;
        struct timespec pause {
            0, 1000000L
        };
        nanosleep(&pause, nullptr);
    }
}

void PosixWakeThread(PlatThread) { g_wakeThreadRequested.store(1); }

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
    t_quitPosted = true;
    t_quitCode = exitCode;
}

bool PosixPostMessage(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    bool ok = false;
    Deliver(HandleOf(wnd), WIRE_POST, msg, wParam, lParam, &ok);
    return ok;
}

bool PosixSendMessageTimeout(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam,
                             std::uint32_t timeoutMs, PlatResult* result) {
    const std::int32_t handle = HandleOf(wnd);
    PlatWndProc own = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Endpoint* ep = FindLocked(handle);
        if (ep != nullptr && pthread_equal(ep->owner, pthread_self())) own = ep->proc;
    }
    if (own != nullptr) {
        *result = own(wnd, msg, wParam, lParam);
        return true;
    }
    bool ok = false;
    *result = Deliver(handle, WIRE_SEND, msg, wParam, lParam, &ok, timeoutMs);
    return ok;
}

std::uint32_t PosixWindowProcessId(PlatWnd wnd) {
    const std::int32_t handle = HandleOf(wnd);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (FindLocked(handle) != nullptr) return static_cast<std::uint32_t>(getpid());
    }
    const int fd = Connect(handle);
    if (fd < 0) return 0;
    ucred cred;
    socklen_t len = sizeof cred;
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    close(fd);
    return known ? static_cast<std::uint32_t>(cred.pid) : 0;
}

PlatResult PosixSendMessage(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    const std::int32_t handle = HandleOf(wnd);
    PlatWndProc own = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Endpoint* ep = FindLocked(handle);
        if (ep != nullptr && pthread_equal(ep->owner, pthread_self())) own = ep->proc;
    }
    if (own != nullptr) return own(wnd, msg, wParam, lParam);
    bool ok = false;
    return Deliver(handle, WIRE_SEND, msg, wParam, lParam, &ok);
}
