// Whole sessions: the real library, loaded by this host, against the scripted companion double.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/e2e_support.h"
#include "support/joining.h"
#include "support/talking_calls.h"
#include "vlqx7310.h"

namespace {

using e2e::WaitFor;

const char* const kResult =
    "{\"ErrorCode\":0,\"SessionId\":\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\","
    "\"ImageFile\":[\"sig.png\",\"sig.txt\"],\"ImageData\":[\"AAAA\"]}";

struct Received {
    int tag;
    std::int32_t code;
    VlqxGuid guid;
    std::vector<VlqxString> files;
    std::vector<VlqxString> data;
};

std::mutex g_receivedLock;
std::vector<Received> g_received;

template <int Tag>
void Recorder(std::int32_t code, VlqxGuid guid, std::vector<VlqxString> files,
              std::vector<VlqxString> data) {
    std::lock_guard<std::mutex> lock(g_receivedLock);
    g_received.push_back(Received{Tag, code, guid, std::move(files), std::move(data)});
}

std::size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(g_receivedLock);
    return g_received.size();
}

VlqxString W(const std::string& ascii) { return VlqxString(ascii.begin(), ascii.end()); }

using support::Take;

SignParamBlock PatternBlock() {
    SignParamBlock block;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&block);
    for (std::size_t i = 0; i < sizeof block; ++i) bytes[i] = static_cast<unsigned char>(i & 0xFF);
    return block;
}

class E2eTest : public e2e::DoubleTest {
  protected:
    E2eTest() : DoubleTest("e2e") {}

    void SetUp() override {
        DoubleTest::SetUp();
        std::lock_guard<std::mutex> lock(g_receivedLock);
        g_received.clear();
    }

    // As the base, and the session is known closed afterwards.
    void EndCompanions() override {
        DoubleTest::EndCompanions();
        EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);
    }

    std::vector<std::string> Log() const { return double_.Log(); }

    std::size_t Count(const std::string& prefix) const {
        const auto lines = Log();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) {
            return l.compare(0, prefix.size(), prefix) == 0;
        }));
    }

    std::vector<int> Pids() const { return double_.Pids(); }

    int LastPid() const {
        const auto pids = Pids();
        return pids.empty() ? 0 : pids.back();
    }

    ResultCode Open(SignResultCallback callback = Recorder<1>) {
        return VLQX7310_Initial(0, 0, 1, nullptr, callback);
    }
};

TEST_F(E2eTest, BeforeASessionEveryRequestIsRefusedAndNothingIsStarted) {
    EXPECT_EQ(Take(VLQX7310_GetSerial()), "(null)");
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "(null)");
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_NOT_INITIALIZED);
    EXPECT_EQ(VLQX7310_SetLogoImage(VLQX_TEXT("x")), RC_NOT_INITIALIZED);
    EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_NOT_INITIALIZED);
    EXPECT_EQ(Count("args"), 0u);
}

