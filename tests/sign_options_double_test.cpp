// A signing with options against a companion that does not know the request's kind (the
// companion double plays an older companion): the host gets its own code at once, and the
// session carries on as if the request had never been made.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/e2e_support.h"
#include "vlqx7310.h"

namespace {

void VLQX7310_CALL Ignore(void*, std::int32_t, const VlqxGuid*, const VlqxChar* const*,
                          std::uint32_t, const VlqxChar* const*, std::uint32_t) {}

class OptionsToAnOlderCompanion : public e2e::DoubleTest {
  protected:
    OptionsToAnOlderCompanion() : DoubleTest("options-double") {}

    std::size_t Logged(const std::string& text) const {
        std::size_t n = 0;
        for (const std::string& line : double_.Log()) n += line.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(OptionsToAnOlderCompanion, GetsItsCodeAtOnceAndTheSessionGoesOn) {
    ASSERT_EQ(VLQX7310_Open(2, nullptr, Ignore, nullptr), RC_OK);
    SignParamBlock block{};
    block.width = 10;
    block.height = 10;
    block.inkWidth = 1;
    VlqxSignOptions options{};  // nothing to check in the library: the companion decides
    options.size = sizeof options;
    ResultCode code = RC_OK;
    const long long ms = e2e::TimeMs([&] { code = VLQX7310_StartSignWith(&block, &options); });
    EXPECT_EQ(code, RC_OPTIONS_UNKNOWN);
    EXPECT_LT(ms, 1000);
    std::printf("the older companion's refusal came back in %lld ms\n", ms);
    EXPECT_TRUE(e2e::WaitFor([&] { return Logged("copydata kind=4") == 1; }, 5000))
        << "the request never reached the companion";
    // No answer is owed and no signing is pending: the next requests get their own answers.
    EXPECT_EQ(VLQX7310_StartSign(block), RC_OK);
    VlqxChar* version = VLQX7310_GetVersion();
    EXPECT_NE(version, nullptr);
    VLQX7310_FreeText(version);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
}

}  // namespace
