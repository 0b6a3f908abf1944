// platform_win32_test.cpp: the Windows platform operations against their contracts, under Wine:
// the message wait and its wake-up, the retirement of a woken loop, bounded sends, the process's
// wake-up, and the owner and image name of another process's window.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/companion_ops.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t kPing = 0x0400 + 1;  // posted; nothing answers it
constexpr std::uint32_t kAsk = 0x0400 + 2;   // sent; the procedure answers 42
const wchar_t kClass[] = L"VLQX platform test window";
const wchar_t kChildClass[] = L"VLQX platform test child";
const wchar_t kChildVariable[] = L"VLQX_PLATFORM_CHILD";

// The child: this program started with VLQX_PLATFORM_CHILD=<exit code>,<title> shows a message
// window of that title until the window is closed, then ends with that code. Decided before
// the tests' main runs.
LRESULT CALLBACK ChildProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(wnd, msg, wParam, lParam);
}

bool RunChildIfAsked() {
    wchar_t childArgs[256];
    const DWORD n = GetEnvironmentVariableW(kChildVariable, childArgs, 256);
    if (n == 0 || n >= 256) return false;
    wchar_t* title = nullptr;
    const DWORD code = wcstoul(childArgs, &title, 10);
    if (*title == L',') ++title;
    WNDCLASSW wc{};
    wc.lpfnWndProc = ChildProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kChildClass;
    RegisterClassW(&wc);
    CreateWindowExW(0, kChildClass, title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    ExitProcess(code);
    return true;
}
[[maybe_unused]] const bool g_isChild = RunChildIfAsked();

std::atomic<int> g_asked{0};

PlatResult TestProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    if (msg == kAsk) {
        g_asked.fetch_add(1);
        return 42;
    }
    return g_platWindows.DefaultProc(wnd, msg, wParam, lParam);
}

void RegisterTestClass() {
    static const bool registered = g_platWindows.RegisterWindowClass(kClass, TestProc);
    ASSERT_TRUE(registered);
}

// Makes a window on the calling thread and takes what its creation queued, so that the waits
// that follow see only what a test sends them.
PlatWnd MakeQuietWindow() {
    const PlatWnd wnd = g_platWindows.CreateMessageWindow(kClass, L"platform test");
    PlatMsg msg;
    while (g_platCompanion.Peek(&msg)) g_platWindows.Dispatch(&msg);
    return wnd;
}

