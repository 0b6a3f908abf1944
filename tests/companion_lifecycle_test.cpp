// A companion that does not end as the protocol says: one that runs on after its closing notice
// (or someone else's), one that announces no window, one stopped and continued, one killed with
// a signing pending. The library, loaded here, against the companion double; under Wine the
// double's Unix process is stopped and killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/message_window.h"
#include "session/session_state.h"
#include "support/talking_calls.h"
#include "support/test_support.h"
// Last: it brings <windows.h>.
#include "support/e2e_support.h"

namespace {

using e2e::WaitFor;
using support::Take;

// The library's clock, its waits and its bounded sends, made faster than real time by a factor
// set while a test runs, so that a 30 s limit passes in a moment against a real companion.
std::atomic<std::uint32_t> g_factor{1};
std::mutex g_clockLock;
std::uint64_t g_lastReal = 0, g_fast = 0;

std::uint64_t FastTick() {
    std::lock_guard<std::mutex> lock(g_clockLock);
    const std::uint64_t real = g_platThreadsDefault.TickMs();
    g_fast += (real - g_lastReal) * g_factor.load();
    g_lastReal = real;
    return g_fast;
}

std::uint32_t Shortened(std::uint32_t ms) {
    return ms == kPlatInfinite ? ms : std::max<std::uint32_t>(1, ms / g_factor.load());
}

class LifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_factor.store(1);
        g_lastReal = g_fast = g_platThreadsDefault.TickMs();
        // Replaced before the load: the message thread reads the tables.
        g_platThreads.TickMs = FastTick;
        g_platThreads.WaitWake = [](std::uint32_t ms) {
            g_platThreadsDefault.WaitWake(Shortened(ms));
        };
        g_platWindows.SendTimeout = [](PlatWnd wnd, std::uint32_t msg, PlatWParam wParam,
                                       PlatLParam lParam, std::uint32_t ms, PlatResult* result) {
            return g_platWindowsDefault.SendTimeout(wnd, msg, wParam, lParam, Shortened(ms),
                                                    result);
        };
        double_.Reset();
        LibraryEntry(kDllProcessAttach, nullptr);
        ASSERT_TRUE(WaitFor(VLQX7310_Ready, 10000));
    }

    void TearDown() override {
        g_factor.store(1);
        for (int pid : double_.Pids()) e2e::Kill(pid);
        VLQX7310_UnInitial();
        LibraryEntry(kDllProcessDetach, nullptr);
        RestorePlatformDefaults();
        ResetSessionState();
        double_.Remove();
    }

    ResultCode Open() { return VLQX7310_Initial(0, 0, 1, nullptr, nullptr); }

    void Script(const std::vector<std::string>& lines) const { double_.Script(lines); }

    std::size_t Count(const std::string& prefix) const {
        const auto lines = double_.Log();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) {
            return l.compare(0, prefix.size(), prefix) == 0;
        }));
    }

    int LastPid() const {
        const auto pids = double_.Pids();
        return pids.empty() ? 0 : pids.back();
    }

    // The library's window as the double's command line gave it.
    std::string LibraryWindowArgument() const {
        for (const std::string& line : double_.Log())
            if (line.compare(0, 5, "args ") == 0) return line.substr(5, line.find('|') - 5);
        return std::string();
    }

    e2e::DoubleFiles double_{"lifecycle"};
};

struct RunOnRow {
    const char* name;
    const char* uninitial;  // what the double does when asked to close
    bool leaves;            // it leaves by itself once asked
};

void PrintTo(const RunOnRow& row, std::ostream* out) { *out << row.name; }

class RunsOnTest : public LifecycleTest, public ::testing::WithParamInterface<RunOnRow> {};

// A companion whose closing notice came but which runs on is asked to close by the next open, and
// ended if it stays: the open starts a new companion instead of returning 21.
TEST_P(RunsOnTest, TheNextOpenSeesItOut) {
    const RunOnRow& row = GetParam();
    Script({"version closing", std::string("uninitial ") + row.uninitial});
    ASSERT_EQ(Open(), RC_OK);
    const int first = LastPid();
    Script({});                                  // for the next double
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "");  // the closing notice ended the wait
    EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);
    ASSERT_TRUE(e2e::DoubleRuns(first));
    long long ms = 0;
    ResultCode reopened = -1;
    ms = e2e::TimeMs([&] { reopened = Open(); });
    EXPECT_EQ(reopened, RC_OK);
    EXPECT_LT(ms, 10000);
    EXPECT_TRUE(WaitFor([&] { return !e2e::DoubleRuns(first); }, 5000));
    EXPECT_EQ(Count("cmd 5"), 1u) << "asked to close once";
    // Only a double that left by itself logs its end; the new one runs.
    EXPECT_EQ(Count("end"), row.leaves ? 1u : 0u);
    EXPECT_NE(LastPid(), first);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "DOUBLE-VERSION 1.0");
}

