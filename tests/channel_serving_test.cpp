// How a window's thread serves its peers: idle and trickling connections, the held limit, frame
// deadlines, the bounded posted queue, the answers a post gets and a shortage of descriptors.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/channel_peer.h"

namespace {

using namespace channel_peer;

// This process out of descriptors for real: its soft limit lowered to what it holds, the rest
// filled. Everything is given back at the end of the scope.
class DescriptorShortage {
  public:
    DescriptorShortage() {
        getrlimit(RLIMIT_NOFILE, &old_);
        int highest = 0;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (dirent* e = readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
            closedir(d);
        }
        rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(highest + 8);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filled_.push_back(fd);
        exhausted_ = errno == EMFILE;
    }
    ~DescriptorShortage() { End(); }
    void End() {
        for (int fd : filled_) close(fd);
        filled_.clear();
        setrlimit(RLIMIT_NOFILE, &old_);
    }
    bool exhausted() const { return exhausted_; }
    const std::vector<int>& filled() const { return filled_; }

  private:
    rlimit old_{};
    std::vector<int> filled_;
    bool exhausted_ = false;
};

// While the window's process has no descriptor left, a sender's connection waits in the
// backlog only for a while: then it is closed, and the sender learns at once instead of at its
// own limit (before, it waited for as long as the shortage lasted). Once descriptors are back,
// the window serves again.
TEST_F(ChannelTest, ALastingShortageOfDescriptorsFailsSendersSoon) {
    WindowThread window;
    ASSERT_NE(window.wnd(), nullptr);
    const int before = seen_.total.load();
    DescriptorShortage shortage;
    ASSERT_TRUE(shortage.exhausted());
    const auto start = Clock::now();
    // Another process: this one can make no socket. Its copies of the fillers go first.
    const pid_t sender = fork();
    if (sender == 0) {
        for (int fd : shortage.filled()) close(fd);
        const int fd = RawConnect(window.wnd());
        const WireHeader h = Frame(WIRE_SEND, 0x0401, 0);
        std::int64_t answer = 0;
        _exit(fd >= 0 && RawWrite(fd, &h, sizeof h) && RawAnswer(fd, &answer, 10000) ? 0 : 1);
    }
    ASSERT_GT(sender, 0);
    int status = 0;
    while (waitpid(sender, &status, WNOHANG) == 0 && MsSince(start) < 15000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long long ms = MsSince(start);
    if (ms >= 15000) {
        kill(sender, SIGKILL);
        waitpid(sender, &status, 0);
    }
    shortage.End();
    EXPECT_LT(ms, 3000) << "the sender waited for the shortage to end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the sender got an answer";
    EXPECT_EQ(seen_.total.load(), before) << "the dropped message reached the procedure";
    std::printf("a sender during the shortage failed after %lld ms\n", ms);

    PlatResult result = 0;
    EXPECT_TRUE(g_platWindows.SendTimeout(window.wnd(), 0x0401, 5, 0, 5000, &result));
    EXPECT_EQ(result, 10);
}

// Ten sends are timed while 50 connections stay silent and 5 more receive one header byte per
// round. Send i must be answered with 2 * i, so an answer also proves that the procedure saw this
// sender's own wParam and not another frame's.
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
            for (int fd : tricklers) RawWrite(fd, reinterpret_cast<const char*>(&h) + i, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    long long worst = 0;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        PlatResult result = 0;
        ASSERT_TRUE(g_platWindows.SendTimeout(window.wnd(), 0x0401, i, 0, 5000, &result));
        EXPECT_EQ(result, 2 * i);
        // The maximum is kept, so a single slow send among the ten fails the test; an average
        // would hide it.
        worst = std::max(worst, MsSince(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The trickle thread writes to descriptors by number, so it has to be stopped and joined
    // before they are closed. A closed number could already belong to another socket when the next
    // byte is written.
    stop.store(true);
    trickle.join();
    EXPECT_LE(worst, 50) << "a sent message waited behind idle or trickling peers";
    for (int fd : idle) close(fd);
    for (int fd : tricklers) close(fd);
}

// The 200 connections are made first and the sent message comes behind them, so its answer shows
// that the thread got through the backlog. Only then is it worth counting which connections were
// closed.
TEST_F(ChannelTest, BeyondTheHeldLimitTheOldestConnectionsAreDropped) {
    WindowThread window;
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) idle.push_back(RawConnect(window.wnd()));
    PlatResult result = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(g_platWindows.SendTimeout(window.wnd(), 0x0401, 4, 0, 5000, &result));
    // Far below a held connection's deadline (5 s); 200 accepts and drops under a sanitizer on
    // a loaded machine once took 53 ms.
    EXPECT_LE(MsSince(start), 250);
    EXPECT_EQ(result, 8);
    int dropped = 0;
    for (int fd : idle) {
        char c;
        // With MSG_DONTWAIT, 0 means end of stream, that is, the receiver closed this connection.
        // One that is still held has nothing to read and gives -1, so it is not counted.
        if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) ++dropped;
        close(fd);
    }
    EXPECT_GE(dropped, 200 - static_cast<int>(kHeldConnectionLimit));
    EXPECT_LT(dropped, 200);
}

TEST_F(ChannelTest, APartialFrameIsDroppedAtItsDeadline) {
    WindowThread window;
    const int fd = RawConnect(window.wnd());
    const WireHeader h = Frame(WIRE_SEND, 0x0401, 0);
    RawWrite(fd, &h, sizeof h / 2);
    const auto start = Clock::now();
    char c;
    // The receive limit of 10 s only keeps the test from hanging. If the receiver did not close,
    // recv would return -1 when the limit ran out, and the comparison with 0 would fail.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "closed by the receiver";
    const long long waited = MsSince(start);
    // The clock starts after the write, when the receiver may already have accepted the
    // connection, so the measured wait can be slightly shorter than the deadline. The 100 ms below
    // allow for that and the 1000 ms above for a late thread.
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
        // Every round waits twice kIdleGraceMs, so the hundred connections before it are older
        // than that time when the next hundred arrive. The half frame stays the oldest connection
        // through all 400.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kIdleGraceMs));
    }
    ASSERT_TRUE(RawWrite(partial, reinterpret_cast<const char*>(&h) + sizeof h / 2,
                         sizeof h - sizeof h / 2))
        << std::strerror(errno);
    std::int64_t answer = 0;
    EXPECT_TRUE(RawAnswer(partial, &answer)) << "the frame was dropped";
    EXPECT_EQ(answer, 0x1234 * 2);
    close(partial);
    for (int fd : idle) close(fd);
}

TEST_F(ChannelTest, PostsBeyondTheQueueLimitFailAndCostNoMemory) {
    WindowThread window(/*serve=*/false);
    ASSERT_NE(window.wnd(), nullptr);
    for (std::size_t i = 0; i < kPostedQueueLimit; ++i)
        ASSERT_TRUE(g_platWindows.Post(window.wnd(), 0x0400, i, 0)) << i;
    // The baseline is taken with the queue already full, so only refused posts can add to it. The
    // allowed 2048 KB over 20000 posts is about 105 bytes each; keeping a larger record for every
    // refused post would show.
    const long before = RssKb();
    int failed = 0;
    for (int i = 0; i < 20000; ++i)
        failed += g_platWindows.Post(window.wnd(), 0x0400, i, 0) ? 0 : 1;
    EXPECT_EQ(failed, 20000);
    EXPECT_LE(RssKb() - before, 2048);
    // A peer's post beyond the limit is answered 0 once the thread serves; a sent message is
    // handled before the posted ones.
    const int fd = RawConnect(window.wnd());
    const WireHeader h = Frame(WIRE_POST, 0x0400, 0);
    RawWrite(fd, &h, sizeof h);
    std::atomic<PlatResult> sentResult{-1};
    std::thread sender([&] {
        PlatResult r = 0;
        if (g_platWindows.SendTimeout(window.wnd(), 0x0401, 50, 0, 10000, &r)) sentResult.store(r);
    });
    // The pause gives the raw post and the send time to reach the endpoint while the thread is
    // still held back. Released earlier, the thread might meet them one after the other and the
    // order would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window.Release();
    std::int64_t answer = 7;
    ASSERT_TRUE(RawAnswer(fd, &answer));
    EXPECT_EQ(answer, 0);
    close(fd);
    sender.join();
    EXPECT_EQ(sentResult.load(), 100);
    // A total above 1 means that a posted message has been handled after the sent one. Without
    // this wait the list might hold just one entry, and being at its front would say nothing about
    // order.
    ASSERT_TRUE(support::WaitFor([&] { return seen_.total.load() > 1; }, 5000));
    std::lock_guard<std::mutex> lock(seen_.lock);
    EXPECT_EQ(seen_.messages.front(), 0x0401u);
}

// The queue is filled before WM_CLOSE is sent, so the window goes while kPostedQueueLimit messages
// are waiting. A quitSeenAfter of 0 means that WM_QUIT was the first message the loop took.
TEST_F(ChannelTest, AClosedWindowsQueueDoesNotHoldBackWmQuit) {
    WindowThread window(/*serve=*/false);
    for (std::size_t i = 0; i < kPostedQueueLimit; ++i)
        g_platWindows.Post(window.wnd(), 0x0400, i, 0);
    std::thread closer([&] {
        PlatResult r = 0;
        g_platWindows.SendTimeout(window.wnd(), PLAT_WM_CLOSE, 0, 0, 10000, &r);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    window.Release();
    closer.join();
    ASSERT_TRUE(support::WaitFor([&] { return window.quitSeenAfter.load() >= 0; }, 5000));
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
    // Abstract names are shared by every PID namespace of the machine: a name made from this
    // process's id may be another run's, so a taken one is passed over.
    std::mt19937 rng(std::random_device{}());
    std::int32_t handle = 0;
    int listener = -1;
    for (int attempt = 0; attempt < 64 && listener < 0; ++attempt) {
        // The handle lies between 0x7000000 and 0x7FFFFFF and so stays positive in 32 bits.
        // Another value is drawn after a name that was taken; a different bind error ends the test
        // at once.
        handle = 0x7000000 + static_cast<std::int32_t>(rng() % 0x1000000u);
        sockaddr_un addr;
        socklen_t len;
        ASSERT_TRUE(PosixEndpointAddress(handle, &addr, &len));
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0) << strerror(errno);
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0) break;
        ASSERT_EQ(errno, EADDRINUSE) << strerror(errno);
        close(listener);
        listener = -1;
    }
    ASSERT_GE(listener, 0) << "no free name";
    ASSERT_EQ(listen(listener, 4), 0);
    std::thread peer([&] {
        const int fd = accept(listener, nullptr, nullptr);
        WireHeader h;
        // The header is read whole before the row's action. On Linux, closing a local stream
        // socket with unread bytes gives the other end a reset instead of a plain end of stream,
        // which would change what the Refused row tests.
        recv(fd, &h, sizeof h, MSG_WAITALL);
        if (GetParam().answer >= 0) {
            const std::int64_t a = GetParam().answer;
            send(fd, &a, sizeof a, MSG_NOSIGNAL);
        }
        // The connection stays open for 300 ms while the post must return within 250 ms. The
        // sender therefore stops waiting by itself and reports success, not because the close
        // reached it.
        if (GetParam().answer == -2) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(fd);
    });
    const auto start = Clock::now();
    EXPECT_EQ(g_platWindows.Post(reinterpret_cast<PlatWnd>(std::intptr_t{handle}), 0x0400, 1, 2),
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

TEST_F(ChannelTest, AnIdleWaitDoesNotWakeUp) {
    WindowThread window;
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(RawConnect(window.wnd()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    support::SyscallFaultLayer::ResetPollCount();
    // A wait that polled in steps of 50 ms would return about 20 times in this second, so at most
    // two returns show that it really sleeps. The 100 ms before the reset keep the accepts out of
    // the count.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(support::SyscallFaultLayer::PollReturns(), 2);
    for (int fd : idle) close(fd);
}

}  // namespace
