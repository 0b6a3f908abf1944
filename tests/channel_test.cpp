// The POSIX message channel as a peer sees it: frames from raw sockets, serving under idle and
// trickling peers, the bounded posted queue, endpoints of killed processes and of strangers,
// WaitMessage's wake-ups, bounded sends, and the backend's system calls failed one at a time.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "messaging/message_window.h"
#include "messaging/protocol.h"
#include "platform/posix/internal.h"
#include "session/session_state.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 50.9 ms counts as 50. The steady clock keeps a change of the
// system time out of the measured limits.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The condition is tested before the time, so one that already holds succeeds whatever the limit.
// It runs on the calling thread about once a millisecond and must take the locks it needs itself.
bool WaitUntil(const std::function<bool()>& cond, int limitMs) {
    const auto start = Clock::now();
    while (!cond()) {
        if (MsSince(start) > limitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A window handle is a 32-bit number carried in a pointer type. The number is what the endpoint's
// name is made from, so the pointer is never followed.
std::int32_t HandleOf(PlatWnd wnd) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(wnd));
}

// A raw connection to a window's endpoint, as any peer of the user can make.
int RawConnect(PlatWnd wnd) {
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

// MSG_NOSIGNAL turns a write to a closed connection into a false result; without it SIGPIPE would
// end the test program. A short write counts as a failure too.
bool RawWrite(int fd, const void* data, std::size_t size) {
    return send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// The answer the receiver wrote, or nullopt-like false when it closed without one.
bool RawAnswer(int fd, std::int64_t* answer, int limitMs = 5000) {
    // The limit is split into seconds and microseconds: 2300 ms becomes 2 s and 300000 us. A
    // single field would not do, as tv_usec must stay below one million.
    timeval tv{limitMs / 1000, (limitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_WAITALL asks for all eight bytes, so a cut answer counts as none. A false result can
    // mean a close, an error or the time limit; tests that care which must measure the time.
    return recv(fd, answer, sizeof *answer, MSG_WAITALL) == static_cast<ssize_t>(sizeof *answer);
}

// Every frame carries the fixed value 0x1234. For message 0x0401 the procedure doubles it, so a
// handled frame is answered with 0x2468. A payload size other than 0 is only declared here; the
// caller writes the bytes.
WireHeader Frame(WireKind kind, std::uint32_t msg, std::int64_t lParam, std::uint32_t size = 0,
                 std::uint64_t copyKind = 0) {
    return WireHeader{kWireMagic, kind, msg, size, 0x1234, lParam, copyKind};
}

// The text after the label is blanks, a number and a unit; atol skips the blanks and stops at the
// unit. The result is in KB, or -1 when no such line is found.
long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The count includes the two dot entries and the descriptor opendir itself uses. With only 0, 1
// and 2 open it gives 6, so only the difference between two counts has a meaning.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// What a window's procedure saw, shared with the test thread.
struct Seen {
    // Guards the vectors below, which the window's thread appends to while the test thread reads.
    // total is atomic and can be polled without it.
    std::mutex lock;
    std::vector<std::uint32_t> messages;
    // Gets one entry for each entry of messages, added under the same lock, so senders[i] is the
    // process that sent messages[i].
    std::vector<std::uint32_t> senders;
    std::vector<std::string> copyPayloads;  // of every WM_COPYDATA, read whole
    std::vector<std::int64_t> copyLParams;
    std::vector<std::pair<PlatWParam, PlatLParam>> notices;  // of the registered message
    // Raised after the lock has been released, so whoever sees a total of n finds at least n
    // entries recorded.
    std::atomic<int> total{0};
};

// The procedure has no argument for test data, so it finds the current fixture's record through
// this pointer. Null switches recording off.
Seen* g_seen = nullptr;
std::atomic<int> g_procDelayMs{0};

// Records the message first and acts on it afterwards, so a sender that has its answer can rely on
// the entry being there. It runs on the thread that owns the window and reads copy data during the
// call, while the record is valid.
PlatResult RecordingProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    if (g_seen != nullptr) {
        std::lock_guard<std::mutex> lock(g_seen->lock);
        g_seen->messages.push_back(msg);
        g_seen->senders.push_back(PosixMessageSenderPid());
        if (msg == g_platform.RegisterMessage(VLQX_WRAPPER_MESSAGE_NAME))
            g_seen->notices.emplace_back(wParam, lParam);
        if (msg == PLAT_WM_COPYDATA) {
            // Read all of it: a record or payload the channel did not build faults here (and
            // ASan names it).
            const PlatCopyData* record = reinterpret_cast<const PlatCopyData*>(lParam);
            const char* data = static_cast<const char*>(record->lpData);
            // A null data pointer is stored as an empty string. Otherwise exactly cbData bytes are
            // copied, zero bytes included, so tests can compare binary payloads.
            g_seen->copyPayloads.emplace_back(data == nullptr ? ""
                                                              : std::string(data, record->cbData));
            g_seen->copyLParams.push_back(lParam);
        }
    }
    if (g_seen != nullptr) g_seen->total.fetch_add(1);
    // Destroying the window puts WM_QUIT before the thread's own loop, which is how
    // WindowThread::Run ends when a peer closes the window.
    if (msg == PLAT_WM_DESTROY) g_platform.PostQuit(0);
    if (const int delay = g_procDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // The answer depends on wParam, so a sender can check that its own message was handled: 21
    // gives 42. Other messages get the default procedure's result.
    if (msg == 0x0401) return static_cast<PlatResult>(wParam) * 2;
    return g_platform.DefaultProc(wnd, msg, wParam, lParam);
}

const VlqxChar kClass[] = {'c', 'h', 'a', 'n', 'n', 'e', 'l', ' ', 't', 'e', 's', 't', 0};

// A window on a thread of its own whose loop is the library's: WaitMessage without limit, until
// WakeThread or WM_QUIT. With serve = false the thread makes its window and then takes nothing
// until Release().
class WindowThread {
  public:
    // Returns once the thread has tried to make its window, or after 5 s. ready_ is set even when
    // creation failed, so wnd() can be nullptr and must be checked where it matters. The thread
    // starts in the body, when all members already have their initial values.
    explicit WindowThread(bool serve = true) : serve_(serve) {
        thread_ = g_platform.StartThread(&WindowThread::Run, this);
        WaitUntil([this] { return ready_.load(); }, 5000);
    }
    ~WindowThread() { Stop(); }

    PlatWnd wnd() const { return wnd_.load(); }
    PlatThread thread() const { return thread_; }

    // released_ changes under the mutex the waiting thread holds while it tests it. Without that,
    // the notification could fall between the test and the sleep and be lost.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(gate_);
            released_ = true;
        }
        gateCond_.notify_all();
    }

    // stop_ must be set before the thread is let go or woken. Otherwise it could find stop_ still
    // false and go back into a wait without limit, which nothing would end. A second call finds
    // thread_ null and does nothing, so a test may stop early and the destructor still run.
    void Stop() {
        if (thread_ == nullptr) return;
        stop_.store(true);
        Release();
        g_platform.WakeThread(thread_);
        g_platform.RetireThread(thread_);
        g_platform.CloseThread(thread_);
        thread_ = nullptr;
    }

    std::atomic<int> quitSeenAfter{-1};  // messages taken before WM_QUIT

  private:
    // The window is made, used and destroyed on this one thread. ready_ follows wnd_, so the
    // constructor returns with the handle in place.
    static unsigned Run(void* arg) {
        WindowThread* self = static_cast<WindowThread*>(arg);
        g_platform.RegisterWindowClass(kClass, RecordingProc);
        self->wnd_.store(g_platform.CreateMessageWindow(kClass, kClass));
        self->ready_.store(true);
        if (!self->serve_) {
            // While it waits here the thread serves nothing, so posts pile up and senders run into
            // their limits. The predicate also covers a Release() that came before the wait.
            std::unique_lock<std::mutex> lock(self->gate_);
            self->gateCond_.wait(lock, [self] { return self->released_; });
        }
        PlatMsg msg{};
        int taken = 0;
        while (!self->stop_.load()) {
            // A false result means a wake-up or some other end without a message, and the loop
            // then looks at stop_ again. Messages sent by other threads are handled inside the
            // wait and are not counted in taken.
            if (g_platform.WaitMessage(&msg, kPlatInfinite)) {
                if (msg.message == PLAT_WM_QUIT) {
                    self->quitSeenAfter.store(taken);
                    break;
                }
                ++taken;
                g_platform.Dispatch(&msg);
            }
        }
        // A window closed by WM_CLOSE is already gone when the loop ends, so it is destroyed here
        // only if it still exists.
        if (PlatWnd left = self->wnd_.load(); left != nullptr && g_platform.IsWindow(left))
            g_platform.DestroyWindow(left);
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

// The backend's system calls as the tests see them: every entry passes through to the real call
// and counts polls, until a test arms one call to fail (after some successes, some times or for
// good). Installed before any thread of a test starts and removed after they have ended.
enum Call {
    // No entry of the table asks for this value, so storing it in g_failCall switches every
    // failure off.
    kNone,
    kSocket,
    kBind,
    kListen,
    kAccept,
    kConnect,
    kPoll,
    kEventfd,
    kPipe2,
    kFork,
    kExec,
    kPidfd
};
std::atomic<int> g_failCall{kNone};
// How many calls still pass before failures begin. It counts only calls of the armed kind, since
// ShouldFail leaves first for the others.
std::atomic<int> g_failAfter{0};
std::atomic<int> g_failCount{0};  // -1: keeps failing
std::atomic<int> g_failErrno{0};
// Counts returns from poll, failed ones included. A thread asleep in poll adds nothing until it
// comes back, so the number measures wake-ups.
std::atomic<int> g_pollReturns{0};

// Uses up the calls to let through first, then the failures. With after 1 and count 1, the first
// call takes after to 0 and passes, the second takes count to 0 and fails, and the third passes.
// The compare-exchange loops keep two threads from using up the same step.
bool ShouldFail(Call call) {
    if (g_failCall.load() != call) return false;
    for (int after = g_failAfter.load(); after > 0;)
        if (g_failAfter.compare_exchange_weak(after, after - 1)) return false;
    for (int count = g_failCount.load();;) {
        if (count == 0) return false;
        // A negative count leaves the loop before the exchange, so it is never lowered and the
        // call fails until FailNext changes the setting.
        if (count < 0 || g_failCount.compare_exchange_weak(count, count - 1)) break;
    }
    // Set last, because the caller reads errno straight after the -1, as it would after the real
    // call.
    errno = g_failErrno.load();
    return true;
}

// The old fault is switched off first and the new call stored last. A thread that makes a system
// call in between finds kNone instead of a new call with the old numbers.
void FailNext(Call call, int after, int count, int error) {
    g_failCall.store(kNone);
    g_failAfter.store(after);
    g_failCount.store(count);
    g_failErrno.store(error);
    g_failCall.store(call);
}

int FakeSocket(int d, int t, int p) { return ShouldFail(kSocket) ? -1 : socket(d, t, p); }
int FakeBind(int fd, const sockaddr* a, socklen_t l) {
    return ShouldFail(kBind) ? -1 : bind(fd, a, l);
}
int FakeListen(int fd, int b) { return ShouldFail(kListen) ? -1 : listen(fd, b); }
int FakeAccept(int fd, sockaddr* a, socklen_t* l, int f) {
    return ShouldFail(kAccept) ? -1 : accept4(fd, a, l, f);
}
int FakeConnect(int fd, const sockaddr* a, socklen_t l) {
    return ShouldFail(kConnect) ? -1 : connect(fd, a, l);
}
// The count goes up after the call and whatever its result, so a loop that spins on failing polls
// is seen as well.
int FakePoll(pollfd* f, nfds_t n, int t) {
    const int r = ShouldFail(kPoll) ? -1 : poll(f, n, t);
    g_pollReturns.fetch_add(1);
    return r;
}
int FakeEventfd(unsigned v, int f) {
    return ShouldFail(kEventfd) ? -1 : g_posixSysDefault.eventfd(v, f);
}
int FakePipe2(int fds[2], int f) { return ShouldFail(kPipe2) ? -1 : pipe2(fds, f); }
// The check runs in the parent before the real fork, and the child gets a copy of the counters as
// they then are. With after 1, the first fork lowers it to 0, and a second fork made inside that
// child fails there.
pid_t FakeFork() { return ShouldFail(kFork) ? -1 : fork(); }
int FakeExecv(const char* p, char* const a[]) { return ShouldFail(kExec) ? -1 : execv(p, a); }
int FakePidfdOpen(pid_t pid, unsigned f) {
    return ShouldFail(kPidfd) ? -1 : g_posixSysDefault.pidfd_open(pid, f);
}

// The initialiser is positional, so its order has to match the members of PosixSyscalls. Two
// entries of the same type, such as bind and connect, could change places without a compile error.
const PosixSyscalls kFakes = {FakeSocket, FakeBind,    FakeListen, FakeAccept, FakeConnect,
                              FakePoll,   FakeEventfd, FakePipe2,  FakeFork,   FakeExecv,
                              FakePidfdOpen};

class ChannelTest : public ::testing::Test {
  protected:
    // Runs before the test body, so the record, the disarmed state and the table of fakes are in
    // place before a WindowThread of the test makes its first call.
    void SetUp() override {
        g_seen = &seen_;
        g_procDelayMs.store(0);
        FailNext(kNone, 0, 0, 0);
        g_posixSys = kFakes;
    }
    // The locals of the test body are destroyed before this runs, so a WindowThread has already
    // been stopped when the real table returns and g_seen loses its target.
    void TearDown() override {
        g_platform = g_platformDefault;
        g_posixSys = g_posixSysDefault;
        g_seen = nullptr;
        g_procDelayMs.store(0);
    }
    // The framework makes a new fixture object for each test, so every test starts with an empty
    // record.
    Seen seen_;
};

// --- Frames --------------------------------------------------------------------------------

TEST_F(ChannelTest, PostingAPointerMessageFailsAtTheSender) {
    WindowThread window;
    ASSERT_NE(window.wnd(), nullptr);
    // The same lParam is refused or accepted by message alone: with these two messages it would be
    // taken as a pointer, with 0x0400 it is a plain number.
    EXPECT_FALSE(g_platform.Post(window.wnd(), PLAT_WM_COPYDATA, 0, 0x41414141));
    EXPECT_FALSE(g_platform.Post(window.wnd(), 0x000C /* WM_SETTEXT */, 0, 0x41414141));
    EXPECT_TRUE(g_platform.Post(window.wnd(), 0x0400, 0, 0x41414141));
    ASSERT_TRUE(WaitUntil([&] { return seen_.total.load() >= 1; }, 2000));
    window.Stop();
    std::lock_guard<std::mutex> lock(seen_.lock);
    EXPECT_EQ(seen_.copyPayloads.size(), 0u);
}

// Each of the three lParam values goes out on a connection of its own, and each must be closed
// without an answer. The send afterwards, 21 giving 42, proves that the thread still serves, and
// the empty payload list that the procedure never saw the frames.
TEST_F(ChannelTest, PostedCopyDataFrameFromAPeerIsDroppedAndTheReceiverRuns) {
    WindowThread window;
    ASSERT_NE(window.wnd(), nullptr);
    for (std::int64_t wild : {std::int64_t{1}, std::int64_t{0x41414141}, std::int64_t{-1}}) {
        const int fd = RawConnect(window.wnd());
        ASSERT_GE(fd, 0);
        const WireHeader h = Frame(WIRE_POST, PLAT_WM_COPYDATA, wild);
        ASSERT_TRUE(RawWrite(fd, &h, sizeof h));
        std::int64_t answer = 7;
        EXPECT_FALSE(RawAnswer(fd, &answer)) << "a refused frame gets no answer";
        close(fd);
    }
    PlatResult result = 0;
    ASSERT_TRUE(g_platform.SendTimeout(window.wnd(), 0x0401, 21, 0, 2000, &result));
    EXPECT_EQ(result, 42);
    std::lock_guard<std::mutex> lock(seen_.lock);
    EXPECT_EQ(seen_.copyPayloads.size(), 0u);
}

// Property: whatever bytes a peer writes, every WM_COPYDATA the procedure sees has a record and
// payload the channel built from a whole sent frame (read in full by the procedure), and
// carries none of the peer's lParam values.
TEST_F(ChannelTest, NoFrameMakesTheReceiverReadMemoryItDidNotAllocate) {
    WindowThread window;
    ASSERT_NE(window.wnd(), nullptr);
    // The fixed seed makes a build produce the same frames on every run, so a failing round can be
    // repeated.
    std::mt19937 rng(12345);
    std::vector<std::string> sentPayloads;
    std::vector<std::int64_t> peerLParams;
    const std::uint32_t kinds[] = {WIRE_POST, WIRE_SEND, 0, 3, 0xFFFFFFFFu};
    const std::uint32_t messages[] = {PLAT_WM_COPYDATA, 0x0400, 0x000C, 0xC123, PLAT_WM_QUIT};
    for (int round = 0; round < 400; ++round) {
        WireHeader h = Frame(static_cast<WireKind>(kinds[rng() % 5]), messages[rng() % 5],
                             static_cast<std::int64_t>(rng()) << (rng() % 32), 0, rng() % 4);
        // About one frame in seven has a single bit of its magic flipped, so an almost correct
        // header is tried as well.
        if (rng() % 7 == 0) h.magic ^= 1u << (rng() % 32);
        std::string payload(rng() % 64, '\0');
        for (char& c : payload) c = static_cast<char>(rng());
        // The declared size: honest, larger, smaller, or absurd.
        const std::uint32_t sizes[] = {static_cast<std::uint32_t>(payload.size()),
                                       static_cast<std::uint32_t>(payload.size() + 9),
                                       static_cast<std::uint32_t>(payload.size() / 2), 0xFFFFFFF0u,
                                       kWireMaxPayload + 1};
        h.payloadSize = sizes[rng() % 5];
        std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
        bytes += payload;
        // Leaves between 0 and size - 1 bytes, so the cut can fall inside the header, inside the
        // payload or before the first byte.
        if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());  // cut anywhere
        // This is the test's own rule for a frame that must arrive: right kind, message and magic,
        // and every declared byte present. A payload of 10 bytes declared as 5 is expected as its
        // first 5; declared as 19 it is never complete and is not expected.
        if (h.kind == WIRE_SEND && h.message == PLAT_WM_COPYDATA && h.magic == kWireMagic &&
            h.payloadSize <= payload.size() && bytes.size() >= sizeof h + h.payloadSize)
            sentPayloads.push_back(payload.substr(0, h.payloadSize));
        peerLParams.push_back(h.lParam);
        const int fd = RawConnect(window.wnd());
        ASSERT_GE(fd, 0);
        RawWrite(fd, bytes.data(), bytes.size());
        // Tells the receiver that nothing more will come, so a cut frame ends now. Otherwise every
        // such round would have to wait for the frame deadline.
        shutdown(fd, SHUT_WR);
        std::int64_t answer;
        RawAnswer(fd, &answer, 2000);  // answered or closed: the frame is done with
        close(fd);
    }
    PlatResult result = 0;
    ASSERT_TRUE(g_platform.SendTimeout(window.wnd(), 0x0401, 1, 0, 2000, &result));
    window.Stop();
    std::lock_guard<std::mutex> lock(seen_.lock);
    // Guards against an empty success: the loop below would pass without a single comparison if no
    // copy data had arrived.
    EXPECT_GT(seen_.copyPayloads.size(), 0u);
    for (std::size_t i = 0; i < seen_.copyPayloads.size(); ++i) {
        EXPECT_NE(std::find(sentPayloads.begin(), sentPayloads.end(), seen_.copyPayloads[i]),
                  sentPayloads.end());
        // The procedure's lParam must be the address of a record built on the receiving side.
        // Finding a peer's number there would mean that it had been passed on as a pointer.
        EXPECT_EQ(std::find(peerLParams.begin(), peerLParams.end(), seen_.copyLParams[i]),
                  peerLParams.end());
    }
}

TEST_F(ChannelTest, SentCopyDataArrivesWholeAndAPayloadBeyondTheLimitIsRefused) {
    WindowThread window;
    std::string text(300000, 'x');
    // One byte that differs at a known place makes a shifted or misordered payload unequal; with
    // 300000 equal letters it would go unnoticed.
    text[12345] = 'y';
    PlatCopyData record{2, static_cast<std::uint32_t>(text.size()), text.data()};
    PlatResult result = 5;
    ASSERT_TRUE(g_platform.SendTimeout(window.wnd(), PLAT_WM_COPYDATA, 9,
                                       reinterpret_cast<PlatLParam>(&record), 5000, &result));
    // The procedure has no answer of its own for copy data, so the default procedure's 0 replaces
    // the 5 stored beforehand.
    EXPECT_EQ(result, 0);
    // Larger than a frame may be: refused before anything is copied or sent.
    PlatCopyData huge{2, kWireMaxPayload + 1, text.data()};
    // The record declares more bytes than text holds, so copying before the size check would read
    // past the end of the string.
    EXPECT_FALSE(g_platform.SendTimeout(window.wnd(), PLAT_WM_COPYDATA, 9,
                                        reinterpret_cast<PlatLParam>(&huge), 2000, &result));
    // A declared size beyond the limit from a raw peer: dropped on its header.
    const int fd = RawConnect(window.wnd());
    const WireHeader h = Frame(WIRE_SEND, PLAT_WM_COPYDATA, 0, kWireMaxPayload + 1, 2);
    RawWrite(fd, &h, sizeof h);
    std::int64_t answer;
    // No payload follows the header, so a receiver that waited for the declared bytes would keep
    // the connection open. The close has to follow from the size field.
    EXPECT_FALSE(RawAnswer(fd, &answer));
    close(fd);
    window.Stop();
    std::lock_guard<std::mutex> lock(seen_.lock);
    ASSERT_EQ(seen_.copyPayloads.size(), 1u);
    EXPECT_EQ(seen_.copyPayloads[0], text);
}

// --- Serving -------------------------------------------------------------------------------

TEST_F(ChannelTest, IdleAndTricklingPeersDoNotDelayASentMessage) {
    WindowThread window;
    ASSERT_NE(window.wnd(), nullptr);
    std::vector<int> idle;
    for (int i = 0; i < 50; ++i) idle.push_back(RawConnect(window.wnd()));
    std::vector<int> tricklers;
    for (int i = 0; i < 5; ++i) tricklers.push_back(RawConnect(window.wnd()));
    const WireHeader h = Frame(WIRE_SEND, 0x0401, 0);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        // One byte each 20 ms per peer: never a whole frame before the deadline.
        for (std::size_t i = 0; i < sizeof h && !stop.load(); ++i) {
            // All five peers get byte i in the same round, so five unfinished headers grow side by
            // side while the sends are timed.
            for (int fd : tricklers) RawWrite(fd, reinterpret_cast<const char*>(&h) + i, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    long long worst = 0;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        PlatResult result = 0;
        ASSERT_TRUE(g_platform.SendTimeout(window.wnd(), 0x0401, i, 0, 5000, &result));
        EXPECT_EQ(result, 2 * i);
        worst = std::max(worst, MsSince(start));
        // The pauses stretch the ten sends over at least 300 ms, so they fall between many of the
        // 20 ms trickle steps and not all into one gap.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    stop.store(true);
    trickle.join();
    EXPECT_LE(worst, 50) << "a sent message waited behind idle or trickling peers";
    for (int fd : idle) close(fd);
    for (int fd : tricklers) close(fd);
}

TEST_F(ChannelTest, BeyondTheHeldLimitTheOldestConnectionsAreDropped) {
    WindowThread window;
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) idle.push_back(RawConnect(window.wnd()));
    PlatResult result = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(g_platform.SendTimeout(window.wnd(), 0x0401, 4, 0, 5000, &result));
    EXPECT_LE(MsSince(start), 50);
    EXPECT_EQ(result, 8);
    int dropped = 0;
    for (int fd : idle) {
        char c;
        if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++dropped;
        close(fd);
    }
    // Together the two bounds say that no more than kHeldConnectionLimit of the 200 are still
    // held, and that not all of them were thrown out to make room.
    EXPECT_GE(dropped, 200 - static_cast<int>(kHeldConnectionLimit));
    EXPECT_LT(dropped, 200);
}

TEST_F(ChannelTest, APartialFrameIsDroppedAtItsDeadline) {
    WindowThread window;
    const int fd = RawConnect(window.wnd());
    const WireHeader h = Frame(WIRE_SEND, 0x0401, 0);
    // Half a header starts a frame that can never be completed, so the connection falls under the
    // frame deadline and not under the rules for silent ones.
    RawWrite(fd, &h, sizeof h / 2);
    const auto start = Clock::now();
    char c;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "closed by the receiver";
    const long long waited = MsSince(start);
    EXPECT_GE(waited, static_cast<long long>(kFrameDeadlineMs) - 100);
    EXPECT_LE(waited, static_cast<long long>(kFrameDeadlineMs) + 1000);
    close(fd);
}

// Idle connections that push the held limit do not push out a frame under way.
TEST_F(ChannelTest, IdleConnectionsBeyondTheLimitDoNotDropAFrameInProgress) {
    WindowThread window;
    const int partial = RawConnect(window.wnd());
    const WireHeader h = Frame(WIRE_SEND, 0x0401, 4);
    ASSERT_GE(partial, 0);
    ASSERT_TRUE(RawWrite(partial, &h, sizeof h / 2));
    std::vector<int> idle;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 100; ++i) idle.push_back(RawConnect(window.wnd()));
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kIdleGraceMs));
    }
    // Writing the rest from sizeof h / 2 completes the header byte for byte, also if its size were
    // odd. The write fails if the receiver has already closed the connection.
    ASSERT_TRUE(RawWrite(partial, reinterpret_cast<const char*>(&h) + sizeof h / 2,
                         sizeof h - sizeof h / 2))
        << std::strerror(errno);
    std::int64_t answer = 0;
    EXPECT_TRUE(RawAnswer(partial, &answer)) << "the frame was dropped";
    EXPECT_EQ(answer, 0x1234 * 2);
    close(partial);
    for (int fd : idle) close(fd);
}

// --- Queues --------------------------------------------------------------------------------

TEST_F(ChannelTest, PostsBeyondTheQueueLimitFailAndCostNoMemory) {
    // The thread is held back, so nothing leaves the queue and the number of accepted posts is
    // exactly its limit. Posts from the same process are answered without the window's thread, or
    // this loop would not get through.
    WindowThread window(/*serve=*/false);
    ASSERT_NE(window.wnd(), nullptr);
    for (std::size_t i = 0; i < kPostedQueueLimit; ++i)
        ASSERT_TRUE(g_platform.Post(window.wnd(), 0x0400, i, 0)) << i;
    const long before = RssKb();
    int failed = 0;
    for (int i = 0; i < 20000; ++i) failed += g_platform.Post(window.wnd(), 0x0400, i, 0) ? 0 : 1;
    EXPECT_EQ(failed, 20000);
    EXPECT_LE(RssKb() - before, 2048);
    // A peer's post beyond the limit is answered 0 once the thread serves; a sent message is
    // handled before the posted ones.
    const int fd = RawConnect(window.wnd());
    const WireHeader h = Frame(WIRE_POST, 0x0400, 0);
    RawWrite(fd, &h, sizeof h);
    // -1 stands for a send that failed, so the later comparison with 100 tells a timeout from an
    // answer.
    std::atomic<PlatResult> sentResult{-1};
    std::thread sender([&] {
        PlatResult r = 0;
        if (g_platform.SendTimeout(window.wnd(), 0x0401, 50, 0, 10000, &r)) sentResult.store(r);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window.Release();
    // Any value but 0 would do: the check below then passes only if a 0 really came over the
    // connection.
    std::int64_t answer = 7;
    ASSERT_TRUE(RawAnswer(fd, &answer));
    EXPECT_EQ(answer, 0);
    close(fd);
    sender.join();
    EXPECT_EQ(sentResult.load(), 100);
    ASSERT_TRUE(WaitUntil([&] { return seen_.total.load() > 1; }, 5000));
    std::lock_guard<std::mutex> lock(seen_.lock);
    EXPECT_EQ(seen_.messages.front(), 0x0401u);
}

TEST_F(ChannelTest, AClosedWindowsQueueDoesNotHoldBackWmQuit) {
    WindowThread window(/*serve=*/false);
    for (std::size_t i = 0; i < kPostedQueueLimit; ++i) g_platform.Post(window.wnd(), 0x0400, i, 0);
    std::thread closer([&] {
        PlatResult r = 0;
        // The result is not looked at, because the window is destroyed while it handles this
        // message. What matters is when the thread sees WM_QUIT.
        g_platform.SendTimeout(window.wnd(), PLAT_WM_CLOSE, 0, 0, 10000, &r);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    window.Release();
    closer.join();
    ASSERT_TRUE(WaitUntil([&] { return window.quitSeenAfter.load() >= 0; }, 5000));
    EXPECT_EQ(window.quitSeenAfter.load(), 0) << "posted messages of a destroyed window were taken";
}

// A stand-in for another process's window: a listener of the right name that answers a post as
// the row says.
struct PostAnswerCase {
    const char* name;
    int answer;  // -1: close without answering; -2: answer nothing, keep the connection open
    bool expected;
};

class PostAnswerTest : public ChannelTest, public ::testing::WithParamInterface<PostAnswerCase> {};

TEST_P(PostAnswerTest, TheSenderSeesTheReceiversAnswer) {
    // The name is tied to this process: pid 123456 gives 0x7000000 + 23456. The range is apart
    // from the one the stranger's listener uses.
    const std::int32_t handle = 0x7000000 + static_cast<std::int32_t>(getpid() % 100000);
    sockaddr_un addr;
    socklen_t len;
    ASSERT_TRUE(PosixEndpointAddress(handle, &addr, &len));
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0) << strerror(errno);
    ASSERT_EQ(listen(listener, 4), 0);
    std::thread peer([&] {
        const int fd = accept(listener, nullptr, nullptr);
        WireHeader h;
        // Without this read the peer would answer or close before the frame had arrived, and the
        // post might fail while writing instead of on the answer.
        recv(fd, &h, sizeof h, MSG_WAITALL);
        if (GetParam().answer >= 0) {
            const std::int64_t a = GetParam().answer;
            send(fd, &a, sizeof a, MSG_NOSIGNAL);
        }
        if (GetParam().answer == -2) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(fd);
    });
    const auto start = Clock::now();
    EXPECT_EQ(g_platform.Post(reinterpret_cast<PlatWnd>(std::intptr_t{handle}), 0x0400, 1, 2),
              GetParam().expected);
    EXPECT_LE(MsSince(start), 250);
    peer.join();
    close(listener);
}

INSTANTIATE_TEST_SUITE_P(Rows, PostAnswerTest,
                         ::testing::Values(PostAnswerCase{"Queued", 1, true},
                                           PostAnswerCase{"QueueFull", 0, false},
                                           PostAnswerCase{"Refused", -1, false},
                                           PostAnswerCase{"NoAnswerInTime", -2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Endpoints -----------------------------------------------------------------------------

// The companion double as another process with a window: started with the test window's handle,
// it announces its own window there. Its pid, or -1; *wnd is its window.
pid_t StartDouble(Seen* seen, PlatWnd us, PlatWnd* wnd) {
    // The double learns where to announce itself from this number. The string has to outlive the
    // spawn call, because argv points into it.
    const std::string arg = "-handle=" + std::to_string(HandleOf(us));
    char* argv[] = {const_cast<char*>("Velsig_WPF_Wrapper.exe"), const_cast<char*>(arg.c_str()),
                    const_cast<char*>("-type=2"), nullptr};
    pid_t pid = -1;
    // The path is relative, so the tests have to be started from the directory that contains
    // Wrapper.
    if (posix_spawn(&pid, "Wrapper/Velsig_WPF_Wrapper.exe", nullptr, nullptr, argv, environ) != 0)
        return -1;
    *wnd = nullptr;
    // A time-out leaves *wnd null although the pid is valid, so callers check both. The search
    // takes in every notice recorded so far: before a second start in the same test the list must
    // be cleared, or the old handle is found at once.
    WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(seen->lock);
            for (const auto& [w, l] : seen->notices)
                if (w == NTF_EXE_HANDLE) *wnd = reinterpret_cast<PlatWnd>(l);
            return *wnd != nullptr;
        },
        5000);
    return pid;
}

// An abstract name begins with a zero byte and has no terminator, so its text starts at sun_path +
// 1 and its length comes from len. The kernel's list shows the zero byte as an @ sign.
bool NameListed(std::int32_t handle) {
    sockaddr_un addr;
    socklen_t len;
    PosixEndpointAddress(handle, &addr, &len);
    const std::string name(addr.sun_path + 1, len - offsetof(sockaddr_un, sun_path) - 1);
    std::ifstream unix("/proc/net/unix");
    std::string line;
    while (std::getline(unix, line))
        if (line.find("@" + name) != std::string::npos) return true;
    return false;
}

// Hidden files count as well; only the two dot entries are left out. A directory that cannot be
// opened gives 0.
int FilesIn(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        closedir(d);
    }
    return n;
}

TEST_F(ChannelTest, KilledProcessesLeaveNoEndpoint) {
    char dirTemplate[] = "/tmp/vlqx-channel-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const char* old = getenv("XDG_RUNTIME_DIR");
    // The value is copied because setenv may make the pointer from getenv invalid. Afterwards old
    // is used only to tell an unset variable from an empty one.
    const std::string saved = old != nullptr ? old : "";
    // Set before the first window is made and before the doubles are started, so this process and
    // its children all work with the empty directory.
    setenv("XDG_RUNTIME_DIR", dirTemplate, 1);
    WindowThread us;
    for (int i = 0; i < 5; ++i) {
        {
            // Without clearing, StartDouble would take the handle of the child killed in the
            // previous round for that of the new one.
            std::lock_guard<std::mutex> lock(seen_.lock);
            seen_.notices.clear();
        }
        PlatWnd wnd = nullptr;
        const pid_t child = StartDouble(&seen_, us.wnd(), &wnd);
        ASSERT_GT(child, 0);
        ASSERT_NE(wnd, nullptr);
        const std::int32_t handle = HandleOf(wnd);
        EXPECT_TRUE(g_platform.IsWindow(wnd));
        EXPECT_EQ(g_platform.WindowProcessId(wnd), static_cast<std::uint32_t>(child));
        EXPECT_TRUE(NameListed(handle));
        // SIGKILL leaves the child no chance to clean up, so it is the kernel that has to remove
        // the name. waitpid then makes sure that the process and its descriptors are gone before
        // the checks.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_FALSE(g_platform.IsWindow(wnd));
        EXPECT_FALSE(NameListed(handle));
        EXPECT_FALSE(g_platform.Post(wnd, 0x0400, 0, 0));
    }
    // Checked while this process's own window still exists, so neither a living endpoint nor the
    // five killed ones may have left a file.
    EXPECT_EQ(FilesIn(dirTemplate), 0);
    if (old != nullptr)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    rmdir(dirTemplate);
}

TEST_F(ChannelTest, AStrangersDirectoryDoesNotStopAWindow) {
    char dirTemplate[] = "/tmp/vlqx-channel-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string stranger =
        std::string(dirTemplate) + "/vlqx7310-" + std::to_string(geteuid());
    ASSERT_EQ(mkdir(stranger.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, 0777 becoming 0755 under 022, so the open permissions
    // have to be set separately.
    chmod(stranger.c_str(), 0777);
    // Only root can give the directory to another user. In other runs it keeps its owner and is
    // merely writable by everyone.
    if (geteuid() == 0) {
        EXPECT_EQ(chown(stranger.c_str(), 65534, 65534), 0);
    }
    const char* old = getenv("XDG_RUNTIME_DIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("XDG_RUNTIME_DIR", dirTemplate, 1);
    {
        // The inner block ends the window's thread before the environment variable is put back and
        // the directories are removed.
        WindowThread window;
        ASSERT_NE(window.wnd(), nullptr);
        PlatResult result = 0;
        EXPECT_TRUE(g_platform.SendTimeout(window.wnd(), 0x0401, 3, 0, 2000, &result));
        EXPECT_EQ(result, 6);
    }
    if (old != nullptr)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    rmdir(stranger.c_str());
    rmdir(dirTemplate);
}

// Needs root to be another user; the uid check on both ends.
TEST_F(ChannelTest, AnotherUsersPeerAndListenerAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    WindowThread window;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const std::int32_t handle = 0x6000000 + static_cast<std::int32_t>(getpid() % 100000);
    // The name the user's window of this handle would have.
    sockaddr_un addr;
    socklen_t len;
    ASSERT_TRUE(PosixEndpointAddress(handle, &addr, &len));
    const pid_t child = fork();
    if (child == 0) {
        // The group has to change first: once the user id is given up, the process may no longer
        // change its group. A failure exits without writing, which the parent sees as a short
        // read.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // As the stranger: a raw post to the user's window, then a listener under a name of
        // the user's handle space.
        const int fd = RawConnect(window.wnd());
        const WireHeader h = Frame(WIRE_POST, 0x0400, 0);
        RawWrite(fd, &h, sizeof h);
        std::int64_t answer = 0;
        const bool answered = RawAnswer(fd, &answer, 2000);
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool bound = bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
                           listen(listener, 4) == 0;
        const char flags[2] = {static_cast<char>(answered), static_cast<char>(bound)};
        ssize_t ignored = write(report[1], flags, 2);
        (void)ignored;
        // Keeps the listener open until the parent has made its checks. If the child ended here,
        // the handle would be refused for having no listener at all, and the user check would not
        // be tested.
        pause();
        _exit(0);
    }
    // The parent gives up its own write end so that read returns 0 if the child exits early. With
    // it open, the read would wait for ever.
    close(report[1]);
    // Both start at the failing value, so the checks pass only with what the child reported.
    char flags[2] = {1, 0};
    ASSERT_EQ(read(report[0], flags, 2), 2);
    close(report[0]);
    EXPECT_EQ(flags[0], 0) << "a stranger's frame was answered";
    EXPECT_EQ(flags[1], 1);
    const PlatWnd squatted = reinterpret_cast<PlatWnd>(std::intptr_t{handle});
    EXPECT_FALSE(g_platform.IsWindow(squatted));
    EXPECT_FALSE(g_platform.Post(squatted, 0x0400, 0, 0));
    EXPECT_EQ(g_platform.WindowProcessId(squatted), 0u);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    window.Stop();
    std::lock_guard<std::mutex> lock(seen_.lock);
    // The thread has been stopped by now, so a frame still being handled would have been recorded
    // before the count.
    EXPECT_EQ(std::count(seen_.messages.begin(), seen_.messages.end(), 0x0400u), 0);
}

TEST_F(ChannelTest, TheSendersProcessIsKnownToTheProcedure) {
    WindowThread window;
    ASSERT_TRUE(g_platform.Post(window.wnd(), 0x0400, 0, 0));
    // The own post must be recorded before the double starts. This wait is what makes the order of
    // senders certain: this process first, the child second.
    ASSERT_TRUE(WaitUntil([&] { return seen_.total.load() >= 1; }, 2000));
    PlatWnd companion = nullptr;
    const pid_t child = StartDouble(&seen_, window.wnd(), &companion);
    ASSERT_GT(child, 0);
    ASSERT_NE(companion, nullptr);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    window.Stop();
    std::lock_guard<std::mutex> lock(seen_.lock);
    ASSERT_GE(seen_.senders.size(), 2u);
    EXPECT_EQ(seen_.senders[0], static_cast<std::uint32_t>(getpid()));  // its own post
    EXPECT_EQ(seen_.senders[1], static_cast<std::uint32_t>(child));     // the double's notice
}

// --- WaitMessage and WakeThread ------------------------------------------------------------

// A thread of StartThread that makes a window and then waits once as the row says.
struct WaitRun {
    std::uint32_t timeoutMs;
    std::atomic<PlatWnd> wnd{nullptr};
    std::atomic<bool> ready{false};
    // Separates making the window from waiting, so a test can act between the two, for example
    // call WakeThread before the wait has begun.
    std::atomic<bool> go{false};
    std::atomic<int> result{-1};
    std::atomic<long long> tookMs{-1};
    PlatMsg msg{};

    static unsigned Run(void* arg) {
        WaitRun* self = static_cast<WaitRun*>(arg);
        g_platform.RegisterWindowClass(kClass, RecordingProc);
        self->wnd.store(g_platform.CreateMessageWindow(kClass, kClass));
        self->ready.store(true);
        while (!self->go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The clock starts after go, so the time spent waiting for the test thread is not part of
        // tookMs.
        const auto start = Clock::now();
        self->result.store(g_platform.WaitMessage(&self->msg, self->timeoutMs) ? 1 : 0);
        self->tookMs.store(MsSince(start));
        g_platform.DestroyWindow(self->wnd.load());
        return 0;
    }
};

struct WaitCase {
    const char* name;
    std::uint32_t timeoutMs;
    int wakeBefore;  // 1: WakeThread before the wait begins
    int wakeDuring;  // 1: WakeThread 100 ms into the wait
    int postDuring;  // 1: a post 100 ms into the wait
    int expected;
    // Bounds on the measured wait. The lower one shows that the wait did block, the upper one that
    // it ended for the row's reason and not much later.
    long long minMs, maxMs;
};

class WaitMessageTest : public ChannelTest, public ::testing::WithParamInterface<WaitCase> {};

// The row's events come at fixed places: a wake-up before go, or a wake-up or post about 100 ms
// after it. The thread is retired before the results are read, since they are set only when the
// wait has returned.
TEST_P(WaitMessageTest, EndsAsTheRowSays) {
    const WaitCase& c = GetParam();
    WaitRun run;
    run.timeoutMs = c.timeoutMs;
    const PlatThread thread = g_platform.StartThread(WaitRun::Run, &run);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return run.ready.load(); }, 5000));
    if (c.wakeBefore) g_platform.WakeThread(thread);
    run.go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (c.wakeDuring) g_platform.WakeThread(thread);
    if (c.postDuring) g_platform.Post(run.wnd.load(), 0x0400, 77, 0);
    g_platform.RetireThread(thread);
    g_platform.CloseThread(thread);
    EXPECT_EQ(run.result.load(), c.expected);
    EXPECT_GE(run.tookMs.load(), c.minMs);
    EXPECT_LE(run.tookMs.load(), c.maxMs);
    if (c.expected == 1) {
        EXPECT_EQ(run.msg.wParam, 77u);
    }
}

// The infinite rows end near 100 ms, inside 50 to 1000. The early wake-up has to be remembered, so
// its wait must end within 50 ms although it has no limit. The 300 ms row may be measured as 290.
INSTANTIATE_TEST_SUITE_P(
    Rows, WaitMessageTest,
    ::testing::Values(WaitCase{"AMessageWakesIt", kPlatInfinite, 0, 0, 1, 1, 50, 1000},
                      WaitCase{"WakeThreadWakesIt", kPlatInfinite, 0, 1, 0, 0, 50, 1000},
                      WaitCase{"WakeThreadBeforeTheWait", kPlatInfinite, 1, 0, 0, 0, 0, 50},
                      WaitCase{"TheTimeoutEndsIt", 300, 0, 0, 0, 0, 290, 1000},
                      WaitCase{"ZeroTimeoutReturnsAtOnce", 0, 0, 0, 0, 0, 0, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// Both wake-ups come before the thread is let go, so they are pending together. The first wait
// uses them up and ends without a message; the second must run to its own 200 ms limit.
TEST_F(ChannelTest, AWakeUpCountsOnce) {
    WaitRun run;
    run.timeoutMs = 200;
    const PlatThread thread = g_platform.StartThread(
        [](void* arg) -> unsigned {
            WaitRun* self = static_cast<WaitRun*>(arg);
            while (!self->go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            PlatMsg msg{};
            const bool first = g_platform.WaitMessage(&msg, 1000);
            const auto start = Clock::now();
            const bool second = g_platform.WaitMessage(&msg, self->timeoutMs);
            self->tookMs.store(MsSince(start));
            // Adds 1 if the first wait returned a message and 2 if the second did, so one number
            // tells which. Here it must be 0.
            self->result.store((first ? 1 : 0) + (second ? 2 : 0));
            return 0;
        },
        &run);
    g_platform.WakeThread(thread);
    g_platform.WakeThread(thread);
    run.go.store(true);
    g_platform.RetireThread(thread);
    g_platform.CloseThread(thread);
    EXPECT_EQ(run.result.load(), 0);
    EXPECT_GE(run.tookMs.load(), 190) << "two wake-ups ended two waits";
}

TEST_F(ChannelTest, AnIdleWaitDoesNotWakeUp) {
    WindowThread window;
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(RawConnect(window.wnd()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_pollReturns.store(0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The three silent connections have been accepted before the reset. Their presence alone must
    // not make the thread wake at short intervals to look at them.
    EXPECT_LE(g_pollReturns.load(), 2);
    for (int fd : idle) close(fd);
}

// --- Bounded sends -------------------------------------------------------------------------

struct SendCase {
    const char* name;
    std::uint32_t payloadBytes;  // 0: a plain message; else a WM_COPYDATA of that size
};

class SendTimeoutTest : public ChannelTest, public ::testing::WithParamInterface<SendCase> {};

// The limit has to cover the whole exchange. With no payload the sender waits for the answer; with
// 8388608 bytes nobody empties the socket, so it can get stuck in writing already. Both must end
// close to 300 ms.
TEST_P(SendTimeoutTest, GivesUpAfterItsLimitWhenTheThreadDoesNotServe) {
    WindowThread window(/*serve=*/false);
    std::string payload(GetParam().payloadBytes, 'p');
    PlatCopyData record{1, static_cast<std::uint32_t>(payload.size()), payload.data()};
    const std::uint32_t msg = payload.empty() ? 0x0401u : PLAT_WM_COPYDATA;
    const PlatLParam lParam = payload.empty() ? 0 : reinterpret_cast<PlatLParam>(&record);
    PlatResult result = 99;
    const auto start = Clock::now();
    EXPECT_FALSE(g_platform.SendTimeout(window.wnd(), msg, 1, lParam, 300, &result));
    const long long took = MsSince(start);
    // A failed send has to overwrite the 99, so a caller that ignores the return value does not
    // read an old result.
    EXPECT_EQ(result, 0);
    EXPECT_GE(took, 290);
    EXPECT_LE(took, 1000);
}

INSTANTIATE_TEST_SUITE_P(Rows, SendTimeoutTest,
                         ::testing::Values(SendCase{"NoAnswer", 0},
                                           SendCase{"PayloadNotRead", 8u << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, ASendToAWindowThatGoesFailsAtOnce) {
    WindowThread window;
    const PlatWnd wnd = window.wnd();
    g_procDelayMs.store(0);
    window.Stop();
    const auto start = Clock::now();
    // Send takes no limit, so it has to notice by itself that nobody listens under this handle;
    // the 50 ms show that it does not wait.
    EXPECT_EQ(g_platform.Send(wnd, 0x0401, 1, 0), 0);
    EXPECT_LE(MsSince(start), 50);
    EXPECT_FALSE(g_platform.IsWindow(wnd));
}

// --- The backend's system calls, failed ---------------------------------------------------

PlatWnd MakeWindowHere() {
    g_platform.RegisterWindowClass(kClass, RecordingProc);
    return g_platform.CreateMessageWindow(kClass, kClass);
}

struct CreateCase {
    const char* name;
    Call call;
    int count, error;
    bool made;
};

class CreateFailureTest : public ChannelTest, public ::testing::WithParamInterface<CreateCase> {};

// The fault is armed on the maker thread just before the window is made and switched off right
// after it, so the check that the window works runs with real calls.
TEST_P(CreateFailureTest, WindowCreationFailsCleanly) {
    const CreateCase& c = GetParam();
    const int fdsBefore = OpenDescriptors();
    std::thread maker([&] {
        FailNext(c.call, 0, c.count, c.error);
        const PlatWnd wnd = MakeWindowHere();
        FailNext(kNone, 0, 0, 0);
        EXPECT_EQ(wnd != nullptr, c.made);
        if (wnd != nullptr) {
            PlatResult result = 0;
            EXPECT_TRUE(g_platform.SendTimeout(wnd, 0x0401, 2, 0, 1000, &result));
            g_platform.DestroyWindow(wnd);
        }
    });
    maker.join();
    EXPECT_EQ(OpenDescriptors(), fdsBefore) << "a descriptor was left open";
}

// A taken name is tried again under another: three refusals still give a window, while with -1
// every bind fails and creation has to give up instead of looping. Other errors end it on the
// first failure.
INSTANTIATE_TEST_SUITE_P(
    Rows, CreateFailureTest,
    ::testing::Values(CreateCase{"NoSocket", kSocket, 1, EMFILE, false},
                      CreateCase{"BindRefused", kBind, 1, EACCES, false},
                      CreateCase{"NameTakenThenAnother", kBind, 3, EADDRINUSE, true},
                      CreateCase{"NameAlwaysTaken", kBind, -1, EADDRINUSE, false},
                      CreateCase{"NoListen", kListen, 1, ENOBUFS, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, SendersSeeAFailedSocketOrConnectAsNoWindow) {
    WindowThread window;
    // Another thread's window is reached through a connection too.
    for (Call call : {kSocket, kConnect}) {
        // -1 keeps the call failing however often the send retries, until the next FailNext
        // switches it off.
        FailNext(call, 0, -1, ENOMEM);
        PlatResult result = 5;
        EXPECT_FALSE(g_platform.SendTimeout(window.wnd(), 0x0401, 1, 0, 1000, &result));
        EXPECT_EQ(result, 0);
        FailNext(kNone, 0, 0, 0);
        EXPECT_TRUE(g_platform.SendTimeout(window.wnd(), 0x0401, 1, 0, 1000, &result));
    }
    // A window of another process: IsWindow, the process id and a post each need a connection.
    PlatWnd foreign = nullptr;
    const pid_t child = StartDouble(&seen_, window.wnd(), &foreign);
    ASSERT_GT(child, 0);
    ASSERT_NE(foreign, nullptr);
    EXPECT_TRUE(g_platform.IsWindow(foreign));
    FailNext(kConnect, 0, -1, ECONNREFUSED);
    EXPECT_FALSE(g_platform.IsWindow(foreign));
    EXPECT_EQ(g_platform.WindowProcessId(foreign), 0u);
    EXPECT_FALSE(g_platform.Post(foreign, 0x0400, 0, 0));
    FailNext(kNone, 0, 0, 0);
    EXPECT_EQ(g_platform.WindowProcessId(foreign), static_cast<std::uint32_t>(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(ChannelTest, AFailingAcceptNeitherLosesTheMessageNorSpins) {
    WindowThread window;
    g_pollReturns.store(0);
    // Four accepts fail and the fifth goes through. The message waits in the backlog in the
    // meantime, which is why the send is given 3000 ms.
    FailNext(kAccept, 0, 4, EMFILE);
    PlatResult result = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(g_platform.SendTimeout(window.wnd(), 0x0401, 5, 0, 3000, &result));
    EXPECT_EQ(result, 10);
    EXPECT_GE(MsSince(start), 3 * 50 - 10);  // paused after each failure, then retried
    // Two or three polls around each pause stay far below 40, while a loop without a pause would
    // pass it within the first 50 ms.
    EXPECT_LE(g_pollReturns.load(), 40) << "the thread spun on a listener it could not accept from";
}

TEST_F(ChannelTest, AFailingPollStillEndsTheWait) {
    WaitRun run;
    run.timeoutMs = 2000;
    // Both failures are used up by polls made through the table before or during the wait. The
    // message must arrive all the same and within the 2000 ms, or result would be 0.
    FailNext(kPoll, 0, 2, ENOMEM);
    const PlatThread thread = g_platform.StartThread(WaitRun::Run, &run);
    ASSERT_TRUE(WaitUntil([&] { return run.ready.load(); }, 5000));
    run.go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_platform.Post(run.wnd.load(), 0x0400, 77, 0);
    g_platform.RetireThread(thread);
    g_platform.CloseThread(thread);
    EXPECT_EQ(run.result.load(), 1);
    EXPECT_EQ(run.msg.wParam, 77u);
}

TEST_F(ChannelTest, WithoutAWakeDescriptorWakeThreadStillEndsTheWait) {
    WaitRun run;
    run.timeoutMs = kPlatInfinite;
    // Armed before the thread is started, so the first eventfd call after it fails, wherever in
    // the start it is made. The start itself must still succeed.
    FailNext(kEventfd, 0, 1, EMFILE);
    const PlatThread thread = g_platform.StartThread(WaitRun::Run, &run);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return run.ready.load(); }, 5000));
    run.go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_platform.WakeThread(thread);
    g_platform.RetireThread(thread);
    g_platform.CloseThread(thread);
    EXPECT_EQ(run.result.load(), 0);
    EXPECT_GE(run.tookMs.load(), 90);
    EXPECT_LE(run.tookMs.load(), 1000);
}

struct StartCase {
    const char* name;
    Call call;
    int after, error;
    std::intptr_t expected;
};

class StartFailureTest : public ChannelTest, public ::testing::WithParamInterface<StartCase> {};

// One failure is armed after the given number of successes. The descriptor count is taken after
// the start has returned, so pipe ends left open on an error path would show.
TEST_P(StartFailureTest, TheStartReportsTheShellsError) {
    const StartCase& c = GetParam();
    FailNext(c.call, c.after, 1, c.error);
    const int fdsBefore = OpenDescriptors();
    const VlqxString file = U("/bin/true");
    const VlqxString params = U("-x");
    EXPECT_EQ(g_platform.ShellStartHidden(file.c_str(), params.c_str()), c.expected);
    FailNext(kNone, 0, 0, 0);
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartFailureTest,
                         ::testing::Values(StartCase{"NoPipe", kPipe2, 0, EMFILE, 31},
                                           StartCase{"NoFork", kFork, 0, EAGAIN, 31},
                                           StartCase{"NoMemoryToFork", kFork, 0, ENOMEM, 8},
                                           StartCase{"NoSecondFork", kFork, 1, EAGAIN, 31},
                                           StartCase{"ExecBadFormat", kExec, 0, ENOEXEC, 11},
                                           StartCase{"ExecDenied", kExec, 0, EACCES, 5},
                                           StartCase{"Starts", kExec, 1, ENOEXEC, 42}),
                         [](const auto& info) { return std::string(info.param.name); });

// A window listened on by nobody in this process: only the channel's dial can tell it.
class ForeignEndpoint {
  public:
    explicit ForeignEndpoint(std::int32_t handle) : handle_(handle) {
        sockaddr_un addr;
        socklen_t len;
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The three steps depend on each other and stop at the first that fails. Only a socket
        // that listens is kept, because without listen a connect to the bound name would be
        // refused.
        if (PosixEndpointAddress(handle, &addr, &len) &&
            bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0)
            return;
        close(fd_);
        fd_ = -1;
    }
    ~ForeignEndpoint() {
        if (fd_ >= 0) close(fd_);
    }
    bool listening() const { return fd_ >= 0; }
    PlatWnd wnd() const { return reinterpret_cast<PlatWnd>(static_cast<std::intptr_t>(handle_)); }

  private:
    std::int32_t handle_;
    int fd_ = -1;
};

// Running out of descriptors or memory says nothing about the window; only a name nobody
// listens on is a window gone.
TEST_F(ChannelTest, OnlyAMissingListenerIsAWindowGone) {
    ForeignEndpoint endpoint(0x2A6E51);
    ASSERT_TRUE(endpoint.listening());
    // Each row pairs one failing call with whether the window must still count as existing. kNone
    // with 0 checks first that the endpoint is found at all.
    struct Case {
        const char* name;
        Call call;
        int error;
        bool exists;
    } const cases[] = {
        {"no failure", kNone, 0, true},
        {"socket out of descriptors", kSocket, EMFILE, true},
        {"socket, system out of descriptors", kSocket, ENFILE, true},
        {"socket out of memory", kSocket, ENOMEM, true},
        {"connect out of memory", kConnect, ENOMEM, true},
        {"connect refused", kConnect, ECONNREFUSED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailNext(c.call, 0, -1, c.error);
        EXPECT_EQ(g_platform.IsWindow(endpoint.wnd()), c.exists);
        FailNext(kNone, 0, 0, 0);
    }
    EXPECT_FALSE(g_platform.IsWindow(reinterpret_cast<PlatWnd>(std::intptr_t{0x2A6E55})));
}

// --- Watching a process --------------------------------------------------------------------

// A child that waits to be killed; -1 when none could be made.
pid_t WaitingChild() {
    // The child does nothing but wait for a signal, and _exit keeps it from running on into the
    // test's code should pause ever return.
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    return child;
}

// Ended as soon as the process is dead, before anyone has reaped it; no longer watchable once
// it is gone.
TEST_F(ChannelTest, AWatchTellsWhenItsProcessHasEnded) {
    const pid_t child = WaitingChild();
    ASSERT_GT(child, 0);
    void* watch = g_platform.WatchProcess(static_cast<std::uint32_t>(child));
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(g_platform.WatchedProcessEnded(watch));
    kill(child, SIGKILL);
    // Nobody has called waitpid yet, so the dead child is still a zombie with its pid taken. The
    // watch must report the end in this state already.
    EXPECT_TRUE(WaitUntil([&] { return g_platform.WatchedProcessEnded(watch); }, 5000));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(g_platform.WatchedProcessEnded(watch));
    g_platform.CloseProcessWatch(watch);
    // After waitpid the pid no longer names a process, so no new watch can be made, while the old
    // one went on reporting the end. Zero is refused, and closing a null watch is allowed.
    EXPECT_EQ(g_platform.WatchProcess(static_cast<std::uint32_t>(child)), nullptr);
    EXPECT_EQ(g_platform.WatchProcess(0), nullptr);
    g_platform.CloseProcessWatch(nullptr);
}

// A wait with a watch ends when the process does, long before its own limit.
TEST_F(ChannelTest, AWaitEndsWhenItsWatchedProcessEnds) {
    const pid_t child = WaitingChild();
    ASSERT_GT(child, 0);
    void* watch = g_platform.WatchProcess(static_cast<std::uint32_t>(child));
    ASSERT_NE(watch, nullptr);
    std::thread killer([child] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(child, SIGKILL);
    });
    PlatMsg msg{};
    const auto start = std::chrono::steady_clock::now();
    // False means that no message came. The limit of 30 s is far above the 100 ms after which the
    // child is killed, so a return before 10 s can only come from the process ending.
    EXPECT_FALSE(g_platform.WaitMessageOrProcessEnd(&msg, 30000, watch));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, 10000) << "the wait ran to its limit";
    EXPECT_TRUE(g_platform.WatchedProcessEnded(watch));
    // The child is reaped only after the killer thread has finished, so its pid cannot have passed
    // to another process when the signal is sent.
    killer.join();
    int status = 0;
    waitpid(child, &status, 0);
    g_platform.CloseProcessWatch(watch);
}

TEST_F(ChannelTest, AProcessThatCannotBeWatchedGivesNoWatchAndLeavesNothingOpen) {
    const int fdsBefore = OpenDescriptors();
    FailNext(kPidfd, 0, 1, ENOSYS);
    // ENOSYS is what a kernel without this call reports. The failed watch must give back whatever
    // it had opened before, which the count right after it checks.
    EXPECT_EQ(g_platform.WatchProcess(static_cast<std::uint32_t>(getpid())), nullptr);
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
    void* own = g_platform.WatchProcess(static_cast<std::uint32_t>(getpid()));
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(g_platform.WatchedProcessEnded(own));
    g_platform.CloseProcessWatch(own);
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
}

// --- The library and the companion double ---------------------------------------------------

void NoCallback(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {}

// A posted copy-data frame with a wild lParam, to the library's window and to the companion's:
// both run on and answer.
TEST_F(ChannelTest, WildPostedCopyDataLeavesLibraryAndCompanionRunning) {
    g_seen = nullptr;
    char logTemplate[] = "/tmp/vlqx-channel-log-XXXXXX";
    // mkstemp creates the file under a unique name. Only the name is needed, so the descriptor is
    // closed at once.
    const int logFd = mkstemp(logTemplate);
    ASSERT_GE(logFd, 0);
    close(logFd);
    setenv("VLQX_DOUBLE_LOG", logTemplate, 1);
    unsetenv("VLQX_DOUBLE_SCRIPT");
    ResetSessionState();
    LibraryEntry(kDllProcessAttach, nullptr);
    // The session is started only once g_bWndActive is set, so a library window that is not up
    // within 5 s fails the test here and not in a later call.
    ASSERT_TRUE(WaitUntil([] { return g_bWndActive.load() != 0; }, 5000));
    ASSERT_EQ(VLQX7310_Initial(0, 0, 1, nullptr, NoCallback), 0);
    const PlatWnd library = g_hDllWnd.load();
    const PlatWnd companion = g_hExeWnd.load();
    ASSERT_NE(companion, nullptr);
    const std::uint32_t companionPid = g_platform.WindowProcessId(companion);
    ASSERT_NE(companionPid, 0u);
    for (PlatWnd target : {library, companion}) {
        const int fd = RawConnect(target);
        ASSERT_GE(fd, 0);
        // The lParam is wider than 32 bits and points at nothing this test allocated. Either
        // receiver would most likely crash if it took it for the address of a record.
        const WireHeader h = Frame(WIRE_POST, PLAT_WM_COPYDATA, 0x4141414141LL, 0, 2);
        RawWrite(fd, &h, sizeof h);
        std::int64_t answer;
        EXPECT_FALSE(RawAnswer(fd, &answer));
        close(fd);
    }
    VlqxChar* version = VLQX7310_GetVersion();
    ASSERT_NE(version, nullptr);
    // The text comes from the double, so a correct answer needs both windows still at work: the
    // library has to ask and the companion has to reply.
    EXPECT_EQ(PosixToUtf8(version), "DOUBLE-VERSION 1.0");
    VLQX7310_FreeText(version);
    // Signal 0 is not delivered; kill only checks that the process exists. The comparison after it
    // adds that the same process still answers for the companion's window.
    EXPECT_EQ(kill(static_cast<pid_t>(companionPid), 0), 0);
    EXPECT_EQ(g_platform.WindowProcessId(companion), companionPid);
    EXPECT_EQ(VLQX7310_UnInitial(), 0);
    LibraryEntry(kDllProcessDetach, nullptr);
    unlink(logTemplate);
}

}  // namespace