struct StartCase {
    const char* name;
    const char* start;
    ResultCode code;
    bool open;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartAnswerTest : public E2eTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartAnswerTest, DecidesTheSession) {
    const StartCase& c = GetParam();
    Script({c.start});
    EXPECT_EQ(Open(), c.code);
    EXPECT_EQ(VLQX7310_Abort(), c.open ? RC_OK : RC_NOT_INITIALIZED);
    if (c.open) {
        EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartAnswerTest,
    ::testing::Values(StartCase{"accepted", "start handle; return 0", 0, true},
                      StartCase{"companion_says_already_open", "start handle; return 20", 20, true},
                      StartCase{"code_before_the_window_notice", "start return 0; handle", 0, true},
                      StartCase{"other_code", "start handle; return 7", 7, false},
                      StartCase{"negative_code", "start handle; return -9", -9, false},
                      StartCase{"closing_instead_of_a_code", "start handle; closing", RC_NO_REPLY,
                                false},
                      StartCase{"dies_before_its_code", "start handle; exit", RC_NO_REPLY, false},
                      StartCase{"dies_before_its_window_notice", "start exit", RC_NO_REPLY, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(E2eTest, RunningCompanionBlocksASecondStart) {
    Script({"start handle; return 7"});
    ASSERT_EQ(Open(), 7);
    ASSERT_TRUE(e2e::DoubleRuns(LastPid()));
    // Its process lives on with the session closed: no second companion is started.
    EXPECT_EQ(Open(), RC_WRAPPER_STATE);
    EXPECT_EQ(Count("args"), 1u);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "(null)");
}

TEST_F(E2eTest, StartParametersReachTheCompanionAsArguments) {
    const VlqxChar* logo = VLQX_TEXT("C:\\My Logos\\a \"b\".png");
    ASSERT_EQ(VLQX7310_Initial(11, 12, -3, logo, Recorder<1>), RC_OK);
    const auto lines = Log();
    auto args = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.compare(0, 5, "args ") == 0; });
    ASSERT_NE(args, lines.end());
    EXPECT_NE(args->find("|-type=-3|-logo=C:\\My Logos\\a \"b\".png"), std::string::npos) << *args;
    EXPECT_EQ(args->compare(0, 13, "args -handle="), 0) << *args;
}

TEST_F(E2eTest, InitialWhileOpenReturns20AndReplacesTheCallback) {
    Script({"start handle; return 0", "sign return 0; result " + std::string(kResult)});
    ASSERT_EQ(Open(Recorder<1>), RC_OK);
    EXPECT_EQ(Open(Recorder<2>), RC_ALREADY_INITIALIZED);
    ASSERT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    ASSERT_TRUE(WaitFor([] { return ReceivedCount() == 1; }, 10000));
    {
        std::lock_guard<std::mutex> lock(g_receivedLock);
        EXPECT_EQ(g_received[0].tag, 2);
    }
    // A null callback removes it: the next result reaches nobody.
    EXPECT_EQ(Open(nullptr), RC_ALREADY_INITIALIZED);
    ASSERT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    EXPECT_TRUE(WaitFor([&] { return Count("copydata kind=2") == 2; }, 5000));
    // The result was taken (pending ended) without a callback.
    EXPECT_TRUE(WaitFor([] { return VLQX7310_StartSign(PatternBlock()) == RC_OK; }, 5000));
    EXPECT_EQ(ReceivedCount(), 1u);
}

TEST_F(E2eTest, ReplyTextsAreCutAfter129Characters) {
    Script({"version textrep 0 x 200", "version textrep 0 y 129",
            "version return 3; text 0 AFTER THE CODE", "version text 1 SERIAL-AS-VERSION",
            "serial text 1 SN 42"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), std::string(129, 'x'));
    EXPECT_EQ(Take(VLQX7310_GetVersion()), std::string(129, 'y'));
    // A code is no answer to a text request: dropped, the text that follows is the answer.
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "AFTER THE CODE");
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "SERIAL-AS-VERSION");
    EXPECT_EQ(Take(VLQX7310_GetSerial()), "SN 42");
    EXPECT_EQ(Count("cmd 0 lparam=0"), 4u);
    EXPECT_EQ(Count("cmd 1 lparam=0"), 1u);
}

TEST_F(E2eTest, LogoPathTravelsIn260BytesOfAtMost129Characters) {
    Script({"logo return 0", "logo return 6"});
    ASSERT_EQ(Open(), RC_OK);
    const VlqxString longPath(200, 'p');
    EXPECT_EQ(VLQX7310_SetLogoImage(longPath.c_str()), RC_OK);
    EXPECT_EQ(VLQX7310_SetLogoImage(nullptr), 6);
    EXPECT_EQ(Count("copydata kind=3 size=260 from=library chars=129 tailzero=1 text=" +
                    std::string(129, 'p')),
              1u);
    EXPECT_EQ(Count("copydata kind=3 size=260 from=library chars=0 tailzero=1"), 1u);
}

