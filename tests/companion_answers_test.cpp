// Answers that are no request's and results that are no signing's: a companion that answers
// twice or after giving up, a result after UnInitial, and another process that sends a result.
// The real library, loaded by this host, against the companion double.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/talking_calls.h"
#include "support/trace_capture.h"
#include "vlqx7310.h"

namespace {

using e2e::WaitFor;
using support::Take;

const char* const kResult =
    "{\"ErrorCode\":0,\"SessionId\":\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\","
    "\"ImageFile\":[\"sig.png\"]}";

std::mutex g_lock;
std::vector<std::int32_t> g_codes;
std::vector<std::vector<VlqxString>> g_files;

void Record(std::int32_t code, VlqxGuid, std::vector<VlqxString> files, std::vector<VlqxString>) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_codes.push_back(code);
    g_files.push_back(std::move(files));
}

std::vector<std::int32_t> Codes() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_codes;
}

bool HasLine(support::TraceCapture& trace, const std::string& line) {
    for (const std::string& l : trace.Lines())
        if (l == line) return true;
    return false;
}

class AnswersTest : public e2e::DoubleTest {
  protected:
    AnswersTest() : DoubleTest("answers") {}

    void SetUp() override {
        DoubleTest::SetUp();
        std::lock_guard<std::mutex> lock(g_lock);
        g_codes.clear();
        g_files.clear();
    }

    ResultCode Open() { return VLQX7310_Initial(0, 0, 1, nullptr, Record); }

    bool Logged(const std::string& line) const {
        for (const std::string& l : double_.Log())
            if (l == line) return true;
        return false;
    }
};

// The second answer comes while no request waits: dropped, so the slot keeps the last code a
// request was answered with, which an abort ended by the closing notice returns.
TEST_F(AnswersTest, ASecondAnswerWhileNoRequestWaitsIsDropped) {
    Script({"logo return 0; return 7; mark twice", "abort closing"});
    ASSERT_EQ(Open(), RC_OK);
    support::TraceCapture trace;
    EXPECT_EQ(VLQX7310_SetLogoImage(VLQX_TEXT("x")), RC_OK);
    ASSERT_TRUE(WaitFor([&] { return Logged("mark twice"); }, 5000));
    EXPECT_TRUE(HasLine(trace, "WindowProc() unasked code dropped."));
    EXPECT_EQ(VLQX7310_Abort(), RC_OK);
}

// A second answer that comes after the next request was delivered is taken for it: the
// protocol has no request ids. The shift ends at the first request of the other kind, which
// drops the code and takes its own text, and the call after it gets its own answer again.
TEST_F(AnswersTest, ASecondAnswerShiftsNoAnswerPastARequestOfTheOtherKind) {
    Script({"logo return 0; sleep 300; return 7", "abort sleep 300; return 0", "abort return 3",
            "version text 0 OWN VERSION"});
    ASSERT_EQ(Open(), RC_OK);
    support::TraceCapture trace;
    EXPECT_EQ(VLQX7310_SetLogoImage(VLQX_TEXT("x")), RC_OK);
    EXPECT_EQ(VLQX7310_Abort(), 7) << "the limit: the logo's second answer";
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "OWN VERSION");
    EXPECT_TRUE(HasLine(trace, "WindowProc() code dropped: a reply text is awaited."));
    EXPECT_EQ(VLQX7310_Abort(), 3);
}

// A code where a text is asked for, then the text: the text is the answer. A code after
// the text, before the next request, is no answer either.
TEST_F(AnswersTest, ATextRequestTakesOnlyAText) {
    Script({"version return 7; text 0 OWN VERSION", "serial text 1 OWN SERIAL; return 5; mark 5",
            "abort return 4"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "OWN VERSION");
    EXPECT_EQ(Take(VLQX7310_GetSerial()), "OWN SERIAL");
    ASSERT_TRUE(WaitFor([&] { return Logged("mark 5"); }, 5000));
    EXPECT_EQ(VLQX7310_Abort(), 4);
}

// A send given up at its limit may still be handled, and its answer then comes late: it is
// dropped, and the next request (a missing logo) gets its own code, never the late 0.
TEST_F(AnswersTest, AfterAHungSendTheNextRequestGetsItsOwnCode) {
    Script({"logo hang 31000; return 0", "logo return 102"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_SetLogoImage(VLQX_TEXT("x")), RC_NO_REPLY);
    EXPECT_EQ(VLQX7310_SetLogoImage(VLQX_TEXT("/missing")), 102);
}

// UnInitial removes the handler while the signing still runs; the companion ends it with
// its aborted result, which no handler receives: dropped, with a trace line.
TEST_F(AnswersTest, AResultAfterUnInitialIsDroppedWithATraceLine) {
    Script({"sign return 0",
            "uninitial result {\"ErrorCode\":2,\"SessionId\":"
            "\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\"}; return 0; quit"});
    ASSERT_EQ(Open(), RC_OK);
    ASSERT_EQ(VLQX7310_StartSign(SignParamBlock{}), RC_OK);
    support::TraceCapture trace;
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    EXPECT_TRUE(WaitFor(
        [&] { return HasLine(trace, "HandleSignResult() sign result dropped: no handler."); },
        5000));
    EXPECT_TRUE(Codes().empty());
}

// Another process sends the library's window a result while no signing is pending: where the
// platform cannot tell senders (Windows), only the missing signing tells it apart. The
// forger is a second double, started on the library's window with a script of its own.
TEST_F(AnswersTest, AResultFromAnotherProcessWithNoSigningPendingIsNotDelivered) {
    Script({"sign return 0; result " + std::string(kResult)});
    ASSERT_EQ(Open(), RC_OK);
    std::string handle;
    for (const std::string& line : double_.Log())
        if (line.compare(0, 13, "args -handle=") == 0) handle = line.substr(5, line.find('|') - 5);
    ASSERT_FALSE(handle.empty());
    e2e::DoubleFiles forger("answers-forger");
    forger.Remove();
    forger.Script(
        {"start result {\"ErrorCode\":77,\"SessionId\":"
         "\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\",\"ImageFile\":[\"forged.png\"]}; "
         "mark forged; exit"});
    support::ProcessOptions options;
    options.program = "Wrapper/Velsig_WPF_Wrapper.exe";
    options.args = {handle};
    options.env = {{"VLQX_DOUBLE_SCRIPT", forger.ScriptPath()},
                   {"VLQX_DOUBLE_LOG", forger.LogPath()}};
    support::Process process;
    ASSERT_TRUE(support::ProcessStart(options, &process));
    const bool sent = WaitFor(
        [&] {
            for (const std::string& l : forger.Log())
                if (l == "mark forged") return true;
            return false;
        },
        30000);
    support::ProcessWait(&process, 10000);
    support::ProcessCleanup(&process);
    forger.Remove();
    ASSERT_TRUE(sent) << "the forger did not send";
    EXPECT_TRUE(Codes().empty()) << "the forged result was delivered";
    // The session's own signing still delivers.
    ASSERT_EQ(VLQX7310_StartSign(SignParamBlock{}), RC_OK);
    ASSERT_TRUE(WaitFor([] { return !Codes().empty(); }, 10000));
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{0});
}

}  // namespace
