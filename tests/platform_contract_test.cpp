// platform_contract_test.cpp: what every backend of the platform table promises, run against the
// one the build picked (natively the channel, under Wine the Windows calls): the message wait
// and its wake-up, the retirement of a woken loop, bounded sends, the order of sent and posted
// messages, copy-data, a window's lifetime, the process's wake-up and a watched process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/companion_ops.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace {

constexpr std::uint32_t kPing = 0x0400 + 1;  // posted; nothing answers it
constexpr std::uint32_t kAsk = 0x0400 + 2;   // sent; the procedure answers 42
constexpr PlatResult kCopyAnswer = 0x55;     // the procedure's answer to WM_COPYDATA
constexpr PlatWParam kPingWParam = 77;
const VlqxChar kClass[] = {'c', 'o', 'n', 't', 'r', 'a', 'c', 't', ' ', 't', 'e', 's', 't', 0};

typedef std::vector<std::pair<std::uint32_t, PlatWParam>> Messages;

// What the procedure saw, in order, for the tests that look at more than a count.
struct Seen {
    std::mutex lock;
    Messages messages;
    std::uintptr_t copyKind = 0;
    std::string copyPayload;  // of the last WM_COPYDATA, read whole
};
Seen g_seen;
std::atomic<int> g_asked{0};

PlatResult TestProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    {
        std::lock_guard<std::mutex> lock(g_seen.lock);
        g_seen.messages.emplace_back(msg, wParam);
        if (msg == PLAT_WM_COPYDATA) {
            const PlatCopyData* record = reinterpret_cast<const PlatCopyData*>(lParam);
            const char* data = static_cast<const char*>(record->lpData);
            g_seen.copyKind = record->dwData;
            g_seen.copyPayload = data == nullptr ? "" : std::string(data, record->cbData);
        }
    }
    if (msg == kAsk) {
        g_asked.fetch_add(1);
        return 42;
    }
    if (msg == PLAT_WM_COPYDATA) return kCopyAnswer;
    return g_platWindows.DefaultProc(wnd, msg, wParam, lParam);
}

void ForgetSeen() {
    std::lock_guard<std::mutex> lock(g_seen.lock);
    g_seen.messages.clear();
    g_seen.copyKind = 0;
    g_seen.copyPayload.clear();
}

Messages SeenMessages() {
    std::lock_guard<std::mutex> lock(g_seen.lock);
    return g_seen.messages;
}

void RegisterTestClass() {
    static const bool registered = g_platWindows.RegisterWindowClass(kClass, TestProc);
    ASSERT_TRUE(registered);
}

// Makes a window on the calling thread and takes what its creation queued, so that the waits
// that follow see only what a test sends them.
PlatWnd MakeQuietWindow() {
    const PlatWnd wnd = g_platWindows.CreateMessageWindow(kClass, kClass);
    PlatMsg msg;
    while (g_platCompanion.Peek(&msg)) g_platWindows.Dispatch(&msg);
    return wnd;
}

bool WaitUntil(const std::atomic<std::uint8_t>& flag, int limitMs) {
    return support::WaitFor([&] { return flag.load(std::memory_order_acquire) != 0; }, limitMs);
}

// ---------------------------------------------------------------------------------------------
// WaitMessage: a thread of StartThread's makes a window, waits for the go, then makes a given
// number of waits and records how each ended.

struct Outcome {
    bool taken;
    std::uint32_t message;
    PlatWParam wParam;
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
        waiter->outcomes.push_back({taken, taken ? msg.message : 0, taken ? msg.wParam : 0,
                                    g_platThreads.TickMs() - start});
    }
    g_platWindows.DestroyWindow(wnd);
    waiter->done.store(1, std::memory_order_release);
    return 0;
}

struct Expect {
    bool taken;
    std::uint32_t message;  // and, when taken, wParam kPingWParam
    std::uint64_t minMs;
    std::uint64_t maxMs;
};

typedef void (*Stimulus)(PlatThread thread, PlatWnd wnd);

std::atomic<PlatResult> g_sendAnswer{0};

