// Where trace lines go: standard output by default, nowhere, or the host's handler, each line
// whole.
#include "session/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "vlqx7310.h"

namespace {

// What the trace writes to std::cout from construction until Take: the sink's own stream, read
// without touching the process's file descriptors.
class CoutCapture {
  public:
    CoutCapture() : previous_(std::cout.rdbuf(out_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string Take() {
        std::string text = out_.str();
        out_.str("");
        return text;
    }

  private:
    std::ostringstream out_;
    std::streambuf* previous_;
};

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
    CoutCapture out;
    WriteEveryKind();
    EXPECT_EQ(out.Take(),
              "plain\nint=-42\nuint=18446744073709551615\nbytes=d\xC3\xBCr\nraw line.\n");
}

TEST_F(TraceTest, HandlerGetsEachLineWithoutItsEndAndWithItsContext) {
    int context = 0;
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_HANDLER, Collect, &context), 1);
    CoutCapture out;
    WriteEveryKind();
    TraceLine("handle=", static_cast<const void*>(nullptr));
    EXPECT_EQ(out.Take(), "");
    ASSERT_EQ(g_lines.size(), 6u);
    EXPECT_EQ(g_lines[0], "plain");
    EXPECT_EQ(g_lines[1], "int=-42");
    EXPECT_EQ(g_lines[2], "uint=18446744073709551615");
    EXPECT_EQ(g_lines[3], "bytes=d\xC3\xBCr");
    EXPECT_EQ(g_lines[4], "raw line.");
    // The stream's pointer notation, as on standard output.
    std::ostringstream pointer;
    pointer << static_cast<const void*>(nullptr);
    EXPECT_EQ(g_lines[5], "handle=" + pointer.str());
    for (void* c : g_contexts) EXPECT_EQ(c, &context);
}

TEST_F(TraceTest, OffWritesNothingAndStdoutComesBack) {
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_OFF, Collect, nullptr), 1);
    CoutCapture out;
    WriteEveryKind();
    EXPECT_EQ(out.Take(), "");
    EXPECT_TRUE(g_lines.empty());
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_STDOUT, nullptr, nullptr), 1);
    TraceLine("back");
    EXPECT_EQ(out.Take(), "back\n");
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
    CoutCapture out;
    TraceLine("first");
    TraceLine("second");
    EXPECT_EQ(out.Take(), "");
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

// A handler that keeps the line "hold" until released, as a slow host's handler would.
std::atomic<bool> g_holding{false};
std::atomic<bool> g_release{false};
std::mutex g_heldLinesLock;
std::vector<std::string> g_heldLines;

void VLQX7310_CALL HoldFirst(void*, const char* line) {
    {
        std::lock_guard<std::mutex> lock(g_heldLinesLock);
        g_heldLines.push_back(line);
    }
    if (std::string(line) != "hold") return;
    g_holding.store(true);
    while (!g_release.load()) std::this_thread::yield();
}

int g_pausesOf0 = 0;
int g_pausesOf1 = 0;

// The wait for a handler that does not return is bounded, its pauses are the platform's, and
// the line then reaches the handler beside the call still running.
TEST_F(TraceTest, LineStopsWaitingForAHandlerThatRunsOnThroughThePlatformsPauses) {
    ASSERT_EQ(VLQX7310_SetTrace(VLQX_TRACE_HANDLER, HoldFirst, nullptr), 1);
    std::thread holder([] { TraceLine("hold"); });
    while (!g_holding.load()) std::this_thread::yield();
    g_platThreads.Sleep = [](std::uint32_t ms) { ++(ms == 0 ? g_pausesOf0 : g_pausesOf1); };
    TraceLine("past");
    RestorePlatformDefaults();
    g_release.store(true);
    holder.join();
    EXPECT_EQ(g_pausesOf0, 1000);
    EXPECT_EQ(g_pausesOf1, 200);
    EXPECT_EQ(g_heldLines, (std::vector<std::string>{"hold", "past"}));
}

}  // namespace
