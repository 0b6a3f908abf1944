// channel_peer.h: what the channel's tests share: a peer's raw connection and frames, a
// window served on a thread of its own whose procedure records what it saw, the companion double
// as another process with a window, and the fixture that puts the system-call fault layer in.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/internal.h"
#include "support/syscall_faults.h"
#include "support/wait.h"
#include "wire/protocol.h"

namespace channel_peer {

using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline std::int32_t HandleOf(PlatWnd wnd) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(wnd));
}

// A raw connection to a window's endpoint, as any peer of the user can make.
inline int RawConnect(PlatWnd wnd) {
    sockaddr_un addr;
    socklen_t len;
    if (!PosixEndpointAddress(HandleOf(wnd), &addr, &len)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool RawWrite(int fd, const void* data, std::size_t size) {
    return send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// The answer the receiver wrote, or nullopt-like false when it closed without one.
inline bool RawAnswer(int fd, std::int64_t* answer, int limitMs = 5000) {
    timeval tv{limitMs / 1000, (limitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return recv(fd, answer, sizeof *answer, MSG_WAITALL) == static_cast<ssize_t>(sizeof *answer);
}

inline WireHeader Frame(WireKind kind, std::uint32_t msg, std::int64_t lParam,
                        std::uint32_t size = 0, std::uint64_t copyKind = 0) {
    return WireHeader{kWireMagic, kind, msg, size, 0x1234, lParam, copyKind};
}

inline long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

inline int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// What a window's procedure saw, shared with the test thread.
struct Seen {
    std::mutex lock;
    std::vector<std::uint32_t> messages;
    std::vector<std::uint32_t> senders;
    std::vector<std::string> copyPayloads;  // of every WM_COPYDATA, read whole
    std::vector<std::int64_t> copyLParams;
    std::vector<std::pair<PlatWParam, PlatLParam>> notices;  // of the registered message
    std::atomic<int> total{0};
};

inline Seen* g_seen = nullptr;
inline std::atomic<int> g_procDelayMs{0};

inline PlatResult RecordingProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam,
                                PlatLParam lParam) {
    if (g_seen != nullptr) {
        std::lock_guard<std::mutex> lock(g_seen->lock);
        g_seen->messages.push_back(msg);
        g_seen->senders.push_back(PosixMessageSenderPid());
        if (msg == g_platWindows.RegisterMessage(VLQX_COMPANION_MESSAGE_NAME))
            g_seen->notices.emplace_back(wParam, lParam);
        if (msg == PLAT_WM_COPYDATA) {
            // Read all of it: a record or payload the channel did not build faults here (and
            // ASan names it).
            const PlatCopyData* record = reinterpret_cast<const PlatCopyData*>(lParam);
            const char* data = static_cast<const char*>(record->lpData);
            g_seen->copyPayloads.emplace_back(data == nullptr ? ""
                                                              : std::string(data, record->cbData));
            g_seen->copyLParams.push_back(lParam);
        }
    }
    if (g_seen != nullptr) g_seen->total.fetch_add(1);
    if (msg == PLAT_WM_DESTROY) g_platWindows.PostQuit(0);
    if (const int delay = g_procDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (msg == 0x0401) return static_cast<PlatResult>(wParam) * 2;
    return g_platWindows.DefaultProc(wnd, msg, wParam, lParam);
}

inline const VlqxChar kClass[] = {'c', 'h', 'a', 'n', 'n', 'e', 'l', ' ', 't', 'e', 's', 't', 0};

// A window on a thread of its own whose loop is the library's: WaitMessage without limit, until
// WakeThread or WM_QUIT. With serve = false the thread makes its window and then takes nothing
// until Release().
class WindowThread {
  public:
    explicit WindowThread(bool serve = true) : serve_(serve) {
        thread_ = g_platThreads.StartThread(&WindowThread::Run, this);
        support::WaitFor([this] { return ready_.load(); }, 5000);
    }
    ~WindowThread() { Stop(); }

    PlatWnd wnd() const { return wnd_.load(); }
    PlatThread thread() const { return thread_; }

    void Release() {
        {
            std::lock_guard<std::mutex> lock(gate_);
            released_ = true;
        }
        gateCond_.notify_all();
    }

    void Stop() {
        if (thread_ == nullptr) return;
        stop_.store(true);
        Release();
        g_platThreads.WakeThread(thread_);
        g_platThreads.RetireThread(thread_);
        g_platThreads.CloseThread(thread_);
        thread_ = nullptr;
    }

    std::atomic<int> quitSeenAfter{-1};  // messages taken before WM_QUIT

  private:
    static unsigned Run(void* arg) {
        WindowThread* self = static_cast<WindowThread*>(arg);
        g_platWindows.RegisterWindowClass(kClass, RecordingProc);
        self->wnd_.store(g_platWindows.CreateMessageWindow(kClass, kClass));
        self->ready_.store(true);
        if (!self->serve_) {
            std::unique_lock<std::mutex> lock(self->gate_);
            self->gateCond_.wait(lock, [self] { return self->released_; });
        }
        PlatMsg msg{};
        int taken = 0;
        while (!self->stop_.load()) {
            if (g_platWindows.WaitMessage(&msg, kPlatInfinite)) {
                if (msg.message == PLAT_WM_QUIT) {
                    self->quitSeenAfter.store(taken);
                    break;
                }
                ++taken;
                g_platWindows.Dispatch(&msg);
            }
        }
        if (PlatWnd left = self->wnd_.load(); left != nullptr && g_platWindows.IsWindow(left))
            g_platWindows.DestroyWindow(left);
        return 0;
    }

    bool serve_;
    PlatThread thread_ = nullptr;
    std::atomic<PlatWnd> wnd_{nullptr};
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::mutex gate_;
    std::condition_variable gateCond_;
    bool released_ = false;
};

// The companion double as another process with a window: started with the test window's handle,
// it announces its own window there. Its pid, or -1; *wnd is its window.
inline pid_t StartDouble(Seen* seen, PlatWnd us, PlatWnd* wnd) {
    const std::string arg = "-handle=" + std::to_string(HandleOf(us));
    char* argv[] = {const_cast<char*>("Velsig_WPF_Wrapper.exe"), const_cast<char*>(arg.c_str()),
                    const_cast<char*>("-type=2"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "Wrapper/Velsig_WPF_Wrapper.exe", nullptr, nullptr, argv, environ) != 0)
        return -1;
    *wnd = nullptr;
    support::WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(seen->lock);
            for (const auto& [w, l] : seen->notices)
                if (w == NTF_EXE_HANDLE) *wnd = reinterpret_cast<PlatWnd>(l);
            return *wnd != nullptr;
        },
        5000);
    return pid;
}

// Every test runs inside the system-call fault layer, so that any of them may arm a fault.
class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen = &seen_;
        g_procDelayMs.store(0);
    }
    void TearDown() override {
        RestorePlatformDefaults();
        g_seen = nullptr;
        g_procDelayMs.store(0);
    }
    support::SyscallFaultLayer faults_;
    Seen seen_;
};

}  // namespace channel_peer