bool WaitUntil(const std::atomic<std::uint8_t>& flag, std::uint32_t limitMs) {
    const std::uint64_t start = g_platThreads.TickMs();
    while (flag.load(std::memory_order_acquire) == 0) {
        if (g_platThreads.TickMs() - start > limitMs) return false;
        g_platThreads.Sleep(1);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// WaitMessage: a thread of StartThread's makes a window, waits for the go, then makes a given
// number of waits and records how each ended.

struct Outcome {
    bool taken;
    std::uint32_t message;
    std::uint64_t ms;
};

struct Waiter {
    std::uint32_t timeoutMs = 0;
    int waits = 1;
    std::atomic<PlatWnd> wnd{nullptr};
    std::atomic<std::uint8_t> ready{0};
    std::atomic<std::uint8_t> go{0};
    std::atomic<std::uint8_t> done{0};
    std::vector<Outcome> outcomes;
};

unsigned WaiterProc(void* arg) {
    Waiter* waiter = static_cast<Waiter*>(arg);
    const PlatWnd wnd = MakeQuietWindow();
    waiter->wnd.store(wnd, std::memory_order_release);
    waiter->ready.store(1, std::memory_order_release);
    while (waiter->go.load(std::memory_order_acquire) == 0) g_platThreads.Sleep(1);
    for (int i = 0; i < waiter->waits; ++i) {
        PlatMsg msg{};
        const std::uint64_t start = g_platThreads.TickMs();
        const bool taken = g_platWindows.WaitMessage(&msg, waiter->timeoutMs);
        waiter->outcomes.push_back({taken, taken ? msg.message : 0, g_platThreads.TickMs() - start});
    }
    g_platWindows.DestroyWindow(wnd);
    waiter->done.store(1, std::memory_order_release);
    return 0;
}

struct Expect {
    bool taken;
    std::uint32_t message;
    std::uint64_t minMs;
    std::uint64_t maxMs;
};

typedef void (*Stimulus)(PlatThread thread, PlatWnd wnd);

std::atomic<PlatResult> g_sendAnswer{0};

void Nothing(PlatThread, PlatWnd) {}
void PostPing(PlatThread, PlatWnd wnd) { g_platWindows.Post(wnd, kPing, 0, 0); }
void SendAsk(PlatThread, PlatWnd wnd) { g_sendAnswer.store(g_platWindows.Send(wnd, kAsk, 0, 0)); }
void WakeOnce(PlatThread thread, PlatWnd) { g_platThreads.WakeThread(thread); }
void WakeTwice(PlatThread thread, PlatWnd) {
    g_platThreads.WakeThread(thread);
    g_platThreads.WakeThread(thread);
}
void PostThenWake(PlatThread thread, PlatWnd wnd) {
    g_platWindows.Post(wnd, kPing, 0, 0);
    g_platThreads.WakeThread(thread);
}

constexpr std::uint64_t kAny = 60000;
constexpr std::uint32_t kDuringDelayMs = 400;

struct WaitCase {
    const char* name;
    Stimulus before;  // before the first wait begins
    Stimulus during;  // 400 ms into the first wait
    std::uint32_t timeoutMs;
    int asked;  // times the procedure was called inside the waits
    std::vector<Expect> expect;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitMessageTest : public testing::TestWithParam<WaitCase> {};

TEST_P(WaitMessageTest, EndsAsItsContractSays) {
    const WaitCase& c = GetParam();
    RegisterTestClass();
    g_asked.store(0);
    g_sendAnswer.store(0);
    Waiter waiter;
    waiter.timeoutMs = c.timeoutMs;
    waiter.waits = static_cast<int>(c.expect.size());
    const PlatThread thread = g_platThreads.StartThread(WaiterProc, &waiter);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitUntil(waiter.ready, 10000));
    const PlatWnd wnd = waiter.wnd.load();
    ASSERT_NE(wnd, nullptr);
    c.before(thread, wnd);
    waiter.go.store(1, std::memory_order_release);
    g_platThreads.Sleep(kDuringDelayMs);
    c.during(thread, wnd);
    const bool done = WaitUntil(waiter.done, 20000);
    if (!done) {
        // Release a wait that never ends so that the thread can be closed.
        for (int i = 0; i < 100 && waiter.done.load() == 0; ++i) {
            g_platThreads.WakeThread(thread);
            g_platThreads.Sleep(100);
        }
    }
    EXPECT_TRUE(done) << "the waits did not end within 20 s";
    while (!g_platThreads.ThreadEnded(thread)) g_platThreads.Sleep(1);
    g_platThreads.CloseThread(thread);
    ASSERT_EQ(waiter.outcomes.size(), c.expect.size());
    for (std::size_t i = 0; i < c.expect.size(); ++i) {
        SCOPED_TRACE("wait " + std::to_string(i + 1));
        const Outcome& got = waiter.outcomes[i];
        const Expect& want = c.expect[i];
        EXPECT_EQ(got.taken, want.taken);
        EXPECT_EQ(got.message, want.message);
        EXPECT_GE(got.ms, want.minMs);
        EXPECT_LE(got.ms, want.maxMs);
    }
    EXPECT_EQ(g_asked.load(), c.asked);
    if (c.asked != 0) {
        EXPECT_EQ(g_sendAnswer.load(), 42);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitMessageTest,
    testing::Values(
        WaitCase{"PostedMessageEndsTheWait",
                 Nothing,
                 PostPing,
                 kPlatInfinite,
                 0,
                 {{true, kPing, 0, kAny}}},
        // Handled inside the wait, which then goes on until its time has passed.
        WaitCase{"SentMessageIsHandledAndTheWaitGoesOn",
                 Nothing,
                 SendAsk,
                 1500,
                 1,
                 {{false, 0, 1450, kAny}}},
        WaitCase{"WakeBeforeTheWait", WakeOnce, Nothing, kPlatInfinite, 0, {{false, 0, 0, kAny}}},
        WaitCase{"WakeDuringTheWait",
                 Nothing,
                 WakeOnce,
                 kPlatInfinite,
                 0,
                 {{false, 0, kDuringDelayMs - 50, kAny}}},
        // Nothing arrives: no early return, however long the wait.
        WaitCase{"IdleWaitEndsAtItsTimeout", Nothing, Nothing, 1500, 0, {{false, 0, 1450, kAny}}},
        WaitCase{"TwoWakesCountOnce",
                 WakeTwice,
                 Nothing,
                 1000,
                 0,
                 {{false, 0, 0, 800}, {false, 0, 950, kAny}}},
        WaitCase{"WakeComesBeforeAQueuedMessage",
                 PostThenWake,
                 Nothing,
                 1000,
                 0,
                 {{false, 0, 0, 800}, {true, kPing, 0, 800}}}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The library's loop: blocked in WaitMessage without a limit, ended by the stop flag and a wake.

struct Loop {
    std::atomic<std::uint8_t> stop{0};
    std::atomic<std::uint8_t> ready{0};
    std::atomic<PlatWnd> wnd{nullptr};
    std::atomic<int> rounds{0};
    std::uint32_t stallMs = 0;  // a thread that takes no messages at all, for this long
};

unsigned LoopProc(void* arg) {
    Loop* loop = static_cast<Loop*>(arg);
    const PlatWnd wnd = MakeQuietWindow();
    loop->wnd.store(wnd, std::memory_order_release);
    loop->ready.store(1, std::memory_order_release);
    if (loop->stallMs != 0) {
        g_platThreads.Sleep(loop->stallMs);
    } else {
        PlatMsg msg{};
        while (loop->stop.load(std::memory_order_acquire) == 0) {
            loop->rounds.fetch_add(1);
            if (g_platWindows.WaitMessage(&msg, kPlatInfinite)) g_platWindows.Dispatch(&msg);
            if (msg.message == PLAT_WM_QUIT) break;
        }
    }
    g_platWindows.DestroyWindow(wnd);
    return 0;
}

TEST(PlatformThreadTest, BlockedLoopStaysIdleAndRetiresOnceWoken) {
    RegisterTestClass();
    Loop loop;
    const PlatThread thread = g_platThreads.StartThread(LoopProc, &loop);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitUntil(loop.ready, 10000));
    g_platThreads.Sleep(300);
    const int idle = loop.rounds.load();
    g_platThreads.Sleep(700);
    EXPECT_EQ(loop.rounds.load(), idle) << "the loop woke up with nothing to do";
    // A message sent meanwhile is handled, and costs the loop no round of its own.
    g_asked.store(0);
    EXPECT_EQ(g_platWindows.Send(loop.wnd.load(), kAsk, 0, 0), 42);
    EXPECT_EQ(g_asked.load(), 1);

    loop.stop.store(1, std::memory_order_release);
    g_platThreads.WakeThread(thread);
    std::atomic<std::uint8_t> retired{0};
    std::thread retire([&] {
        g_platThreads.RetireThread(thread);
        retired.store(1, std::memory_order_release);
    });
    const bool inTime = WaitUntil(retired, 10000);
    if (!inTime) {
        // Without the wake the loop would still wait: post it something to end on.
        g_platWindows.Post(loop.wnd.load(), PLAT_WM_QUIT, 0, 0);
    }
    retire.join();
    EXPECT_TRUE(inTime) << "RetireThread did not return within 10 s";
    EXPECT_TRUE(g_platThreads.ThreadEnded(thread));
    g_platThreads.CloseThread(thread);
}

// ---------------------------------------------------------------------------------------------
// SendTimeout: an answering window, a thread that takes no messages, a window that is gone.

enum Target { ANSWERING, STALLED, GONE };

struct SendCase {
    const char* name;
    Target target;
    std::uint32_t limitMs;
    bool handled;
    PlatResult result;
    std::uint64_t minMs;
    std::uint64_t maxMs;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SendTimeoutTest : public testing::TestWithParam<SendCase> {};

TEST_P(SendTimeoutTest, ReturnsTheAnswerOrGivesUpInTime) {
    const SendCase& c = GetParam();
    RegisterTestClass();
    Loop loop;
    loop.stallMs = c.target == STALLED ? c.limitMs + 3000 : 0;
    const PlatThread thread = g_platThreads.StartThread(LoopProc, &loop);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitUntil(loop.ready, 10000));
    const PlatWnd wnd = loop.wnd.load();
    if (c.target == GONE) {
        loop.stop.store(1, std::memory_order_release);
        g_platThreads.WakeThread(thread);
        while (!g_platThreads.ThreadEnded(thread)) g_platThreads.Sleep(1);
        ASSERT_FALSE(g_platWindows.IsWindow(wnd));
    }
    PlatResult result = -1;
    const std::uint64_t start = g_platThreads.TickMs();
    const bool handled = g_platWindows.SendTimeout(wnd, kAsk, 0, 0, c.limitMs, &result);
    const std::uint64_t ms = g_platThreads.TickMs() - start;
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(result, c.result);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
    loop.stop.store(1, std::memory_order_release);
    g_platThreads.WakeThread(thread);
    while (!g_platThreads.ThreadEnded(thread)) g_platThreads.Sleep(1);
    g_platThreads.CloseThread(thread);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendTimeoutTest,
    testing::Values(SendCase{"Answered", ANSWERING, 5000, true, 42, 0, 4000},
                    SendCase{"ThreadTakesNoMessages", STALLED, 1500, false, 0, 1400, 4500},
                    SendCase{"WindowGone", GONE, 5000, false, 0, 0, 1000}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The process's one wake-up.

TEST(PlatformWakeTest, WakeEndsOneWaitAndCountsOnce) {
    g_platThreads.Wake();
    g_platThreads.Wake();
    std::uint64_t start = g_platThreads.TickMs();
    g_platThreads.WaitWake(5000);
    EXPECT_LT(g_platThreads.TickMs() - start, 2500u) << "a set wake-up did not end the wait";
    start = g_platThreads.TickMs();
    g_platThreads.WaitWake(1000);
    EXPECT_GE(g_platThreads.TickMs() - start, 950u) << "the second wake-up was not taken once";

    std::thread waker([] {
        g_platThreads.Sleep(300);
        g_platThreads.Wake();
    });
    start = g_platThreads.TickMs();
    g_platThreads.WaitWake(10000);
    const std::uint64_t ms = g_platThreads.TickMs() - start;
    waker.join();
    EXPECT_GE(ms, 250u);
    EXPECT_LT(ms, 5000u);
}

// ---------------------------------------------------------------------------------------------
// WindowProcessId, ProcessImageName and WatchProcess: this process, and a child with a window
// that ends.

std::wstring OwnExeName() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, n);
    return text.substr(text.find_last_of(L"\\/") + 1);
}

std::wstring SnapshotName(std::uint32_t pid) {
    void* snapshot = g_platProcesses.ProcessSnapshot();
    if (snapshot == nullptr) return L"";
    std::wstring name;
    PlatProcessEntry entry;
    for (bool ok = g_platProcesses.ProcessNext(snapshot, true, &entry); ok;
         ok = g_platProcesses.ProcessNext(snapshot, false, &entry))
        if (entry.pid == pid) name = entry.exeFile;
    g_platProcesses.CloseSnapshot(snapshot);
    return name;
}

struct Child {
    PROCESS_INFORMATION pi{};
    HWND wnd = nullptr;
};

bool StartChild(DWORD exitCode, Child* child) {
    const std::wstring title =
        L"child of " + std::to_wstring(GetCurrentProcessId()) + L" " + std::to_wstring(exitCode);
    const std::wstring childArgs = std::to_wstring(exitCode) + L"," + title;
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    SetEnvironmentVariableW(kChildVariable, childArgs.c_str());
    const BOOL started = CreateProcessW(exe, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &si, &child->pi);
    SetEnvironmentVariableW(kChildVariable, nullptr);
    if (!started) return false;
    for (int i = 0; i < 2000 && child->wnd == nullptr; ++i) {
        child->wnd = FindWindowExW(HWND_MESSAGE, nullptr, kChildClass, title.c_str());
        if (child->wnd == nullptr) Sleep(10);
    }
    return child->wnd != nullptr;
}

TEST(PlatformProcessTest, OwnWindowBelongsToThisProcess) {
    RegisterTestClass();
    const PlatWnd wnd = MakeQuietWindow();
    ASSERT_NE(wnd, nullptr);
    EXPECT_EQ(g_platWindows.WindowProcessId(wnd), GetCurrentProcessId());
    VlqxChar name[260];
    ASSERT_TRUE(g_platProcesses.ProcessImageName(GetCurrentProcessId(), name));
    EXPECT_EQ(std::wstring(name), OwnExeName());
    g_platWindows.DestroyWindow(wnd);
    EXPECT_EQ(g_platWindows.WindowProcessId(wnd), 0u);
}

// The ended child is still open here (its handle is held), so its name can still be read and
// its id is not reused: only its having ended may decide. 259 is STILL_ACTIVE's value.
class ChildProcessTest : public testing::TestWithParam<DWORD> {};

TEST_P(ChildProcessTest, OwnerAndNameWhileRunningNeitherOnceEnded) {
    Child child;
    ASSERT_TRUE(StartChild(GetParam(), &child));
    const std::uint32_t pid = child.pi.dwProcessId;
    EXPECT_EQ(g_platWindows.WindowProcessId(child.wnd), pid);
    VlqxChar name[260] = {};
    EXPECT_TRUE(g_platProcesses.ProcessImageName(pid, name));
    EXPECT_EQ(std::wstring(name), OwnExeName());
    EXPECT_EQ(std::wstring(name), SnapshotName(pid));
    void* watch = g_platCompanion.WatchProcess(pid);
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(g_platCompanion.WatchedProcessEnded(watch));

    // The wait ends when the child does; this thread's own messages do not end it.
    PostMessageW(child.wnd, WM_CLOSE, 0, 0);
    PlatMsg msg{};
    const ULONGLONG start = GetTickCount64();
    while (g_platCompanion.WaitMessageOrProcessEnd(&msg, 20000, watch)) g_platWindows.Dispatch(&msg);
    EXPECT_LT(GetTickCount64() - start, 15000u) << "the wait ran to its limit";
    ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(g_platCompanion.WatchedProcessEnded(watch));
    g_platCompanion.CloseProcessWatch(watch);
    DWORD code = 0;
    GetExitCodeProcess(child.pi.hProcess, &code);
    EXPECT_EQ(code, GetParam());
    EXPECT_EQ(g_platWindows.WindowProcessId(child.wnd), 0u);
    EXPECT_FALSE(g_platProcesses.ProcessImageName(pid, name));
    CloseHandle(child.pi.hThread);
    CloseHandle(child.pi.hProcess);
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, ChildProcessTest, testing::Values(0u, 259u));

}  // namespace
