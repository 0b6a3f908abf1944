// TestJson through the loaded library, as a C++ host built with the compiler's shared runtime
// calls it: its exceptions reach the host's catch by their own type. On 32-bit Windows the DLL
// carries its own runtime, so this is the unwinding across the two.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "vlqx7310.h"

namespace {

TEST(TestJsonHostTest, ResultAndExceptionsReachTheHost) {
    EXPECT_EQ(TestJson(VLQX_TEXT("{\"SessionId\":\"abc\"}")), 1);
    struct Case {
        const char* name;
        const VlqxChar* text;
        int id;  // nlohmann's exception id
    };
    const Case cases[] = {
        {"not JSON", VLQX_TEXT("not json"), 101},
        {"an array, not an object", VLQX_TEXT("[1]"), 305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TestJson(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const nlohmann::json::exception& e) {
            EXPECT_EQ(e.id, c.id) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("[json.exception.", 0), 0u) << e.what();
        } catch (...) {
            ADD_FAILURE() << "an exception of another type";
        }
    }
}

}  // namespace