INSTANTIATE_TEST_SUITE_P(Rows, RunsOnTest,
                         ::testing::Values(RunOnRow{"leaves_when_asked", "return 0; quit", true},
                                           RunOnRow{"stays", "none", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another process sends the closing notice. Where senders are told it is nobody's and the
// session stays; under Wine it closes the session while the companion runs on, and the next
// open must not be locked out by that companion.
TEST_F(LifecycleTest, AForgedClosingNoticeLocksNoOpenOut) {
    ASSERT_EQ(Open(), RC_OK);
    const std::string forgerScript =
        "lifecycle-forger-" + std::to_string(support::OwnPid()) + ".txt";
    {
        std::ofstream out(forgerScript, std::ios::trunc);
        out << "start closing; exit\n";
    }
    const support::RunResult forged =
        support::Run({"Wrapper/Velsig_WPF_Wrapper.exe",
                      {LibraryWindowArgument(), "-type=1"},
                      {{"VLQX_DOUBLE_SCRIPT", forgerScript}, {"VLQX_DOUBLE_LOG", ""}},
                      ""},
                     30000);
    std::remove(forgerScript.c_str());
    ASSERT_TRUE(forged.finished);
    const ResultCode reopened = Open();
    EXPECT_TRUE(reopened == RC_ALREADY_INITIALIZED || reopened == RC_OK) << reopened;
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "DOUBLE-VERSION 1.0");
}

// A window notice of no window ends the start at once, and the companion that nothing can reach
// is ended; the next open starts a new one.
TEST_F(LifecycleTest, ANullWindowFailsTheStartAtOnceAndLeavesNoCompanion) {
    Script({"start notice 0 0; return 0"});
    ResultCode code = -1;
    const long long ms = e2e::TimeMs([&] { code = Open(); });
    EXPECT_EQ(code, RC_NO_REPLY);
    EXPECT_LT(ms, 10000);
    EXPECT_TRUE(WaitFor([&] { return !e2e::DoubleRuns(LastPid()); }, 5000));
    Script({});
    EXPECT_EQ(Open(), RC_OK);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "DOUBLE-VERSION 1.0");
}

// Stopped, the companion answers nothing and its requests end at their limit; continued, every
// request gets its own answer again. Under Wine a send given up before the companion took it is
// dropped, and its answer never comes. The library's limits run 20 times faster here.
TEST_F(LifecycleTest, AStoppedCompanionAnswersAgainOnceContinued) {
    Script({"logo return 6"});
    ASSERT_EQ(Open(), RC_OK);
    const int pid = double_.UnixPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(support::UnixSignal(pid, "STOP"));
    g_factor.store(20);
    EXPECT_EQ(VLQX7310_SetLogoImage(VLQX_TEXT("x")), RC_NO_REPLY);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "");
    ASSERT_TRUE(support::UnixSignal(pid, "CONT"));
    EXPECT_EQ(VLQX7310_SetLogoImage(VLQX_TEXT("x")), 6);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "DOUBLE-VERSION 1.0");
    EXPECT_EQ(VLQX7310_SetLogoImage(VLQX_TEXT("x")), 6);
}

// Killed with a signing pending: a StartSign made once the process is dead finds it gone (21),
// never the pending signing (22), however late the system underneath sees the death; the next
// open works. Several rounds, since under Wine that lag is a matter of moments.
TEST_F(LifecycleTest, StartSignAfterAKillFindsTheCompanionGone) {
    Script({"sign return 0"});
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Open(), RC_OK);
        ASSERT_EQ(VLQX7310_StartSign(SignParamBlock{}), RC_OK);
        const int pid = double_.UnixPid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(support::UnixSignal(pid, "KILL", false));
        ResultCode code = RC_BUSY;
        for (int i = 0; i < 100000 && code == RC_BUSY; ++i) {
            const bool dead = support::UnixProcessDying(pid);
            code = VLQX7310_StartSign(SignParamBlock{});
            if (dead) break;
        }
        EXPECT_EQ(code, RC_WRAPPER_STATE);
        // Closed once the probe is sure, which it may not be for a moment.
        EXPECT_TRUE(WaitFor([] { return VLQX7310_Abort() == RC_NOT_INITIALIZED; }, 5000));
    }
    EXPECT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(SignParamBlock{}), RC_OK);
}

}  // namespace
