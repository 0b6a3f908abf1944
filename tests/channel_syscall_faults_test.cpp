// The POSIX backend's system calls failed one at a time: window creation, dialling, accepting,
// polling, the wake descriptor, starting a program and watching a process.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/companion_ops.h"
#include "support/channel_peer.h"
#include "support/test_support.h"

namespace {

using namespace channel_peer;
using support::Syscall;

// A thread of StartThread that makes a window and then, once told to go, waits once.
struct WaitRun {
    std::uint32_t timeoutMs;
    std::atomic<PlatWnd> wnd{nullptr};
    std::atomic<bool> ready{false};
    std::atomic<bool> go{false};
    std::atomic<int> result{-1};
    std::atomic<long long> tookMs{-1};
    PlatMsg msg{};

    static unsigned Run(void* arg) {
        WaitRun* self = static_cast<WaitRun*>(arg);
        g_platWindows.RegisterWindowClass(kClass, RecordingProc);
        self->wnd.store(g_platWindows.CreateMessageWindow(kClass, kClass));
        self->ready.store(true);
        while (!self->go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto start = Clock::now();
        self->result.store(g_platWindows.WaitMessage(&self->msg, self->timeoutMs) ? 1 : 0);
        self->tookMs.store(MsSince(start));
        g_platWindows.DestroyWindow(self->wnd.load());
        return 0;
    }
};

PlatWnd MakeWindowHere() {
    g_platWindows.RegisterWindowClass(kClass, RecordingProc);
    return g_platWindows.CreateMessageWindow(kClass, kClass);
}

struct CreateCase {
    const char* name;
    Syscall call;
    int count, error;
    bool made;
};

class CreateFailureTest : public ChannelTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateFailureTest, WindowCreationFailsCleanly) {
    const CreateCase& c = GetParam();
    const int fdsBefore = OpenDescriptors();
    std::thread maker([&] {
        PlatWnd wnd = nullptr;
        {
            support::SyscallFault fault(c.call, c.error, c.count);
            wnd = MakeWindowHere();
        }
        EXPECT_EQ(wnd != nullptr, c.made);
        if (wnd != nullptr) {
            PlatResult result = 0;
            EXPECT_TRUE(g_platWindows.SendTimeout(wnd, 0x0401, 2, 0, 1000, &result));
            g_platWindows.DestroyWindow(wnd);
        }
    });
    maker.join();
    EXPECT_EQ(OpenDescriptors(), fdsBefore) << "a descriptor was left open";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CreateFailureTest,
    ::testing::Values(CreateCase{"NoSocket", Syscall::kSocket, 1, EMFILE, false},
                      CreateCase{"BindRefused", Syscall::kBind, 1, EACCES, false},
                      CreateCase{"NameTakenThenAnother", Syscall::kBind, 3, EADDRINUSE, true},
                      CreateCase{"NameAlwaysTaken", Syscall::kBind, -1, EADDRINUSE, false},
                      CreateCase{"NoListen", Syscall::kListen, 1, ENOBUFS, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, SendersSeeAFailedSocketOrConnectAsNoWindow) {
    WindowThread window;
    // Another thread's window is reached through a connection too.
    for (Syscall call : {Syscall::kSocket, Syscall::kConnect}) {
        PlatResult result = 5;
        {
            support::SyscallFault fault(call, ENOMEM);
            EXPECT_FALSE(g_platWindows.SendTimeout(window.wnd(), 0x0401, 1, 0, 1000, &result));
            EXPECT_EQ(result, 0);
        }
        EXPECT_TRUE(g_platWindows.SendTimeout(window.wnd(), 0x0401, 1, 0, 1000, &result));
    }
    // A window of another process: IsWindow, the process id and a post each need a connection.
    PlatWnd foreign = nullptr;
    const pid_t child = StartDouble(&seen_, window.wnd(), &foreign);
    ASSERT_GT(child, 0);
    ASSERT_NE(foreign, nullptr);
    EXPECT_TRUE(g_platWindows.IsWindow(foreign));
    {
        support::SyscallFault fault(Syscall::kConnect, ECONNREFUSED);
        EXPECT_FALSE(g_platWindows.IsWindow(foreign));
        EXPECT_EQ(g_platWindows.WindowProcessId(foreign), 0u);
        EXPECT_FALSE(g_platWindows.Post(foreign, 0x0400, 0, 0));
    }
    EXPECT_EQ(g_platWindows.WindowProcessId(foreign), static_cast<std::uint32_t>(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(ChannelTest, AFailingAcceptNeitherLosesTheMessageNorSpins) {
    WindowThread window;
    support::SyscallFaultLayer::ResetPollCount();
    support::SyscallFault fault(Syscall::kAccept, EMFILE, 4);
    PlatResult result = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(g_platWindows.SendTimeout(window.wnd(), 0x0401, 5, 0, 3000, &result));
    EXPECT_EQ(result, 10);
    EXPECT_GE(MsSince(start), 3 * 50 - 10);  // paused after each failure, then retried
    EXPECT_LE(support::SyscallFaultLayer::PollReturns(), 40)
        << "the thread spun on a listener it could not accept from";
}

TEST_F(ChannelTest, AFailingPollStillEndsTheWait) {
    WaitRun run;
    run.timeoutMs = 2000;
    support::SyscallFault fault(Syscall::kPoll, ENOMEM, 2);
    const PlatThread thread = g_platThreads.StartThread(WaitRun::Run, &run);
    ASSERT_TRUE(support::WaitFor([&] { return run.ready.load(); }, 5000));
    run.go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_platWindows.Post(run.wnd.load(), 0x0400, 77, 0);
    g_platThreads.RetireThread(thread);
    g_platThreads.CloseThread(thread);
    EXPECT_EQ(run.result.load(), 1);
    EXPECT_EQ(run.msg.wParam, 77u);
}

TEST_F(ChannelTest, WithoutAWakeDescriptorWakeThreadStillEndsTheWait) {
    WaitRun run;
    run.timeoutMs = kPlatInfinite;
    support::SyscallFault fault(Syscall::kEventfd, EMFILE, 1);
    const PlatThread thread = g_platThreads.StartThread(WaitRun::Run, &run);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(support::WaitFor([&] { return run.ready.load(); }, 5000));
    run.go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_platThreads.WakeThread(thread);
    g_platThreads.RetireThread(thread);
    g_platThreads.CloseThread(thread);
    EXPECT_EQ(run.result.load(), 0);
    EXPECT_GE(run.tookMs.load(), 90);
    EXPECT_LE(run.tookMs.load(), 1000);
}

struct StartCase {
    const char* name;
    Syscall call;
    int after, error;
    std::intptr_t expected;
};

class StartFailureTest : public ChannelTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartFailureTest, TheStartReportsTheShellsError) {
    const StartCase& c = GetParam();
    const int fdsBefore = OpenDescriptors();
    const VlqxString file = U("/bin/true");
    const VlqxString params = U("-x");
    {
        support::SyscallFault fault(c.call, c.error, 1, c.after);
        EXPECT_EQ(g_platProcesses.ShellStartHidden(file.c_str(), params.c_str(), nullptr),
                  c.expected);
    }
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartFailureTest,
    ::testing::Values(StartCase{"NoPipe", Syscall::kPipe2, 0, EMFILE, 31},
                      StartCase{"NoFork", Syscall::kFork, 0, EAGAIN, 31},
                      StartCase{"NoMemoryToFork", Syscall::kFork, 0, ENOMEM, 8},
                      StartCase{"NoSecondFork", Syscall::kFork, 1, EAGAIN, 31},
                      StartCase{"ExecBadFormat", Syscall::kExec, 0, ENOEXEC, 11},
                      StartCase{"ExecDenied", Syscall::kExec, 0, EACCES, 5},
                      StartCase{"Starts", Syscall::kExec, 1, ENOEXEC, 42}),
    [](const auto& info) { return std::string(info.param.name); });

// A window listened on by nobody in this process: only the channel's dial can tell it.
class ForeignEndpoint {
  public:
    explicit ForeignEndpoint(std::int32_t handle) : handle_(handle) {
        sockaddr_un addr;
        socklen_t len;
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    struct Case {
        const char* name;
        Syscall call;
        int error;
        bool exists;
    } const cases[] = {
        {"no failure", Syscall::kNone, 0, true},
        {"socket out of descriptors", Syscall::kSocket, EMFILE, true},
        {"socket, system out of descriptors", Syscall::kSocket, ENFILE, true},
        {"socket out of memory", Syscall::kSocket, ENOMEM, true},
        {"connect out of memory", Syscall::kConnect, ENOMEM, true},
        {"connect refused", Syscall::kConnect, ECONNREFUSED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::SyscallFault fault(c.call, c.error);
        EXPECT_EQ(g_platWindows.IsWindow(endpoint.wnd()), c.exists);
    }
    EXPECT_FALSE(g_platWindows.IsWindow(reinterpret_cast<PlatWnd>(std::intptr_t{0x2A6E55})));
}

TEST_F(ChannelTest, AProcessThatCannotBeWatchedGivesNoWatchAndLeavesNothingOpen) {
    const int fdsBefore = OpenDescriptors();
    {
        support::SyscallFault fault(Syscall::kPidfd, ENOSYS, 1);
        EXPECT_EQ(g_platCompanion.WatchProcess(static_cast<std::uint32_t>(getpid())), nullptr);
    }
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
    void* own = g_platCompanion.WatchProcess(static_cast<std::uint32_t>(getpid()));
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(g_platCompanion.WatchedProcessEnded(own));
    g_platCompanion.CloseProcessWatch(own);
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
}

}  // namespace