void Nothing(PlatThread, PlatWnd) {}
void PostPing(PlatThread, PlatWnd wnd) { g_platWindows.Post(wnd, kPing, kPingWParam, 0); }
void SendAsk(PlatThread, PlatWnd wnd) { g_sendAnswer.store(g_platWindows.Send(wnd, kAsk, 0, 0)); }
void WakeOnce(PlatThread thread, PlatWnd) { g_platThreads.WakeThread(thread); }
void WakeTwice(PlatThread thread, PlatWnd) {
    g_platThreads.WakeThread(thread);
    g_platThreads.WakeThread(thread);
}
void PostThenWake(PlatThread thread, PlatWnd wnd) {
    g_platWindows.Post(wnd, kPing, kPingWParam, 0);
    g_platThreads.WakeThread(thread);
}

constexpr std::uint64_t kAny = 60000;
constexpr std::uint32_t kDuringDelayMs = 400;
// A stimulus during the wait ends it no earlier than it came and soon after.
constexpr std::uint64_t kDuringMin = kDuringDelayMs - 50;
constexpr std::uint64_t kDuringMax = kDuringDelayMs + 900;

struct WaitCase {
    const char* name;
    Stimulus before;  // before the first wait begins
    Stimulus during;  // kDuringDelayMs into the first wait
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
        EXPECT_EQ(got.wParam, want.taken ? kPingWParam : 0u);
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
                 {{true, kPing, kDuringMin, kDuringMax}}},
        // Handled inside the wait, which then goes on until its time has passed.
        WaitCase{"SentMessageIsHandledAndTheWaitGoesOn",
                 Nothing,
                 SendAsk,
                 1500,
                 1,
                 {{false, 0, 1450, 2200}}},
        WaitCase{"WakeBeforeTheWait", WakeOnce, Nothing, kPlatInfinite, 0, {{false, 0, 0, 50}}},
        WaitCase{"WakeDuringTheWait",
                 Nothing,
                 WakeOnce,
                 kPlatInfinite,
                 0,
                 {{false, 0, kDuringMin, kDuringMax}}},
        // Nothing arrives: no early return, however long the wait, and no late one.
        WaitCase{
            "ShortIdleWaitEndsAtItsTimeout", Nothing, Nothing, 300, 0, {{false, 0, 290, 1000}}},
        WaitCase{"IdleWaitEndsAtItsTimeout", Nothing, Nothing, 1500, 0, {{false, 0, 1450, 2200}}},
        WaitCase{"ZeroTimeoutReturnsAtOnce", Nothing, Nothing, 0, 0, {{false, 0, 0, 50}}},
        // The second wake-up before a wait has taken the first counts once.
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
    std::atomic<std::uint8_t> open{1};  // 0: the thread takes nothing until it is set
    std::atomic<PlatWnd> wnd{nullptr};
    std::atomic<int> rounds{0};
    std::uint32_t stallMs = 0;  // a thread that takes no messages at all, for this long
};

