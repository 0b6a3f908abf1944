// The exported functions' tests, in their fixed order, with the platform replaced by fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "session/session_record.h"
#include "session/session_state.h"
#include "support/talking_calls.h"
#include "support/test_support.h"
#include "support/trace_capture.h"
#include "vlqx7310.h"

namespace {

int g_probes = 0;
int g_starts = 0;
int g_posts = 0;
bool g_companionListed = false;

void* FakeSnapshot() {
    ++g_probes;
    return &g_probes;
}
bool FakeNext(void*, bool first, PlatProcessEntry* entry) {
    if (!first || !g_companionListed) return false;
    const VlqxString name = VLQX_TEXT("Velsig_WPF_Wrapper.exe");
    *entry = PlatProcessEntry{};
    entry->pid = 77;
    name.copy(entry->exeFile, name.size());
    return true;
}

void Callback(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {}

class OrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSessionState();
        g_probes = g_starts = g_posts = 0;
        g_companionListed = false;
        g_platProcesses.ProcessSnapshot = FakeSnapshot;
        g_platProcesses.ProcessNext = FakeNext;
        g_platProcesses.CloseSnapshot = [](void*) {};
        g_platProcesses.OpenProcessFullAccess = [](std::uint32_t) { return true; };
        g_platProcesses.ShellStartHidden = [](const VlqxChar*, const VlqxChar*,
                                              void**) -> std::intptr_t {
            ++g_starts;
            return 2;
        };
        g_platWindows.Post = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) {
            ++g_posts;
            return true;
        };
        g_platWindows.Send = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) -> PlatResult {
            ++g_posts;
            return 0;
        };
    }
    void TearDown() override { ResetSessionState(); }
    PlatformRestore restore;
};

struct State {
    bool initialized, busy, pending, window, companion;
};

ResultCode InitialWithCallback() { return VLQX7310_Initial(1, 2, 3, nullptr, Callback); }
ResultCode StartSign() { return VLQX7310_StartSign(SignParamBlock{}); }

struct OrderCase {
    const char* name;
    ResultCode (*call)();
    State state;
    ResultCode expected;
    bool probed;
    bool storesCallback;  // VLQX7310_Initial stores its callback whatever it returns
};

void Apply(const State& s) {
    g_bInitialized.store(s.initialized);
    g_bBusy.store(s.busy);
    g_bSignPending.store(s.pending);
    g_hDllWnd.store(s.window ? reinterpret_cast<PlatWnd>(std::intptr_t{5}) : nullptr);
    g_companionListed = s.companion;
}

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

template <typename Info>
std::string RowName(const Info& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// Refused before anything is started or sent, in the order each call tests.
class CallOrderTest : public OrderTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CallOrderTest, TestsInOrder) {
    const OrderCase& c = GetParam();
    Apply(c.state);
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(g_pfnSignResult.load() == &Callback, c.storesCallback);
    EXPECT_EQ(g_probes > 0, c.probed);
    EXPECT_EQ(g_starts, 0);
    EXPECT_EQ(g_posts, 0);
    EXPECT_EQ(g_bBusy.load(), c.state.busy ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallOrderTest,
                         ::testing::Values(OrderCase{"initial open session wins",
                                                     InitialWithCallback,
                                                     {true, true, false, false, true},
                                                     RC_ALREADY_INITIALIZED,
                                                     false,
                                                     true},
                                           OrderCase{"initial no window",
                                                     InitialWithCallback,
                                                     {false, true, false, false, true},
                                                     RC_BUSY,
                                                     false,
                                                     true},
                                           OrderCase{"initial busy",
                                                     InitialWithCallback,
                                                     {false, true, false, true, true},
                                                     RC_BUSY,
                                                     false,
                                                     true},
                                           OrderCase{"initial companion already runs",
                                                     InitialWithCallback,
                                                     {false, false, false, true, true},
                                                     RC_WRAPPER_STATE,
                                                     true,
                                                     true},
                                           OrderCase{"sign no session wins",
                                                     StartSign,
                                                     {false, true, true, true, false},
                                                     RC_NOT_INITIALIZED,
                                                     false,
                                                     false},
                                           OrderCase{"sign busy before pending",
                                                     StartSign,
                                                     {true, true, true, true, false},
                                                     RC_BUSY,
                                                     false,
                                                     false},
                                           // A companion that died with a signing pending is found
                                           // by the probe, which comes first.
                                           OrderCase{"sign probe before pending",
                                                     StartSign,
                                                     {true, false, true, true, true},
                                                     RC_BUSY,
                                                     true,
                                                     false},
                                           OrderCase{"sign pending and companion gone",
                                                     StartSign,
                                                     {true, false, true, true, false},
                                                     RC_WRAPPER_STATE,
                                                     true,
                                                     false},
                                           OrderCase{"sign no companion",
                                                     StartSign,
                                                     {true, false, false, true, false},
                                                     RC_WRAPPER_STATE,
                                                     true,
                                                     false}),
                         RowName<::testing::TestParamInfo<OrderCase>>);

TEST_F(OrderTest, FailedStartGives21AndLeavesTheSessionClosed) {
    Apply({false, false, false, true, false});
    support::TraceCapture trace;
    EXPECT_EQ(VLQX7310_Initial(0, 0, 1, nullptr, nullptr), RC_WRAPPER_STATE);
    EXPECT_EQ(trace.Take(), "ShellExecute fail=0x2\n");
    EXPECT_EQ(g_starts, 1);
    EXPECT_EQ(g_bInitialized.load(), 0);
    EXPECT_EQ(g_bBusy.load(), 0);
}

// The other talking calls refuse in the order session, busy guard, probe; a pending signing
// does not stop them.
struct Refusal {
    const char* name;
    State state;
    ResultCode code;
    int probes;
    bool closes;  // the probe found no companion: the session is closed
};

class RefusalTest
    : public OrderTest,
      public ::testing::WithParamInterface<std::tuple<support::TalkingCall, Refusal>> {};

TEST_P(RefusalTest, SessionThenBusyThenProbe) {
    const auto& [call, refusal] = GetParam();
    Apply(refusal.state);
    EXPECT_EQ(call.call(), call.Refused(refusal.code));
    EXPECT_EQ(g_probes, refusal.probes);
    EXPECT_EQ(g_posts, 0);
    if (refusal.closes) {
        EXPECT_EQ(g_bInitialized.load(), 0);
        EXPECT_EQ(g_bSignPending.load(), 0);
        EXPECT_EQ(g_bBusy.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RefusalTest,
    ::testing::Combine(
        ::testing::ValuesIn(support::TalkingCallsExcept("sign")),
        ::testing::Values(
            Refusal{"no_session", {false, true, false, true, false}, RC_NOT_INITIALIZED, 0, false},
            Refusal{"busy", {true, true, false, true, false}, RC_BUSY, 0, false},
            Refusal{"no_companion", {true, false, true, true, false}, RC_WRAPPER_STATE, 1, true})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST_F(OrderTest, ReadyNeedsTheWindowAndItsActivation) {
    EXPECT_FALSE(VLQX7310_Ready());
    g_hDllWnd.store(reinterpret_cast<PlatWnd>(std::intptr_t{5}));
    EXPECT_FALSE(VLQX7310_Ready());
    g_bWndActive.store(1);
    EXPECT_TRUE(VLQX7310_Ready());
    g_hDllWnd.store(nullptr);
    EXPECT_FALSE(VLQX7310_Ready());
}

}  // namespace