TEST_F(E2eTest, SigningSessionStaysPendingUntilItsResult) {
    Script({"sign return 0; sleep 800; result " + std::string(kResult), "sign return 4",
            "sign return 0"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_BUSY);  // nothing sent while pending
    EXPECT_EQ(Count("copydata kind=2"), 1u);
    EXPECT_EQ(Count("copydata kind=2 size=1304 from=library head=0001020304050607 "
                    "tail=1011121314151617"),
              1u);
    ASSERT_TRUE(WaitFor([] { return ReceivedCount() == 1; }, 10000));
    {
        std::lock_guard<std::mutex> lock(g_receivedLock);
        const Received& r = g_received[0];
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.guid.Data1, 0x0a1b2c3du);
        EXPECT_EQ(r.guid.Data4[7], 0xf9);
        EXPECT_EQ(r.files, (std::vector<VlqxString>{W("sig.png"), W("sig.txt")}));
        EXPECT_EQ(r.data, (std::vector<VlqxString>{W("AAAA")}));
    }
    // Refused by the companion: nothing is pending, the next call sends its block.
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), 4);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    EXPECT_EQ(Count("copydata kind=2"), 3u);
}

TEST_F(E2eTest, ResultBeforeTheReturnCodeLeavesNothingPending) {
    Script({"sign result " + std::string(kResult) + "; return 0", "sign return 5"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    ASSERT_TRUE(WaitFor([] { return ReceivedCount() == 1; }, 10000));
    EXPECT_TRUE(WaitFor([] { return VLQX7310_StartSign(PatternBlock()) == 5; }, 5000));
}

TEST_F(E2eTest, UndecodableResultEndsTheSigningSession) {
    Script({"sign return 0; result {\"ErrorCode\":", "sign return 0"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    EXPECT_TRUE(WaitFor([] { return VLQX7310_StartSign(PatternBlock()) == RC_OK; }, 5000));
    EXPECT_EQ(ReceivedCount(), 0u);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "DOUBLE-VERSION 1.0");  // the library still listens
}

TEST_F(E2eTest, UnInitialRemovesTheCallbackBeforeItsRequest) {
    Script({"uninitial return 0; result " + std::string(kResult) + "; quit"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    EXPECT_TRUE(WaitFor([&] { return !e2e::DoubleRuns(LastPid()); }, 10000));
    EXPECT_EQ(ReceivedCount(), 0u);
    EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);
}

TEST_F(E2eTest, ClosingNoticeEndsAWaitWithThePreviousAnswer) {
    Script({"abort return 9", "abort closing"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_Abort(), 9);
    EXPECT_EQ(VLQX7310_Abort(), 9);  // the previous answer, not 23
    EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);
}

TEST_F(E2eTest, ClosingNoticeEndsUnInitialWithNoReply) {
    Script({"uninitial closing"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_NO_REPLY);
    EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);
}

TEST_F(E2eTest, ClosingNoticeEndsATextWaitWithAnEmptyText) {
    Script({"version closing"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "");
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "(null)");
}

class TalkingCallTest : public E2eTest,
                        public ::testing::WithParamInterface<support::TalkingCall> {};

TEST_P(TalkingCallTest, CompanionDyingInAWaitEndsItAndClosesTheSession) {
    const support::TalkingCall& c = GetParam();
    Script({std::string(c.name) + " exit"});
    ASSERT_EQ(Open(), RC_OK);
    std::string got;
    const long long ms = e2e::TimeMs([&] { got = c.call(); });
    EXPECT_EQ(got, c.Unanswered());
    EXPECT_LT(ms, 10000);
    EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);
    // The next session starts a new companion and works.
    Script({});
    EXPECT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
}

TEST_P(TalkingCallTest, CompanionKilledBetweenCallsClosesTheSessionAtTheNextCall) {
    const support::TalkingCall& c = GetParam();
    ASSERT_EQ(Open(), RC_OK);
    e2e::Kill(LastPid());
    EXPECT_EQ(c.call(), c.Refused(RC_WRAPPER_STATE));
    EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);  // closed by what the probe found
}

INSTANTIATE_TEST_SUITE_P(Calls, TalkingCallTest, ::testing::ValuesIn(support::TalkingCalls()),
                         support::TalkingCallName<::testing::TestParamInfo<support::TalkingCall>>);

TEST_F(E2eTest, InitialAfterTheCompanionWasKilledClosesTheDeadSessionAndOpensANewOne) {
    ASSERT_EQ(Open(), RC_OK);
    e2e::Kill(LastPid());
    EXPECT_EQ(Open(), RC_OK);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "DOUBLE-VERSION 1.0");
    // A live session still refuses a second open.
    EXPECT_EQ(Open(), RC_ALREADY_INITIALIZED);
}

TEST_F(E2eTest, PendingSigningDoesNotOutliveAKilledCompanion) {
    Script({"sign return 0"});
    ASSERT_EQ(Open(), RC_OK);
    ASSERT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    e2e::Kill(LastPid());
    EXPECT_EQ(VLQX7310_UnInitial(), RC_WRAPPER_STATE);
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
}

// A companion killed with a signing pending: the next StartSign finds it gone and closes the
// session, so nothing stays refused for ever.
TEST_F(E2eTest, StartSignAfterAKillDuringAPendingSigningClosesTheSession) {
    Script({"sign return 0"});
    ASSERT_EQ(Open(), RC_OK);
    ASSERT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    e2e::Kill(LastPid());
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_WRAPPER_STATE);
    EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
}