unsigned LoopProc(void* arg) {
    Loop* loop = static_cast<Loop*>(arg);
    const PlatWnd wnd = MakeQuietWindow();
    loop->wnd.store(wnd, std::memory_order_release);
    loop->ready.store(1, std::memory_order_release);
    while (loop->open.load(std::memory_order_acquire) == 0) g_platThreads.Sleep(1);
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

// A Loop on a thread of StartThread's, stopped and closed when it goes.
class LoopThread {
  public:
    explicit LoopThread(std::uint32_t stallMs = 0, bool open = true) {
        loop_.stallMs = stallMs;
        loop_.open.store(open ? 1 : 0);
        thread_ = g_platThreads.StartThread(LoopProc, &loop_);
        if (thread_ != nullptr) WaitUntil(loop_.ready, 10000);
    }
    ~LoopThread() { Stop(); }
    PlatThread thread() const { return thread_; }
    PlatWnd wnd() const { return loop_.wnd.load(); }
    void Open() { loop_.open.store(1, std::memory_order_release); }
    void Stop() {
        if (thread_ == nullptr) return;
        Open();
        loop_.stop.store(1, std::memory_order_release);
        g_platThreads.WakeThread(thread_);
        while (!g_platThreads.ThreadEnded(thread_)) g_platThreads.Sleep(1);
        g_platThreads.CloseThread(thread_);
        thread_ = nullptr;
    }

  private:
    Loop loop_;
    PlatThread thread_ = nullptr;
};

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

struct QuitRun {
    std::atomic<PlatThread> self{nullptr};
    std::atomic<int> knowsItself{-1};
    bool taken = false;
    PlatMsg msg{};
};

// A thread tells itself from others, and its PostQuit reaches its own wait as WM_QUIT.
TEST(PlatformThreadTest, AThreadKnowsItselfAndItsPostQuitEndsItsWait) {
    QuitRun run;
    const PlatThread thread = g_platThreads.StartThread(
        [](void* arg) -> unsigned {
            QuitRun* self = static_cast<QuitRun*>(arg);
            while (self->self.load() == nullptr) g_platThreads.Sleep(1);
            self->knowsItself.store(g_platThreads.IsCallingThread(self->self.load()) ? 1 : 0);
            g_platWindows.PostQuit(3);
            self->taken = g_platWindows.WaitMessage(&self->msg, 2000);
            return 0;
        },
        &run);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(g_platThreads.IsCallingThread(thread));
    EXPECT_FALSE(g_platThreads.IsCallingThread(nullptr));
    run.self.store(thread);
    // Not RetireThread: it may keep a thread that has not begun from ever running.
    const std::uint64_t start = g_platThreads.TickMs();
    while (!g_platThreads.ThreadEnded(thread) && g_platThreads.TickMs() - start < 10000)
        g_platThreads.Sleep(1);
    const bool ended = g_platThreads.ThreadEnded(thread);
    EXPECT_TRUE(ended) << "the thread did not end within 10 s";
    if (!ended) g_platThreads.RetireThread(thread);
    g_platThreads.CloseThread(thread);
    EXPECT_EQ(run.knowsItself.load(), 1);
    EXPECT_TRUE(run.taken);
    EXPECT_EQ(run.msg.message, PLAT_WM_QUIT);
    EXPECT_EQ(run.msg.wParam, 3u);
}

// ---------------------------------------------------------------------------------------------
// SendTimeout: an answering window, a thread that takes no messages (a plain message, and a
// copy-data payload that nobody reads), a window that is gone.

enum Target { ANSWERING, STALLED, GONE };

struct SendCase {
    const char* name;
    Target target;
    std::uint32_t payloadBytes;  // 0: kAsk; else a WM_COPYDATA of that size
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
    LoopThread loop(c.target == STALLED ? c.limitMs + 3000 : 0);
    ASSERT_NE(loop.thread(), nullptr);
    const PlatWnd wnd = loop.wnd();
    ASSERT_NE(wnd, nullptr);
    if (c.target == GONE) {
        loop.Stop();
        ASSERT_FALSE(g_platWindows.IsWindow(wnd));
    }
    std::string payload(c.payloadBytes, 'p');
    PlatCopyData record{1, static_cast<std::uint32_t>(payload.size()), &payload[0]};
    const std::uint32_t msg = payload.empty() ? kAsk : PLAT_WM_COPYDATA;
    const PlatLParam lParam = payload.empty() ? 0 : reinterpret_cast<PlatLParam>(&record);
    PlatResult result = -1;
    const std::uint64_t start = g_platThreads.TickMs();
    const bool handled = g_platWindows.SendTimeout(wnd, msg, 0, lParam, c.limitMs, &result);
    const std::uint64_t ms = g_platThreads.TickMs() - start;
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(result, c.result);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendTimeoutTest,
    testing::Values(SendCase{"Answered", ANSWERING, 0, 5000, true, 42, 0, 4000},
                    SendCase{"ThreadTakesNoMessages", STALLED, 0, 300, false, 0, 290, 1000},
                    SendCase{"ThreadTakesNoMessagesForLong", STALLED, 0, 1500, false, 0, 1490,
                             2200},
                    SendCase{"PayloadNotRead", STALLED, 8u << 20, 300, false, 0, 290, 1000},
                    SendCase{"WindowGone", GONE, 0, 5000, false, 0, 0, 50}),
    [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

TEST(PlatformSendTest, ASendToAWindowThatIsGoneFailsAtOnce) {
    RegisterTestClass();
    LoopThread loop;
    const PlatWnd wnd = loop.wnd();
    ASSERT_NE(wnd, nullptr);
    loop.Stop();
    const std::uint64_t start = g_platThreads.TickMs();
    EXPECT_EQ(g_platWindows.Send(wnd, kAsk, 1, 0), 0);
    EXPECT_LE(g_platThreads.TickMs() - start, 50u);
    EXPECT_FALSE(g_platWindows.IsWindow(wnd));
    EXPECT_FALSE(g_platWindows.Post(wnd, kPing, 0, 0));
}

// ---------------------------------------------------------------------------------------------
// Sent and posted messages, and copy-data.

// Posts queued while the thread takes nothing are handed on in their order, after a message
// sent meanwhile.
TEST(PlatformMessageTest, ASentMessageGoesBeforeThePostedOnesWhichKeepTheirOrder) {
    RegisterTestClass();
    LoopThread loop(0, /*open=*/false);
    ASSERT_NE(loop.wnd(), nullptr);
    ForgetSeen();
    for (PlatWParam i = 1; i <= 3; ++i) ASSERT_TRUE(g_platWindows.Post(loop.wnd(), kPing, i, 0));
    std::atomic<PlatResult> answer{0};
    std::thread sender([&] { answer.store(g_platWindows.Send(loop.wnd(), kAsk, 9, 0)); });
    g_platThreads.Sleep(200);
    loop.Open();
    sender.join();
    EXPECT_EQ(answer.load(), 42);
    const std::uint64_t start = g_platThreads.TickMs();
    while (SeenMessages().size() < 4 && g_platThreads.TickMs() - start < 5000)
        g_platThreads.Sleep(1);
    loop.Stop();
    const auto seen = SeenMessages();
    ASSERT_GE(seen.size(), 4u);
    const Messages expected = {{kAsk, 9}, {kPing, 1}, {kPing, 2}, {kPing, 3}};
    EXPECT_EQ(Messages(seen.begin(), seen.begin() + 4), expected);
}

// The payload is the procedure's to read in full, and its answer comes back; through both
// kinds of send.
TEST(PlatformMessageTest, SentCopyDataArrivesWholeWithItsAnswer) {
    RegisterTestClass();
    LoopThread loop;
    ASSERT_NE(loop.wnd(), nullptr);
    std::string text(300000, 'x');
    text[12345] = 'y';
    PlatCopyData record{2, static_cast<std::uint32_t>(text.size()), &text[0]};
    const PlatLParam lParam = reinterpret_cast<PlatLParam>(&record);
    for (bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "SendTimeout" : "Send");
        ForgetSeen();
        PlatResult result = 5;
        if (bounded) {
            ASSERT_TRUE(
                g_platWindows.SendTimeout(loop.wnd(), PLAT_WM_COPYDATA, 9, lParam, 5000, &result));
        } else {
            result = g_platWindows.Send(loop.wnd(), PLAT_WM_COPYDATA, 9, lParam);
        }
        EXPECT_EQ(result, kCopyAnswer);
        std::lock_guard<std::mutex> lock(g_seen.lock);
        EXPECT_EQ(g_seen.copyKind, 2u);
        EXPECT_EQ(g_seen.copyPayload, text);
    }
}

// ---------------------------------------------------------------------------------------------
// A window's lifetime, and its owner.

TEST(PlatformWindowTest, AWindowExistsBelongsToThisProcessAndGoesWhenDestroyed) {
    RegisterTestClass();
    const PlatWnd wnd = MakeQuietWindow();
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(g_platWindows.IsWindow(wnd));
    EXPECT_EQ(g_platWindows.WindowProcessId(wnd), static_cast<std::uint32_t>(support::OwnPid()));
    VlqxChar name[260];
    ASSERT_TRUE(
        g_platProcesses.ProcessImageName(static_cast<std::uint32_t>(support::OwnPid()), name));
    EXPECT_EQ(VlqxString(name), U(VLQX_CONTRACT_EXE));
    ForgetSeen();
    ASSERT_TRUE(g_platWindows.DestroyWindow(wnd));
    const auto seen = SeenMessages();
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(PLAT_WM_DESTROY, PlatWParam{0})),
              seen.end())
        << "WM_DESTROY was not handled by the time DestroyWindow returned";
    EXPECT_FALSE(g_platWindows.IsWindow(wnd));
    EXPECT_EQ(g_platWindows.WindowProcessId(wnd), 0u);
    EXPECT_FALSE(g_platWindows.Post(wnd, kPing, 0, 0));
}

