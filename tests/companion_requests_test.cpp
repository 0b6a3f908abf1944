// The companion's rule for who may send it requests, and its guard around a request that
// fails: the platform's sender entries replaced, as each target answers them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "requests.h"

namespace {

constexpr std::uint32_t kCommand = 0xC123;  // the registered message of the commands

struct Platform {
    bool tellsSender;
    std::uint32_t sender;       // the sender's process, where told
    std::uint32_t windowOwner;  // the process that owns the library's window now
};
Platform g_platform;

class FromHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_platWindows.TellsMessageSender = [] { return g_platform.tellsSender; };
        g_platWindows.MessageSenderProcessId = [] { return g_platform.sender; };
        g_platWindows.WindowProcessId = [](PlatWnd) { return g_platform.windowOwner; };
    }
    void TearDown() override { RestorePlatformDefaults(); }
};

TEST_F(FromHostTest, OnlyTheHostsProcessAndWindowSpeakForTheHost) {
    const PlatWnd library = reinterpret_cast<PlatWnd>(std::intptr_t{0x1234});
    const PlatWParam named = reinterpret_cast<PlatWParam>(library);
    const PlatWParam other = 0x5678;
    struct Case {
        const char* name;
        std::uint32_t hostPid;
        Platform platform;
        std::uint32_t msg;
        PlatWParam wParam;
        bool taken;
    };
    const Case cases[] = {
        {"told: the host's copy data", 100, {true, 100, 100}, PLAT_WM_COPYDATA, named, true},
        {"told: another process naming the host's window",
         100,
         {true, 200, 100},
         PLAT_WM_COPYDATA,
         named,
         false},
        {"told: a sender this namespace cannot see",
         100,
         {true, 0, 100},
         PLAT_WM_COPYDATA,
         named,
         false},
        {"told: the host's copy data naming another window",
         100,
         {true, 100, 100},
         PLAT_WM_COPYDATA,
         other,
         false},
        {"told: the host's command", 100, {true, 100, 100}, kCommand, 0, true},
        {"told: another process's command", 100, {true, 200, 100}, kCommand, 0, false},
        // Where the host's process could not be told at the start, its window is all there is.
        {"told, host unknown: anyone naming the window",
         0,
         {true, 200, 0},
         PLAT_WM_COPYDATA,
         named,
         true},
        // Windows tells no sender: the named window must still be the host's.
        {"not told: copy data naming the host's window",
         100,
         {false, 0, 100},
         PLAT_WM_COPYDATA,
         named,
         true},
        {"not told: the window's handle now another process's",
         100,
         {false, 0, 300},
         PLAT_WM_COPYDATA,
         named,
         false},
        {"not told: the window gone", 100, {false, 0, 0}, PLAT_WM_COPYDATA, named, false},
        {"not told: copy data naming another window",
         100,
         {false, 0, 100},
         PLAT_WM_COPYDATA,
         other,
         false},
        {"not told: a command", 100, {false, 0, 100}, kCommand, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_platform = c.platform;
        EXPECT_EQ(companion::FromHost({library, c.hostPid}, c.msg, c.wParam), c.taken);
    }
}

// Whatever a request throws, the guard gives its failure answer and nothing leaves it.
TEST(RunGuardedTest, AFailedStepGivesItsFailureAnswerAndNothingEscapes) {
    struct Case {
        const char* name;
        void (*step)();
        void (*failed)();
        int failures;
    };
    static int g_failures;
    const Case cases[] = {
        {"done", [] {}, [] { ++g_failures; }, 0},
        {"bad conversion", [] { throw std::range_error("bad conversion"); }, [] { ++g_failures; },
         1},
        {"no memory", [] { throw std::bad_alloc(); }, [] { ++g_failures; }, 1},
        {"not a std::exception", [] { throw 7; }, [] { ++g_failures; }, 1},
        {"the failure answer fails too", [] { throw std::runtime_error("first"); },
         [] {
             ++g_failures;
             throw std::runtime_error("second");
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_failures = 0;
        EXPECT_NO_THROW(companion::RunGuarded(c.name, c.step, c.failed));
        EXPECT_EQ(g_failures, c.failures);
    }
}

}  // namespace
