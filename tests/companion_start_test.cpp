// The product's companion as the library starts it, from a host in bin/product: what a start
// that opens no session leaves behind.
#include <gtest/gtest.h>

#include <vector>

#include "e2e_support.h"
#include "launch/launch.h"
#include "messaging/message_window.h"
#include "session/session_state.h"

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

}  // namespace