TEST(PlatformWindowTest, TheDefaultHandlingOfWmCloseDestroysTheWindow) {
    RegisterTestClass();
    const PlatWnd wnd = MakeQuietWindow();
    ASSERT_NE(wnd, nullptr);
    ForgetSeen();
    g_platWindows.DefaultProc(wnd, PLAT_WM_CLOSE, 0, 0);
    EXPECT_FALSE(g_platWindows.IsWindow(wnd));
    const auto seen = SeenMessages();
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(PLAT_WM_DESTROY, PlatWParam{0})),
              seen.end());
}

// A name is taken while registered and free again once forgotten; a class with a window left
// cannot be forgotten.
TEST(PlatformWindowTest, AClassNameIsTakenUntilItIsForgotten) {
    const VlqxChar name[] = {'c', 'o', 'n', 't', 'r', 'a', 'c', 't',
                             ' ', 'c', 'l', 'a', 's', 's', 0};
    ASSERT_TRUE(g_platWindows.RegisterWindowClass(name, TestProc));
    EXPECT_FALSE(g_platWindows.RegisterWindowClass(name, TestProc));
    const PlatWnd wnd = g_platWindows.CreateMessageWindow(name, name);
    EXPECT_NE(wnd, nullptr);
    g_platWindows.UnregisterWindowClass(name);
    EXPECT_FALSE(g_platWindows.RegisterWindowClass(name, TestProc));
    const PlatWnd second = g_platWindows.CreateMessageWindow(name, name);
    EXPECT_NE(second, nullptr);
    g_platWindows.DestroyWindow(second);
    g_platWindows.DestroyWindow(wnd);
    g_platWindows.UnregisterWindowClass(name);
    EXPECT_TRUE(g_platWindows.RegisterWindowClass(name, TestProc));
    g_platWindows.UnregisterWindowClass(name);
}