// A request that timed out still gets its answer, late: it must not become the next request's.
TEST_F(E2eTest, ALateAnswerIsNotTakenByTheNextRequest) {
    Script({"abort sleep 31000; return 0", "logo return 102"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_Abort(), RC_NO_REPLY);
    EXPECT_EQ(VLQX7310_SetLogoImage(VLQX_TEXT("missing.png")), 102);
}

// A start that timed out and was then accepted: its signing is called off, and its result never
// reaches the host that was told the start failed.
TEST_F(E2eTest, NoResultFollowsAStartThatReportedAFailure) {
    Script({"sign sleep 31000; return 0; result " + std::string(kResult),
            "sign return 0; result " + std::string(kResult)});
    ASSERT_EQ(Open(Recorder<1>), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_NO_REPLY);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    ASSERT_TRUE(WaitFor([] { return ReceivedCount() == 1; }, 10000));
    EXPECT_EQ(Count("cmd 4 lparam=0"), 1u) << "the late start was called off";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReceivedCount(), 1u);
}

TEST_F(E2eTest, ExactlyOneOfTwoConcurrentCallsPassesTheBusyGuard) {
    Script({"abort sleep 400; return 5"});
    ASSERT_EQ(Open(), RC_OK);
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> go{0};
        ResultCode a = -1, b = -1;
        std::thread ta([&] {
            while (go.load() == 0) {
            }
            a = VLQX7310_Abort();
        });
        std::thread tb([&] {
            while (go.load() == 0) {
            }
            b = VLQX7310_Abort();
        });
        go.store(1);
        ta.join();
        tb.join();
        EXPECT_EQ(std::min(a, b), 5);
        EXPECT_EQ(std::max(a, b), RC_BUSY);
    }
    EXPECT_EQ(Count("cmd 4"), 3u);
}

TEST_F(E2eTest, CallsDuringTheStartSeeNoSession) {
    Script({"start sleep 800; handle; return 0"});
    ResultCode opened = -1;
    std::thread opener([&] { opened = Open(); });
    const support::JoinOnExit joinOpener{opener};
    ASSERT_TRUE(WaitFor([&] { return Count("args") == 1; }, 10000));
    EXPECT_EQ(VLQX7310_Abort(), RC_NOT_INITIALIZED);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "(null)");
    opener.join();
    EXPECT_EQ(opened, RC_OK);
    EXPECT_EQ(Open(), RC_ALREADY_INITIALIZED);
}

// The fault matrix: one row per way a companion can fail a call. Each row names the call, what
// it must return and within what bound, and whether the session survives; after every row the
// busy guard is free, nothing is pending, and a new session opens and signs. The 30 s and 60 s
// limits themselves are covered on virtual time (session_test).
struct FaultRow {
    const char* name;
    std::vector<std::string> script;
    std::function<std::string()> call;
    std::string expected;
    long long boundMs;
    bool openAfter;
    const char* orElse = nullptr;  // a second acceptable result
};

std::string Code(ResultCode rc) { return std::to_string(rc); }

// Megabytes of the large result's text. Under Wine 8 cross-process copy data above 2 MiB never
// arrives, so there the row carries 1 MB.
#if defined(_WIN32)
constexpr int kBigResultMb = 1;
#else
constexpr int kBigResultMb = 16;
#endif

