// The product's companion as the library starts it, from a host in bin/product: what a start
// that opens no session leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "launch/launch.h"
#include "messaging/message_window.h"
#include "session/session_record.h"
#include "session/session_state.h"
#include "support/e2e_support.h"
#include "support/joining.h"
#include "support/test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace {

class CompanionStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LibraryEntry(kDllProcessAttach, nullptr);
        ASSERT_TRUE(e2e::WaitFor([] { return VLQX7310_Ready(); }, 10000));
    }
    void TearDown() override {
        if (g_bInitialized.load() != 0) VLQX7310_UnInitial();
        LibraryEntry(kDllProcessDetach, nullptr);
        e2e::WaitFor([] { return !IsWrapperRunning(); }, 5000);
        ResetSessionState();
    }
};

void IgnoreResult(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {}

TEST_F(CompanionStartTest, ARefusedStartLeavesTheHostFreeToOpenASession) {
    struct Case {
        const char* name;
        std::int32_t type;
        const VlqxChar* logo;
        ResultCode code;
    };
    const Case cases[] = {
        {"pad not available", 77, nullptr, 101},
        {"logo missing", 2, VLQX_TEXT("no such logo.png"), 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLQX7310_Initial(0, 0, c.type, c.logo, IgnoreResult), c.code);
        EXPECT_EQ(VLQX7310_UnInitial(), RC_NOT_INITIALIZED);
        // Nobody can close the refused companion: it must go by itself, then a session opens.
        EXPECT_TRUE(e2e::WaitFor([] { return !IsWrapperRunning(); }, 5000))
            << "the refused companion is still running";
        EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, IgnoreResult), RC_OK);
        EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
        EXPECT_TRUE(e2e::WaitFor([] { return !IsWrapperRunning(); }, 5000));
    }
}

// Nobody is left to close the companion of a host that was killed with a session open: it must
// notice and end by itself, woken by the end of the host's process (its look at the host's
// window comes only every ten seconds).
TEST_F(CompanionStartTest, TheCompanionOfAKilledHostEndsByItself) {
    ASSERT_FALSE(IsWrapperRunning());
    support::Process host;
    ASSERT_TRUE(support::ProcessStart({VLQX_LOADER_HOST, {"hold-open", VLQX_LIBRARY}, {}, ""}, &host));
    const bool open = e2e::WaitFor(
        [&] { return support::ProcessOutput(host).find("open\n") != std::string::npos; }, 30000);
    ASSERT_TRUE(open) << support::ProcessOutput(host);
    ASSERT_TRUE(IsWrapperRunning());
    support::ProcessKill(&host);
    const long long ms = e2e::TimeMs([] { e2e::WaitFor([] { return !IsWrapperRunning(); }, 10000); });
    EXPECT_FALSE(IsWrapperRunning()) << "the companion outlived its host by 10 s";
    EXPECT_LT(ms, 5000) << "the companion ended " << ms << " ms after its host";
    std::printf("the companion ended %lld ms after its host\n", ms);
    support::ProcessCleanup(&host);
}

#if !defined(_WIN32)
// A long-running program of the companion's name run as another user (nobody), as another
// user's companion on a shared machine; its pid, or 0 with the reason why it cannot be had.
int StartAnotherUsersCompanion(std::string* why) {
    if (geteuid() != 0) {
        *why = "running a process as another user needs root";
        return 0;
    }
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / "other-user" / "Velsig_WPF_Wrapper.exe";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file("/bin/sleep", copy,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    // Run from a descriptor: nobody may not enter this test's temporary folder.
    const int image = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        char name[] = "Velsig_WPF_Wrapper.exe";
        char seconds[] = "60";
        char* argv[] = {name, seconds, nullptr};
        char* envp[] = {nullptr};
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        fexecve(image, argv, envp);
        _exit(127);
    }
    close(image);
    int status = 0;
    const bool seen = e2e::WaitFor(
        [&] {
            return IsCompanionProcess(static_cast<std::uint32_t>(pid)) ||
                   waitpid(pid, &status, WNOHANG) == pid;
        },
        10000);
    if (!seen || !IsCompanionProcess(static_cast<std::uint32_t>(pid))) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        *why = "the process as another user could not be started (no such user in this namespace?)";
        return 0;
    }
    return pid;
}

void EndAnotherUsersCompanion(int pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
#else
// Wine runs every process of a prefix as one user in one session.
int StartAnotherUsersCompanion(std::string* why) {
    *why = "Wine has no other user or session to run a process as";
    return 0;
}
void EndAnotherUsersCompanion(int) {}
#endif

// On a shared machine another user's companion is not this host's: the opening's probe does
// not count it, and a session opens.
TEST_F(CompanionStartTest, AnotherUsersCompanionDoesNotBlockAnOpening) {
    std::string why;
    const int other = StartAnotherUsersCompanion(&why);
    if (other == 0) GTEST_SKIP() << why;
    EXPECT_FALSE(IsWrapperRunning());
    EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, IgnoreResult), RC_OK);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    EndAnotherUsersCompanion(other);
}

// A closing notice that waited in the library's queue while a start began (sent by a companion
// as it was killed, for instance) is the leaving companion's; where senders cannot be told it
// must not end the start. The message thread is held inside that notice's sender check; the
// next start must still succeed once it is let go. The platform entry is replaced before the
// load and given back after the unload: the message thread reads it.
std::atomic<int> g_holdArmed{0}, g_held{0}, g_letGo{0};
std::thread::id g_hostThread;
bool (*g_realTellsSender)() = nullptr;

bool HeldTellsSender() {
    if (std::this_thread::get_id() != g_hostThread && g_holdArmed.exchange(0) != 0) {
        g_held.store(1);
        while (g_letGo.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g_realTellsSender();
}

class HeldNoticeTest : public CompanionStartTest {
  protected:
    void SetUp() override {
        g_realTellsSender = g_platWindows.TellsMessageSender;
        g_hostThread = std::this_thread::get_id();
        g_held.store(0);
        g_letGo.store(0);
        g_holdArmed.store(0);
        g_platWindows.TellsMessageSender = HeldTellsSender;
        CompanionStartTest::SetUp();
    }
    void TearDown() override {
        g_letGo.store(1);
        CompanionStartTest::TearDown();
        RestorePlatformDefaults();
    }
};

TEST_F(HeldNoticeTest, AClosingNoticeTakenAfterTheStartBeganDoesNotEndIt) {
    g_holdArmed.store(1);
    std::thread sender([] {
        g_platWindows.Send(g_hDllWnd.load(), g_uWrapperMsg.load(), NTF_EXE_CLOSING, 0);
    });
    const support::JoinOnExit joinSender{sender};
    const bool held = e2e::WaitFor([] { return g_held.load() != 0; }, 10000);
    std::thread letGo([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_letGo.store(1);
    });
    const support::JoinOnExit joinLetGo{letGo};
    EXPECT_TRUE(held) << "the notice never reached the message thread";
    EXPECT_EQ(VLQX7310_Initial(0, 0, 2, nullptr, IgnoreResult), RC_OK);
    letGo.join();
    sender.join();
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
}

}  // namespace
