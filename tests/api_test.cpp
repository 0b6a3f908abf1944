// The exported functions' tests, in their fixed order, with the platform replaced by fakes.
#include <gtest/gtest.h>

#include <functional>

#include "session/session_state.h"
#include "test_support.h"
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
        g_platform.ProcessSnapshot = FakeSnapshot;
        g_platform.ProcessNext = FakeNext;
        g_platform.CloseSnapshot = [](void*) {};
        g_platform.OpenProcessFullAccess = [](std::uint32_t) { return true; };
        g_platform.ShellStartHidden = [](const VlqxChar*, const VlqxChar*) -> std::intptr_t {
            ++g_starts;
            return 2;
        };
        g_platform.Post = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) {
            ++g_posts;
            return true;
        };
        g_platform.Send = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) -> PlatResult {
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

struct OrderCase {
    const char* name;
    State state;
    ResultCode expected;
    bool probed;
};

void Apply(const State& s) {
    g_bInitialized.store(s.initialized);
    g_bBusy.store(s.busy);
    g_bSignPending.store(s.pending);
    g_hDllWnd.store(s.window ? reinterpret_cast<PlatWnd>(std::intptr_t{5}) : nullptr);
    g_companionListed = s.companion;
}

TEST_F(OrderTest, InitialTestsInOrderAndAlwaysStoresTheCallback) {
    const OrderCase cases[] = {
        {"open session wins", {true, true, false, false, true}, RC_ALREADY_INITIALIZED, false},
        {"no window", {false, true, false, false, true}, RC_BUSY, false},
        {"busy", {false, true, false, true, true}, RC_BUSY, false},
        {"companion already runs", {false, false, false, true, true}, RC_WRAPPER_STATE, true},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Apply(c.state);
        EXPECT_EQ(VLQX7310_Initial(1, 2, 3, nullptr, Callback), c.expected);
        EXPECT_EQ(g_pfnSignResult.load(), &Callback);
        EXPECT_EQ(g_probes > 0, c.probed);
        EXPECT_EQ(g_starts, 0);
        EXPECT_EQ(g_bBusy.load(), c.state.busy ? 1 : 0);
    }
}

TEST_F(OrderTest, FailedStartGives21AndLeavesTheSessionClosed) {
    Apply({false, false, false, true, false});
    testing::internal::CaptureStdout();
    EXPECT_EQ(VLQX7310_Initial(0, 0, 1, nullptr, nullptr), RC_WRAPPER_STATE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ShellExecute fail=0x2\n");
    EXPECT_EQ(g_starts, 1);
    EXPECT_EQ(g_bInitialized.load(), 0);
    EXPECT_EQ(g_bBusy.load(), 0);
}

TEST_F(OrderTest, StartSignTestsInOrder) {
    const OrderCase cases[] = {
        {"no session wins", {false, true, true, true, false}, RC_NOT_INITIALIZED, false},
        {"busy before pending", {true, true, true, true, false}, RC_BUSY, false},
        {"pending before probe", {true, false, true, true, false}, RC_BUSY, false},
        {"no companion", {true, false, false, true, false}, RC_WRAPPER_STATE, true},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Apply(c.state);
        EXPECT_EQ(VLQX7310_StartSign(SignParamBlock{}), c.expected);
        EXPECT_EQ(g_probes > 0, c.probed);
        EXPECT_EQ(g_posts, 0);
        EXPECT_EQ(g_bBusy.load(), c.state.busy ? 1 : 0);
    }
}

TEST_F(OrderTest, OtherRequestsTestSessionThenBusyThenProbe) {
    const std::pair<const char*, std::function<std::string()>> calls[] = {
        {"serial", [] { return VLQX7310_GetSerial() == nullptr ? "null" : "text"; }},
        {"version", [] { return VLQX7310_GetVersion() == nullptr ? "null" : "text"; }},
        {"logo", [] { return std::to_string(VLQX7310_SetLogoImage(VLQX_TEXT("a"))); }},
        {"abort", [] { return std::to_string(VLQX7310_Abort()); }},
        {"uninitial", [] { return std::to_string(VLQX7310_UnInitial()); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        const bool text = std::string(name) == "serial" || std::string(name) == "version";
        SetUp();
        Apply({false, true, false, true, false});
        EXPECT_EQ(call(), text ? "null" : "13");
        SetUp();
        Apply({true, true, false, true, false});
        EXPECT_EQ(call(), text ? "null" : "22");
        EXPECT_EQ(g_probes, 0);
        // No companion while a session is open: refused, and the session is closed.
        SetUp();
        Apply({true, false, true, true, false});
        EXPECT_EQ(call(), text ? "null" : "21");
        EXPECT_EQ(g_probes, 1);
        EXPECT_EQ(g_posts, 0);
        EXPECT_EQ(g_bInitialized.load(), 0);
        EXPECT_EQ(g_bSignPending.load(), 0);
        EXPECT_EQ(g_bBusy.load(), 0);
    }
}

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