std::vector<FaultRow> FaultRows() {
    const std::string result = std::string(kResult);
    return {
        // Closing in the middle of each wait: the wait ends, the session is closed. A signing
        // whose companion closed cannot deliver, so it is not reported as started.
        {"closes during start sign",
         {"sign closing"},
         [] { return Code(VLQX7310_StartSign(PatternBlock())); },
         "23",
         5000,
         false},
        {"closes during logo",
         {"logo closing"},
         [] { return Code(VLQX7310_SetLogoImage(VLQX_TEXT("x"))); },
         "23",
         5000,
         false},
        {"closes during serial",
         {"serial closing"},
         [] { return Take(VLQX7310_GetSerial()); },
         "",
         5000,
         false},
        // A result that lands while another request waits does not end that wait, however long
        // its answer takes after it.
        {"result during version",
         {"version result " + result + "; sleep 300; text 0 OWN VERSION"},
         [] { return Take(VLQX7310_GetVersion()); },
         "OWN VERSION",
         5000,
         true},
        {"result during logo",
         {"logo result " + result + "; sleep 300; return 102"},
         [] { return Code(VLQX7310_SetLogoImage(VLQX_TEXT("/missing"))); },
         "102",
         5000,
         true},
        {"result during abort",
         {"abort result " + result + "; sleep 300; return 9"},
         [] { return Code(VLQX7310_Abort()); },
         "9",
         5000,
         true},
        // Answers twice: one of its answers, whichever the waiter read; the next call then gets
        // its own.
        {"answers twice",
         {"abort return 4; return 7; mark twice"},
         [] { return Code(VLQX7310_Abort()); },
         "4",
         5000,
         true,
         "7"},
        // A window thread that hangs inside the send, shorter than the limit: the answer counts.
        {"hangs during the send",
         {"logo hang 1500; return 6"},
         [] { return Code(VLQX7310_SetLogoImage(VLQX_TEXT("x"))); },
         "6",
         10000,
         true},
        {"large result",
         {"sign return 0; bigresult " + std::to_string(kBigResultMb)},
         [] { return Code(VLQX7310_StartSign(PatternBlock())); },
         "0",
         5000,
         true},
        // 100k notices the library does not know, then the answer.
        {"floods notices",
         {"version flood 100000 77 0; text 0 AFTER THE FLOOD"},
         [] { return Take(VLQX7310_GetVersion()); },
         "AFTER THE FLOOD",
         120000,
         true},
        {"dies during version",
         {"version exit"},
         [] { return Take(VLQX7310_GetVersion()); },
         "",
         5000,
         false},
    };
}

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class FaultTest : public E2eTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FaultTest, EndsWithinItsBoundAndLeavesTheHostFree) {
    const FaultRow& row = GetParam();
    Script(row.script);
    ASSERT_EQ(Open(), RC_OK);
    std::string got;
    const long long ms = e2e::TimeMs([&] { got = row.call(); });
    if (row.orElse == nullptr || got != row.orElse) {
        EXPECT_EQ(got, row.expected);
    }
    EXPECT_LT(ms, row.boundMs);
    // Whatever the companion still sends for the row has arrived.
    const std::string last = row.script.back();
    if (last.find("mark ") != std::string::npos) {
        EXPECT_TRUE(WaitFor([&] { return Count("mark") > 0; }, 5000));
    }
    if (last.find("bigresult") != std::string::npos) {
        ASSERT_TRUE(WaitFor([] { return ReceivedCount() == 1; }, 30000));
        std::lock_guard<std::mutex> lock(g_receivedLock);
        ASSERT_EQ(g_received[0].data.size(), 1u);
        EXPECT_EQ(g_received[0].data[0].size(), std::size_t{kBigResultMb} << 19);
    }
    // The busy guard is free; the session is open or closed as the row says.
    EXPECT_EQ(VLQX7310_Abort() != RC_NOT_INITIALIZED, row.openAfter);
    // Nothing pending, and a new session can open and sign.
    EndCompanions();
    Script({});
    EXPECT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTest, ::testing::ValuesIn(FaultRows()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// A companion that answered UnInitial and ended without its closing notice left its window
// behind; the next companion starts slower than one gone check and must still be waited for.
TEST_F(E2eTest, SlowStartAfterASilentPredecessorSucceeds) {
    Script({"uninitial return 0; exit"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
    ASSERT_TRUE(WaitFor([&] { return !e2e::DoubleRuns(LastPid()); }, 10000));
    Script({"start sleep 1500; handle; return 0"});
    EXPECT_EQ(Open(), RC_OK);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "DOUBLE-VERSION 1.0");
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
}

// A host that closes and opens again at once gets a new session every time: the next open waits
// for the companion that agreed to close to be gone.
TEST_F(E2eTest, CloseAndReopenAtOnce) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Open(), RC_OK);
        ASSERT_EQ(VLQX7310_UnInitial(), RC_OK);
    }
}

