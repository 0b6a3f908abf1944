// A child made by fork() while the parent's session is open: it has no window and no session,
// says so at once, and leaves the parent's session and companion as they were, also when it
// exits through the library's unload.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/e2e_support.h"
#include "vlqx7310.h"

// What the parent's threads held looks leaked in a child, which has none of them: the leak
// checker of the sanitizer builds asks this hook, and the child's exit must not count that.
volatile int g_inChild = 0;
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return g_inChild; }

namespace {

// Each failed check sets its own bit of the child's exit status.
int ChildChecks() {
    g_inChild = 1;
    alarm(20);  // a child that waits for the parent's window ends by the signal, not the timeout
    int failed = 0;
    auto check = [&failed](int bit, bool ok) {
        if (!ok) failed |= 1 << bit;
    };
    check(0, !VLQX7310_Ready() && VLQX7310_IsReady() == 0);
    check(1, VLQX7310_GetVersion() == nullptr);
    VlqxChar buffer[130];
    check(2, VLQX7310_ReadSerial(buffer, 130) == RC_NOT_INITIALIZED);
    check(3, VLQX7310_Abort() == RC_NOT_INITIALIZED);
    SignParamBlock block{};
    check(4, VLQX7310_StartSign(block) == RC_NOT_INITIALIZED);
    // At once: no window will come, so the opening does not wait for one.
    const long long openMs =
        e2e::TimeMs([&] { check(5, VLQX7310_Open(2, nullptr, nullptr, nullptr) == RC_BUSY); });
    check(6, openMs < 500);
    check(7, VLQX7310_UnInitial() == RC_NOT_INITIALIZED);
    return failed;
}

TEST(ForkTest, ChildSeesNoSessionAndTheParentsGoesOn) {
    e2e::DoubleFiles files("fork");
    files.Reset();
    ASSERT_TRUE(e2e::WaitFor(VLQX7310_Ready, 10000));
    ASSERT_EQ(VLQX7310_Open(2, nullptr, nullptr, nullptr), RC_OK);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) std::exit(ChildChecks());  // exit, not _exit: the library's unload runs
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);

    VlqxChar* version = VLQX7310_GetVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(VlqxString(version), VlqxString(u"DOUBLE-VERSION 1.0"));
    VLQX7310_FreeText(version);
    EXPECT_EQ(files.Pids().size(), 1u);
    // The companion heard nothing from the child: its one command is the parent's version.
    int commands = 0;
    for (const std::string& line : files.Log()) {
        if (line.compare(0, 4, "cmd ") != 0) continue;
        ++commands;
        EXPECT_EQ(line.compare(0, 6, "cmd 0 "), 0) << line;
    }
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    files.Remove();
}

// With no session open, a child may still not open one: the parent's window is not its own.
TEST(ForkTest, ChildWithoutASessionGetsAClearCodeAtOnce) {
    ASSERT_TRUE(e2e::WaitFor(VLQX7310_Ready, 10000));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) std::exit(ChildChecks());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
    EXPECT_TRUE(VLQX7310_Ready());
}

}  // namespace