TEST(PlatformMessageTest, ARegisteredMessageIsOneIdentifierPerName) {
    const std::uint32_t first = g_platWindows.RegisterMessage(U("VLQX contract message A").c_str());
    EXPECT_GE(first, 0xC000u);
    EXPECT_LE(first, 0xFFFFu);
    EXPECT_EQ(g_platWindows.RegisterMessage(U("VLQX contract message A").c_str()), first);
    EXPECT_NE(g_platWindows.RegisterMessage(U("VLQX contract message B").c_str()), first);
}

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
// Another process: its name while it runs, and a watch whose wait ends when it does.

TEST(PlatformProcessTest, AWatchedProcessIsNamedWhileItRunsAndItsEndEndsTheWait) {
    support::Process child;
    ASSERT_TRUE(support::ProcessStart({VLQX_PROCESS_CHILD, {"hang"}, {}, ""}, &child));
    const std::uint32_t pid = static_cast<std::uint32_t>(child.pid);
    VlqxChar name[260] = {};
    EXPECT_TRUE(g_platProcesses.ProcessImageName(pid, name));
    EXPECT_EQ(VlqxString(name), U(VLQX_PROCESS_CHILD));
    EXPECT_EQ(SnapshotName(pid), U(VLQX_PROCESS_CHILD));
    // Its path: the folder it was started from, then its name; false where it does not fit.
    VlqxChar path[4096] = {};
    ASSERT_TRUE(g_platProcesses.ProcessImagePath(pid, path, 4096));
    const VlqxString full(path);
    const VlqxString tail = VlqxChar('/') + U(VLQX_PROCESS_CHILD);
    ASSERT_GT(full.size(), tail.size());
    EXPECT_EQ(full.substr(full.size() - tail.size() + 1), tail.substr(1));
    EXPECT_TRUE(full[full.size() - tail.size()] == '/' || full[full.size() - tail.size()] == '\\')
        << Utf16ToUtf8Lenient(full.c_str());
    EXPECT_FALSE(
        g_platProcesses.ProcessImagePath(pid, path, static_cast<std::uint32_t>(full.size())));
    void* watch = g_platCompanion.WatchProcess(pid);
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(g_platCompanion.WatchedProcessEnded(watch));

    std::thread killer([&child] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        support::ProcessKill(&child);
    });
    PlatMsg msg{};
    const std::uint64_t start = g_platThreads.TickMs();
    EXPECT_FALSE(g_platCompanion.WaitMessageOrProcessEnd(&msg, 30000, watch));
    EXPECT_LT(g_platThreads.TickMs() - start, 10000u) << "the wait ran to its limit";
    killer.join();
    EXPECT_TRUE(g_platCompanion.WatchedProcessEnded(watch));
    EXPECT_FALSE(g_platProcesses.ProcessImageName(pid, name));
    EXPECT_FALSE(g_platProcesses.ProcessImagePath(pid, path, 4096));
    g_platCompanion.CloseProcessWatch(watch);
    support::ProcessCleanup(&child);
    EXPECT_EQ(g_platCompanion.WatchProcess(0), nullptr);
    g_platCompanion.CloseProcessWatch(nullptr);
}

