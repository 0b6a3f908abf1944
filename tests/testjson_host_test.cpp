// TestJson through the loaded library, as a C++ host calls it: a text it cannot decode comes
// back as a code, with the decoder's error in a trace line, and no exception crosses into the
// host (on 32-bit Windows one thrown by the DLL's own runtime could not be caught by a host
// that links libgcc statically).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlqx7310.h"

namespace {

std::vector<std::string> g_lines;

void VLQX7310_CALL Keep(void*, const char* line) { g_lines.emplace_back(line); }

TEST(TestJsonHostTest, DecodedTextAndDecoderErrorsComeBackAsCodes) {
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_HANDLER, Keep, nullptr), 1);
    EXPECT_EQ(TestJson(VLQX_TEXT("{\"SessionId\":\"abc\"}")), 1);
    VlqxString lone = VLQX_TEXT("{\"SessionId\":\"a");
    lone += VlqxChar(0xDC00);
    lone += VLQX_TEXT("\"}");
    struct Case {
        const char* name;
        const VlqxChar* text;
        std::string error;  // the start of the decoder's error
    };
    const Case cases[] = {
        {"not JSON", VLQX_TEXT("not json"), "[json.exception.parse_error.101]"},
        {"an array, not an object", VLQX_TEXT("[1]"), "[json.exception.type_error.305]"},
        {"a lone low surrogate", lone.c_str(), "bad conversion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_lines.clear();
        try {
            EXPECT_EQ(TestJson(c.text), RC_BAD_ARGUMENT);
        } catch (...) {
            ADD_FAILURE() << "an exception reached the host";
        }
        ASSERT_FALSE(g_lines.empty());
        EXPECT_EQ(g_lines.back().rfind("TestJson ended by " + c.error, 0), 0u) << g_lines.back();
    }
    VLQX7310_SetTrace(VLQX_TRACE_STDOUT, nullptr, nullptr);
}

}  // namespace
