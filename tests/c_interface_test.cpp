// The C interface's functions that need no companion: where trace lines go, and the texts of
// the result codes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/trace.h"
#include "vlqx7310.h"

namespace {

std::vector<std::string> g_lines;
std::vector<void*> g_contexts;

void VLQX7310_CALL Collect(void* context, const char* line) {
    g_lines.push_back(line);
    g_contexts.push_back(context);
}

// Replaces itself from inside its own call: the new sink gets the next line.
void VLQX7310_CALL SwitchOff(void*, const char* line) {
    g_lines.push_back(std::string("off:") + line);
    VLQX7310_SetTrace(VLQX_TRACE_OFF, nullptr, nullptr);
}

void WriteEveryKind() {
    TraceLine("plain");
    TraceLine("int=", static_cast<std::int64_t>(-42));
    TraceLine("uint=", static_cast<std::uint64_t>(18446744073709551615ull));
    TraceLine("bytes=", std::string("d\xC3\xBCr"));
    TraceRaw("raw line.\n");
}

class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_lines.clear();
        g_contexts.clear();
    }
    void TearDown() override { VLQX7310_SetTrace(VLQX_TRACE_STDOUT, nullptr, nullptr); }
};

TEST_F(TraceTest, StandardOutputByDefault) {
    testing::internal::CaptureStdout();
    WriteEveryKind();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "plain\nint=-42\nuint=18446744073709551615\nbytes=d\xC3\xBCr\nraw line.\n");
}

TEST_F(TraceTest, HandlerGetsEachLineWithoutItsEndAndWithItsContext) {
    int context = 0;
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_HANDLER, Collect, &context), 1);
    testing::internal::CaptureStdout();
    WriteEveryKind();
    TraceLine("handle=", static_cast<const void*>(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(g_lines.size(), 6u);
    EXPECT_EQ(g_lines[0], "plain");
    EXPECT_EQ(g_lines[1], "int=-42");
    EXPECT_EQ(g_lines[2], "uint=18446744073709551615");
    EXPECT_EQ(g_lines[3], "bytes=d\xC3\xBCr");
    EXPECT_EQ(g_lines[4], "raw line.");
    // The stream's pointer notation, as on standard output.
    testing::internal::CaptureStdout();
    std::cout << static_cast<const void*>(nullptr);
    EXPECT_EQ(g_lines[5], "handle=" + testing::internal::GetCapturedStdout());
    for (void* c : g_contexts) EXPECT_EQ(c, &context);
}

TEST_F(TraceTest, OffWritesNothingAndStdoutComesBack) {
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_OFF, Collect, nullptr), 1);
    testing::internal::CaptureStdout();
    WriteEveryKind();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(g_lines.empty());
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_STDOUT, nullptr, nullptr), 1);
    testing::internal::CaptureStdout();
    TraceLine("back");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "back\n");
}

TEST_F(TraceTest, RefusedSettingsChangeNothing) {
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_HANDLER, Collect, nullptr), 1);
    const struct {
        std::int32_t mode;
        VlqxTraceHandler handler;
    } refused[] = {{VLQX_TRACE_HANDLER, nullptr}, {3, Collect}, {-1, nullptr}, {256, nullptr}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(VLQX7310_SetTrace(r.mode, r.handler, nullptr), 0);
        TraceLine("still here");
    }
    EXPECT_EQ(g_lines, std::vector<std::string>(4, "still here"));
}

TEST_F(TraceTest, HandlerMaySwitchTheSinkFromInsideItsCall) {
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_HANDLER, SwitchOff, nullptr), 1);
    testing::internal::CaptureStdout();
    TraceLine("first");
    TraceLine("second");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_lines, std::vector<std::string>{"off:first"});
}

// Lines of several threads reach the handler whole and one at a time.
TEST_F(TraceTest, HandlerCallsAreNeverConcurrent) {
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_HANDLER, Collect, nullptr), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) TraceLine("line=", static_cast<std::int64_t>(i));
        });
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(g_lines.size(), 2000u);
    for (const std::string& line : g_lines) EXPECT_EQ(line.compare(0, 5, "line="), 0) << line;
}

TEST(ResultTextTest, EveryCodeHasItsText) {
    const struct {
        ResultCode code;
        const char* words;
    } cases[] = {
        {RC_OK, "success"},
        {RC_NOT_INITIALIZED, "no session is open"},
        {RC_ALREADY_INITIALIZED, "already open"},
        {RC_WRAPPER_STATE, "could not be started"},
        {RC_BUSY, "busy"},
        {RC_NO_REPLY, "no reply"},
        {101, "pad is not available"},
        {102, "logo file was not found"},
        {103, "already running"},
        {1, "companion's own"},
        {-1, "companion's own"},
        {24, "companion's own"},
        {INT32_MIN, "companion's own"},
    };
    std::set<std::u16string> distinct;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const VlqxChar* text = VLQX7310_ResultText(c.code);
        ASSERT_NE(text, nullptr);
        std::string ascii;
        for (const VlqxChar* p = text; *p != 0; ++p) ascii.push_back(static_cast<char>(*p));
        EXPECT_NE(ascii.find(c.words), std::string::npos) << ascii;
        distinct.insert(std::u16string(text, text + ascii.size()));
        // Static: the same text on every call.
        EXPECT_EQ(VLQX7310_ResultText(c.code), text);
    }
    EXPECT_EQ(distinct.size(), 10u);  // nine own texts and the general one
}

}  // namespace