// The process a start gives names that program until it ends, and ending it ends it.
TEST(PlatformProcessTest, AStartedProcessIsTheOneStartedAndEndsWhenEnded) {
    void* started = nullptr;
    ASSERT_GT(g_platProcesses.ShellStartHidden(U(VLQX_PROCESS_CHILD).c_str(), U("hang").c_str(),
                                               &started),
              32);
    ASSERT_NE(started, nullptr);
    EXPECT_FALSE(g_platProcesses.StartedProcessEnded(started));
    g_platProcesses.EndStartedProcess(started);
    const std::uint64_t start = g_platThreads.TickMs();
    while (!g_platProcesses.StartedProcessEnded(started) && g_platThreads.TickMs() - start < 10000)
        g_platThreads.Sleep(5);
    EXPECT_TRUE(g_platProcesses.StartedProcessEnded(started));
    g_platProcesses.EndStartedProcess(started);  // once ended: nothing
    g_platProcesses.CloseStartedProcess(started);
    g_platProcesses.CloseStartedProcess(nullptr);
    // A start that fails gives none.
    started = &started;
    EXPECT_EQ(
        g_platProcesses.ShellStartHidden(U("no-such-program.exe").c_str(), U("").c_str(), &started),
        2);
    EXPECT_EQ(started, nullptr);
}

}  // namespace

namespace {

VlqxString NameUnits(const std::filesystem::path& path) {
    const std::u16string units = path.u16string();
    return VlqxString(units.begin(), units.end());
}

std::string Content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The output files' entries: a name that exists in any form, a link that leads nowhere too, is
// never created, replaced or written through, and a link is removed itself.
TEST(PlatformCompanionFilesTest, NothingThatExistsIsReplacedOrWrittenThrough) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("vlqx-contract-files-" + std::to_string(support::OwnPid()));
    std::error_code error;
    fs::remove_all(dir, error);
    fs::create_directories(dir);
    const VlqxString a = NameUnits(dir / "a"), b = NameUnits(dir / "b"), c = NameUnits(dir / "c");
    bool exists = true;
    void* file = g_platCompanion.CreateNewFile(a.c_str(), &exists);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(g_platCompanion.WriteNewFile(file, "first", 5));
    EXPECT_TRUE(g_platCompanion.CloseNewFile(file));
    EXPECT_EQ(g_platCompanion.CreateNewFile(a.c_str(), &exists), nullptr);
    EXPECT_TRUE(exists);

    std::ofstream(dir / "b") << "second";
    EXPECT_FALSE(g_platCompanion.MoveNoReplace(a.c_str(), b.c_str(), &exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(Content(dir / "a"), "first");
    EXPECT_EQ(Content(dir / "b"), "second");
    EXPECT_TRUE(g_platCompanion.MoveNoReplace(a.c_str(), c.c_str(), &exists));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(Content(dir / "c"), "first");

    fs::create_symlink(dir / "nowhere", dir / "link", error);
    if (!error) {
        const VlqxString link = NameUnits(dir / "link");
        EXPECT_EQ(g_platCompanion.CreateNewFile(link.c_str(), &exists), nullptr);
        EXPECT_TRUE(exists);
        EXPECT_FALSE(g_platCompanion.MoveNoReplace(c.c_str(), link.c_str(), &exists));
        EXPECT_TRUE(exists);
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        EXPECT_TRUE(g_platCompanion.RemoveName(link.c_str()));
        EXPECT_FALSE(fs::is_symlink(dir / "link"));
    }
    EXPECT_TRUE(g_platCompanion.RemoveName(c.c_str()));
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_FALSE(g_platCompanion.RemoveName(c.c_str()));
    fs::remove_all(dir, error);
}

// Nothing to talk to: a port where nothing listens and a name that resolves nowhere both fail
// at once, well within the exchange's bound, with nothing read. (An authority that answers,
// never answers or answers too much: evidence_timestamp_test, over both backends.)
TEST(PlatformNetTest, AnExchangeWithNobodyFailsAtOnceAndReadsNothing) {
    for (const char* host : {"127.0.0.1", "name.invalid"}) {
        SCOPED_TRACE(host);
        char buf[16];
        std::size_t got = 99;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(g_platCompanion.NetExchange(host, 1, "x", 1, buf, sizeof buf, &got, 20000));
        EXPECT_EQ(got, 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    }
}
