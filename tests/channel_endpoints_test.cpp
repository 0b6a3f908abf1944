// The channel's endpoints: those of killed processes and of strangers, another user's peer and
// listener, the sender's process as the procedure sees it, and a watched process that ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "platform/companion_ops.h"
#include "support/channel_peer.h"

namespace {

using namespace channel_peer;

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

TEST_F(ChannelTest, KilledProcessesLeaveNoEndpoint) {
    WindowThread us;
    for (int i = 0; i < 5; ++i) {
        {
            std::lock_guard<std::mutex> lock(seen_.lock);
            seen_.notices.clear();
        }
        PlatWnd wnd = nullptr;
        const pid_t child = StartDouble(&seen_, us.wnd(), &wnd);
        ASSERT_GT(child, 0);
        ASSERT_NE(wnd, nullptr);
        const std::int32_t handle = HandleOf(wnd);
        EXPECT_TRUE(g_platWindows.IsWindow(wnd));
        EXPECT_EQ(g_platWindows.WindowProcessId(wnd), static_cast<std::uint32_t>(child));
        EXPECT_TRUE(NameListed(handle));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_FALSE(g_platWindows.IsWindow(wnd));
        EXPECT_FALSE(NameListed(handle));
        EXPECT_FALSE(g_platWindows.Post(wnd, 0x0400, 0, 0));
    }
}

// Needs root to be another user; the uid check on both ends.
TEST_F(ChannelTest, AnotherUsersPeerAndListenerAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    WindowThread window;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Not from the pid: abstract names are shared by every PID namespace of the machine.
    const std::int32_t handle =
        0x6000000 + static_cast<std::int32_t>(std::random_device{}() % 0x1000000u);
    // The name the user's window of this handle would have.
    sockaddr_un addr;
    socklen_t len;
    ASSERT_TRUE(PosixEndpointAddress(handle, &addr, &len));
    const pid_t child = fork();
    if (child == 0) {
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
        pause();
        _exit(0);
    }
    close(report[1]);
    char flags[2] = {1, 0};
    ASSERT_EQ(read(report[0], flags, 2), 2);
    close(report[0]);
    EXPECT_EQ(flags[0], 0) << "a stranger's frame was answered";
    EXPECT_EQ(flags[1], 1);
    const PlatWnd squatted = reinterpret_cast<PlatWnd>(std::intptr_t{handle});
    EXPECT_FALSE(g_platWindows.IsWindow(squatted));
    EXPECT_FALSE(g_platWindows.Post(squatted, 0x0400, 0, 0));
    EXPECT_EQ(g_platWindows.WindowProcessId(squatted), 0u);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    window.Stop();
    std::lock_guard<std::mutex> lock(seen_.lock);
    EXPECT_EQ(std::count(seen_.messages.begin(), seen_.messages.end(), 0x0400u), 0);
}

TEST_F(ChannelTest, TheSendersProcessIsKnownToTheProcedure) {
    WindowThread window;
    ASSERT_TRUE(g_platWindows.Post(window.wnd(), 0x0400, 0, 0));
    ASSERT_TRUE(support::WaitFor([&] { return seen_.total.load() >= 1; }, 2000));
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

pid_t WaitingChild() {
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
    void* watch = g_platCompanion.WatchProcess(static_cast<std::uint32_t>(child));
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(g_platCompanion.WatchedProcessEnded(watch));
    kill(child, SIGKILL);
    EXPECT_TRUE(support::WaitFor([&] { return g_platCompanion.WatchedProcessEnded(watch); }, 5000));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(g_platCompanion.WatchedProcessEnded(watch));
    g_platCompanion.CloseProcessWatch(watch);
    EXPECT_EQ(g_platCompanion.WatchProcess(static_cast<std::uint32_t>(child)), nullptr);
    EXPECT_EQ(g_platCompanion.WatchProcess(0), nullptr);
    g_platCompanion.CloseProcessWatch(nullptr);
}

}  // namespace