// A refused start whose companion closes itself leaves the host free to start again.
TEST_F(E2eTest, RefusedStartThatClosesLeavesTheHostFree) {
    Script({"start handle; return 101; quit"});
    EXPECT_EQ(Open(), 101);
    ASSERT_TRUE(WaitFor([&] { return !e2e::DoubleRuns(LastPid()); }, 10000));
    Script({});
    EXPECT_EQ(Open(), RC_OK);
    EXPECT_EQ(VLQX7310_UnInitial(), RC_OK);
}

// A result sent when no signing is pending is no signing's: dropped, and it disturbs nothing.
TEST_F(E2eTest, ResultWithNothingPendingIsDroppedAndChangesNoAnswer) {
    Script({"version result " + std::string(kResult) + "; text 0 V"});
    ASSERT_EQ(Open(), RC_OK);
    EXPECT_EQ(Take(VLQX7310_GetVersion()), "V");
    // Sent before the text, so handled before it: no signing owed it.
    EXPECT_EQ(ReceivedCount(), 0u);
    EXPECT_EQ(VLQX7310_StartSign(PatternBlock()), RC_OK);
}

// Eight host threads, ten thousand calls each, against one companion: every call that passes the
// busy guard gets its own request's answer, never another's, and every signing that started
// delivers exactly one result.
TEST_F(E2eTest, ManyHostThreadsEachGetTheirOwnAnswer) {
    // A session id of this test's own: a result still on its way from an earlier test's killed
    // companion is not counted.
    Script({"version text 0 V", "serial text 1 S", "abort return 4", "logo return 6",
            "sign return 0; result {\"ErrorCode\":0,\"SessionId\":"
            "\"5eed5eed-0000-4000-8000-000000000008\"}"});
    const auto ours = [] {
        std::lock_guard<std::mutex> lock(g_receivedLock);
        return static_cast<std::size_t>(
            std::count_if(g_received.begin(), g_received.end(),
                          [](const Received& r) { return r.guid.Data1 == 0x5eed5eedu; }));
    };
    ASSERT_EQ(Open(), RC_OK);
    constexpr int kThreads = 8;
    constexpr int kCalls = 10000;
    std::atomic<int> wrong{0}, signings{0}, answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                std::string got, own;
                switch ((i + t) % 5) {
                    case 0:
                        got = Take(VLQX7310_GetVersion());
                        own = "V";
                        break;
                    case 1:
                        got = Take(VLQX7310_GetSerial());
                        own = "S";
                        break;
                    case 2:
                        got = Code(VLQX7310_Abort());
                        own = "4";
                        break;
                    case 3:
                        got = Code(VLQX7310_SetLogoImage(VLQX_TEXT("x")));
                        own = "6";
                        break;
                    default:
                        got = Code(VLQX7310_StartSign(PatternBlock()));
                        own = "0";
                        if (got == own) signings.fetch_add(1);
                        break;
                }
                // Refused by the busy guard (22, or no text), or its own answer.
                if (got == own)
                    answered.fetch_add(1);
                else if (got != "22" && got != "(null)")
                    wrong.fetch_add(1);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_TRUE(
        WaitFor([&] { return ours() == static_cast<std::size_t>(signings.load()); }, 10000));
    EXPECT_EQ(ours(), static_cast<std::size_t>(signings.load()));
}

}  // namespace
