// Sign-result decoding and delivery: what each result text gives the callback or raises.
#include "result/sign_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "messaging/message_window.h"
#include "session/session_record.h"
#include "session/session_state.h"
#include "support/json_errors.h"
#include "support/test_support.h"
#include "support/trace_capture.h"
#include "wire/protocol.h"

namespace {

const char* const kGuidText = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

VlqxGuid ExpectedGuid() {
    VlqxGuid g{};
    g.Data1 = 0x0a1b2c3d;
    g.Data2 = 0x4e5f;
    g.Data3 = 0x6071;
    const unsigned char tail[8] = {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9};
    std::memcpy(g.Data4, tail, 8);
    return g;
}

bool SameGuid(const VlqxGuid& a, const VlqxGuid& b) { return std::memcmp(&a, &b, 16) == 0; }

std::string WithId(const std::string& members) {
    return std::string("{\"SessionId\":\"") + kGuidText + "\"" + members + "}";
}

struct Delivery {
    int calls = 0;
    std::int32_t code = 0;
    VlqxGuid guid{};
    std::vector<VlqxString> files, data;
    std::uint8_t pendingInside = 0xFF, waitInside = 0xFF;
};
Delivery g_delivery;

void Record(std::int32_t code, VlqxGuid guid, std::vector<VlqxString> files,
            std::vector<VlqxString> data) {
    ++g_delivery.calls;
    g_delivery.code = code;
    g_delivery.guid = guid;
    g_delivery.files = std::move(files);
    g_delivery.data = std::move(data);
    g_delivery.pendingInside = g_bSignPending.load();
    g_delivery.waitInside = g_bWaitReply.load();
}

class SignResultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSessionState();
        // The window procedure is called here directly, with no sender: as on a platform that
        // does not tell senders.
        g_platWindows.TellsMessageSender = [] { return false; };
        g_delivery = Delivery{};
        g_pfnSignResult.store(Record);
        g_bSignPending.store(1);
        g_bWaitReply.store(1);
    }
    void TearDown() override { ResetSessionState(); }
    PlatformRestore restore;
};

struct DecodeCase {
    const char* name;
    std::string text;
    std::int32_t code;
    std::vector<std::string> files;
    std::vector<std::string> data;
};

std::vector<VlqxString> Wide(const std::vector<std::string>& list) {
    std::vector<VlqxString> out;
    for (const std::string& s : list) out.push_back(U(s));
    return out;
}

TEST_F(SignResultTest, DecodesEveryAcceptedForm) {
    const std::string id = std::string("\"SessionId\":\"") + kGuidText + "\"";
    const DecodeCase cases[] = {
        {"two files, no data",
         WithId(",\"ErrorCode\":0,\"ImageFile\":[\"a.png\",\"b.png\"]"),
         0,
         {"a.png", "b.png"},
         {}},
        {"negative code", WithId(",\"ErrorCode\":-5"), -5, {}, {}},
        {"low 32 bits", WithId(",\"ErrorCode\":4294967295"), -1, {}, {}},
        {"2^31 wraps", WithId(",\"ErrorCode\":2147483648"), INT32_MIN, {}, {}},
        {"fraction truncated", WithId(",\"ErrorCode\":3.9"), 3, {}, {}},
        {"negative fraction", WithId(",\"ErrorCode\":-3.9"), -3, {}, {}},
        {"exponent", WithId(",\"ErrorCode\":2e3"), 2000, {}, {}},
        {"float of 2^32 - 1 as the integer", WithId(",\"ErrorCode\":4294967295.5"), -1, {}, {}},
        {"files null", WithId(",\"ErrorCode\":1,\"ImageFile\":null"), 1, {}, {}},
        {"files string", WithId(",\"ErrorCode\":1,\"ImageFile\":\"a\""), 1, {}, {}},
        {"files number", WithId(",\"ErrorCode\":1,\"ImageFile\":7"), 1, {}, {}},
        {"files object", WithId(",\"ErrorCode\":1,\"ImageFile\":{\"a\":\"b\"}"), 1, {}, {}},
        {"files true", WithId(",\"ErrorCode\":1,\"ImageFile\":true"), 1, {}, {}},
        {"empty array, empty strings kept",
         WithId(",\"ErrorCode\":1,\"ImageFile\":[],\"ImageData\":[\"\",\"x\",\"\"]"),
         1,
         {},
         {"", "x", ""}},
        {"escapes resolved",
         WithId(",\"ErrorCode\":0,\"ImageData\":[\"q\\\"n\\nu\\u00e9\",\"\\ud83d\\ude00\"]"),
         0,
         {},
         {"q\"n\nu\xc3\xa9", "\xf0\x9f\x98\x80"}},
        {"other case and other keys ignored, order free",
         "{\"imagefile\":[\"x\"],\"Extra\":[1],\"ImageFile\":[\"f\"],\"ErrorCode\":4," + id + "}",
         4,
         {"f"},
         {}},
        {"byte-order mark", "\xef\xbb\xbf" + WithId(",\"ErrorCode\":6"), 6, {}, {}},
        {"white space after the value", WithId(",\"ErrorCode\":2") + " \n\t ", 2, {}, {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SignResult r = DecodeSignResult(U(c.text));
        EXPECT_EQ(r.ErrorCode, c.code);
        EXPECT_TRUE(SameGuid(r.SessionId, ExpectedGuid()));
        EXPECT_EQ(r.ImageFile, Wide(c.files));
        EXPECT_EQ(r.ImageData, Wide(c.data));
    }
}

// A code beyond what 32 bits hold would lose its high bits, and 2^32 would read as success:
// each is the library's failure outcome instead.
TEST_F(SignResultTest, ACodeBeyond32BitsIsTheOutOfRangeFailure) {
    const char* const codes[] = {
        "4294967296",
        "9223372036854775808",
        "-4294967296",
        "-2147483649",
        "18446744073709551615",
        "99999999999999999999",
        "4294967296.0",
        "1e300",
        "-1e300",
        "-9223372036854775808",
    };
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        const SignResult r = DecodeSignResult(U(WithId(std::string(",\"ErrorCode\":") + code)));
        EXPECT_EQ(r.ErrorCode, RC_OUTCOME_OUT_OF_RANGE);
    }
    EXPECT_STRNE(Utf16ToUtf8(VLQX7310_OutcomeText(RC_OUTCOME_OUT_OF_RANGE)).c_str(),
                 Utf16ToUtf8(VLQX7310_OutcomeText(77)).c_str());
}

TEST_F(SignResultTest, IdentifierThatIsNoGuidGivesTheZeroGuid) {
    const VlqxGuid zero{};
    const char* ids[] = {"abc",
                         "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}",
                         "",
                         "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f",
                         "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg",
                         "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9a"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        const SignResult r =
            DecodeSignResult(U(std::string("{\"ErrorCode\":0,\"SessionId\":\"") + id + "\"}"));
        EXPECT_TRUE(SameGuid(r.SessionId, zero));
    }
    const SignResult upper = DecodeSignResult(
        U("{\"ErrorCode\":0,\"SessionId\":\"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9\"}"));
    EXPECT_TRUE(SameGuid(upper.SessionId, ExpectedGuid()));
    // Longer than the fixed widening buffer: the heap buffer takes it.
    const SignResult longId =
        DecodeSignResult(U("{\"ErrorCode\":0,\"SessionId\":\"" + std::string(300, 'a') + "\"}"));
    EXPECT_TRUE(SameGuid(longId.SessionId, zero));
}

using namespace support;  // the error kinds
using Kind = JsonErrorKind;

struct FailCase {
    const char* name;
    VlqxString text;
    Kind kind;
    int id;
    std::string message;
    bool traced;  // the "ErrorCode=" line was written before the failure
};

void ExpectFailure(const FailCase& c, void (*run)(const VlqxString&)) {
    const JsonError thrown = CatchJsonError([&] { run(c.text); });
    EXPECT_EQ(thrown.kind, c.kind) << (thrown.kind == NONE ? "no exception" : thrown.what);
    EXPECT_EQ(thrown.id, c.id);
    if (thrown.kind == TYPE) {
        EXPECT_EQ(thrown.what,
                  "[json.exception.type_error." + std::to_string(c.id) + "] " + c.message);
    } else if (thrown.kind == OUT_OF_RANGE) {
        EXPECT_EQ(thrown.what,
                  "[json.exception.out_of_range." + std::to_string(c.id) + "] " + c.message);
    } else if (thrown.kind == RANGE) {
        EXPECT_EQ(thrown.what, "bad conversion");
    }
}

std::vector<FailCase> FailureCases() {
    VlqxString highThenA = U("{\"ErrorCode\":0,\"SessionId\":\"x\",\"ImageFile\":[\"");
    highThenA += VlqxChar(0xD800);
    highThenA += U("a\"]}");
    VlqxString loneLow = U("{\"ErrorCode\":0,\"SessionId\":\"");
    loneLow += VlqxChar(0xDC00);
    loneLow += U("\"}");
    VlqxString trailingHigh = U("{\"ErrorCode\":0,\"SessionId\":\"x\"}");
    trailingHigh += VlqxChar(0xDBFF);
    return {
        {"empty text", U(""), PARSE, 101, "", false},
        {"blank text", U("  \n "), PARSE, 101, "", false},
        {"syntax error", U("{\"ErrorCode\":}"), PARSE, 101, "", false},
        {"comment", U("/* c */ {\"ErrorCode\":0}"), PARSE, 101, "", false},
        {"text after the value", U("{\"ErrorCode\":0} x"), PARSE, 101, "", false},
        {"number beyond double", U("{\"ErrorCode\":1e400}"), OUT_OF_RANGE, 406,
         "number overflow parsing '1e400'", false},
        {"high surrogate then other", highThenA, RANGE, 0, "", false},
        {"lone low surrogate", loneLow, RANGE, 0, "", false},
        {"trailing high surrogate", trailingHigh, RANGE, 0, "", false},
        {"document null", U("null"), TYPE, 302, "type must be number, but is null", false},
        {"document array", U("[]"), TYPE, 305,
         "cannot use operator[] with a string argument with array", false},
        {"document string", U("\"s\""), TYPE, 305,
         "cannot use operator[] with a string argument with string", false},
        {"code absent", U("{\"SessionId\":\"x\"}"), TYPE, 302, "type must be number, but is null",
         false},
        {"code other case", U("{\"errorcode\":1,\"SessionId\":\"x\"}"), TYPE, 302,
         "type must be number, but is null", false},
        {"code true", U("{\"ErrorCode\":true}"), TYPE, 302, "type must be number, but is boolean",
         false},
        {"code string", U("{\"ErrorCode\":\"0\"}"), TYPE, 302, "type must be number, but is string",
         false},
        {"code array", U("{\"ErrorCode\":[1]}"), TYPE, 302, "type must be number, but is array",
         false},
        {"code object", U("{\"ErrorCode\":{}}"), TYPE, 302, "type must be number, but is object",
         false},
        {"id absent", U("{\"ErrorCode\":1}"), TYPE, 302, "type must be string, but is null", true},
        {"id number", U("{\"ErrorCode\":1,\"SessionId\":5}"), TYPE, 302,
         "type must be string, but is number", true},
        {"file not a string", U("{\"ErrorCode\":1,\"SessionId\":\"x\",\"ImageFile\":[\"a\",1]}"),
         TYPE, 302, "type must be string, but is number", true},
        {"data not a string", U("{\"ErrorCode\":1,\"SessionId\":\"x\",\"ImageData\":[null]}"), TYPE,
         302, "type must be string, but is null", true},
    };
}

TEST_F(SignResultTest, FailuresRaiseTheDecodersExceptionsAndChangeNothing) {
    for (const FailCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        g_bSignPending.store(1);
        g_bWaitReply.store(1);
        support::TraceCapture trace;
        ExpectFailure(c, HandleSignResult);
        const std::string out = trace.Take();
        EXPECT_EQ(out.find("ErrorCode=") != std::string::npos, c.traced) << out;
        EXPECT_EQ(g_delivery.calls, 0);
        EXPECT_EQ(g_bSignPending.load(), 1);
        EXPECT_EQ(g_bWaitReply.load(), 1);
    }
}

// A result ends the signing session but no request's wait: the request in progress waits for
// its own answer, whatever the order in which the companion sends the two.
TEST_F(SignResultTest, DeliveryClearsThePendingMarkBeforeTheCallbackRunsAndEndsNoWait) {
    support::TraceCapture trace;
    HandleSignResult(U(WithId(",\"ErrorCode\":0,\"ImageFile\":[\"a.png\",\"b.png\"]")));
    EXPECT_EQ(trace.Take(), "ErrorCode=0\n");
    ASSERT_EQ(g_delivery.calls, 1);
    EXPECT_EQ(g_delivery.code, 0);
    EXPECT_TRUE(SameGuid(g_delivery.guid, ExpectedGuid()));
    EXPECT_EQ(g_delivery.files, Wide({"a.png", "b.png"}));
    EXPECT_TRUE(g_delivery.data.empty());
    EXPECT_EQ(g_delivery.pendingInside, 0);
    EXPECT_EQ(g_delivery.waitInside, 1);
    EXPECT_EQ(g_bSignPending.load(), 0);
    EXPECT_EQ(g_bWaitReply.load(), 1);

    // A result while nothing is pending is delivered all the same; each result calls once.
    HandleSignResult(U(WithId(",\"ErrorCode\":7")));
    EXPECT_EQ(g_delivery.calls, 2);
    EXPECT_EQ(g_delivery.code, 7);
}

// What the host's own callback throws is the host's: traced as such, not as a result that
// could not be decoded, and the signing session is over all the same.
TEST_F(SignResultTest, AnExceptionFromTheHostsCallbackIsTracedAsTheHosts) {
    struct Case {
        const char* name;
        SignResultCallback callback;
        const char* trace;
    } const cases[] = {
        {"a standard exception",
         [](std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {
             throw std::runtime_error("host says no");
         },
         "ErrorCode=0\nHandleSignResult() the host's handler raised: host says no\n"},
        {"anything else",
         [](std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) { throw 42; },
         "ErrorCode=0\nHandleSignResult() the host's handler raised.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_pfnSignResult.store(c.callback);
        g_bSignPending.store(1);
        const VlqxString text = U(WithId(",\"ErrorCode\":0"));
        PlatCopyData record{CD_SIGN_RESULT, static_cast<std::uint32_t>(text.size() * 2),
                            const_cast<VlqxChar*>(text.data())};
        support::TraceCapture trace;
        WindowProc(nullptr, PLAT_WM_COPYDATA, 0, reinterpret_cast<PlatLParam>(&record));
        EXPECT_EQ(trace.Take(), c.trace);
        EXPECT_EQ(g_bSignPending.load(), 0);
    }
}

// UnInitial removes the handler while a signing may still end: its result is dropped, and said.
TEST_F(SignResultTest, WithoutCallbackTheResultIsDroppedWithATraceLine) {
    g_pfnSignResult.store(nullptr);
    support::TraceCapture trace;
    HandleSignResult(U("not json at all"));
    EXPECT_EQ(trace.Take(), "HandleSignResult() sign result dropped: no handler.\n");
    EXPECT_EQ(g_bSignPending.load(), 0);
    EXPECT_EQ(g_bWaitReply.load(), 1);
    EXPECT_EQ(g_delivery.calls, 0);
}

// Where senders cannot be told (as here), any process may send a result: one that comes while
// no signing is pending is no signing's, and reaches no handler.
TEST_F(SignResultTest, AResultIsTakenOnlyWhileASigningIsPending) {
    const VlqxString text = U(WithId(",\"ErrorCode\":77,\"ImageFile\":[\"forged.png\"]"));
    PlatCopyData record{CD_SIGN_RESULT, static_cast<std::uint32_t>(text.size() * 2),
                        const_cast<VlqxChar*>(text.data())};
    const struct {
        bool pending;
        const char* trace;
        int calls;
    } cases[] = {
        {false, "WindowProc() sign result dropped: no signing pending.\n", 0},
        {true, "ErrorCode=77\n", 1},
        // The result ended that signing: a second one is no signing's either.
        {false, "WindowProc() sign result dropped: no signing pending.\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        g_bSignPending.store(c.pending ? 1 : 0);
        support::TraceCapture trace;
        WindowProc(nullptr, PLAT_WM_COPYDATA, 0, reinterpret_cast<PlatLParam>(&record));
        EXPECT_EQ(trace.Take(), c.trace);
        EXPECT_EQ(g_delivery.calls, c.calls);
        EXPECT_EQ(g_bSignPending.load(), 0);
    }
}

int g_widenCalls = 0;

TEST_F(SignResultTest, WideningFailureCarriesTheErrorAsHresult) {
    g_platText.WidenAnsi = [](const char*, int, VlqxChar*, int, std::uint32_t* error) {
        *error = 1113;  // ERROR_NO_UNICODE_TRANSLATION
        return 0;
    };
    try {
        HandleSignResult(U(WithId(",\"ErrorCode\":0")));
        ADD_FAILURE() << "no exception";
    } catch (const WideningError& e) {
        EXPECT_EQ(e.hr, 0x80070459u);
    }
    EXPECT_EQ(g_delivery.calls, 0);
    EXPECT_EQ(g_bSignPending.load(), 1);
}

TEST_F(SignResultTest, WideningRetriesWithTheSizeAskedFor) {
    g_widenCalls = 0;
    // First try reports a short buffer, the size query answers, the second try converts.
    g_platText.WidenAnsi = [](const char* in, int inBytes, VlqxChar* out, int outChars,
                              std::uint32_t* error) {
        ++g_widenCalls;
        if (g_widenCalls == 1) {
            *error = 122;
            return 0;
        }
        return g_platTextDefault.WidenAnsi(in, inBytes, out, outChars, error);
    };
    const SignResult r = DecodeSignResult(U(WithId(",\"ErrorCode\":0")));
    EXPECT_EQ(g_widenCalls, 3);
    EXPECT_TRUE(SameGuid(r.SessionId, ExpectedGuid()));
}

// The text of a result payload: up to its first NUL, never past its size, at any alignment.
TEST(PayloadTextTest, EndsAtTheFirstNulWithinTheSize) {
    const std::size_t kUnits = 21;
    for (std::size_t offset = 0; offset < 2; ++offset) {
        for (std::size_t nulAt = 0; nulAt <= kUnits; ++nulAt) {
            for (std::uint32_t bytes = 0; bytes <= kUnits * 2 + 1; ++bytes) {
                SCOPED_TRACE("offset " + std::to_string(offset) + ", NUL at " +
                             std::to_string(nulAt) + ", " + std::to_string(bytes) + " bytes");
                // Non-zero units, some with one zero byte, which is no NUL; a NUL at nulAt (none
                // when nulAt == kUnits).
                VlqxString units;
                for (std::size_t i = 0; i < kUnits; ++i) {
                    const unsigned forms[3] = {unsigned(i + 1), unsigned(0x100 * (i + 1)),
                                               unsigned(0x8000 | (i + 1))};
                    units.push_back(VlqxChar(i == nulAt ? 0 : forms[i % 3]));
                }
                std::vector<unsigned char> buffer(offset + bytes + 2, 0xEE);
                std::memcpy(buffer.data() + offset, units.data(),
                            std::min<std::size_t>(bytes, units.size() * sizeof(VlqxChar)));
                const std::size_t whole = std::min<std::size_t>(bytes / 2, kUnits);
                const std::size_t expected = std::min(whole, nulAt);
                EXPECT_EQ(PayloadText(buffer.data() + offset, bytes), units.substr(0, expected));
            }
        }
    }
    EXPECT_EQ(PayloadText(nullptr, 8), VlqxString());
}

std::string Nested(int levels, const char* open, const char* close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
}

// The result object is the first level; a member holds the rest.
TEST_F(SignResultTest, NestingDeeperThan64LevelsFailsAsMalformedText) {
    struct Case {
        const char* name;
        std::string member;
        bool ok;
    };
    const Case cases[] = {
        {"64 levels of arrays", Nested(63, "[", "]"), true},
        {"64 levels of objects",
         Nested(63, "{\"a\":", "}").substr(0, 63 * 5) + "1" + std::string(63, '}'), true},
        {"65 levels of arrays", Nested(64, "[", "]"), false},
        {"65 levels of objects",
         Nested(64, "{\"a\":", "}").substr(0, 64 * 5) + "1" + std::string(64, '}'), false},
        {"66 levels, mixed",
         Nested(32, "[{\"b\":", "}]").substr(0, 32 * 6) + "[]" + Nested(32, "", "}]").substr(0, 64),
         false},
        {"brackets in strings do not count", "\"" + std::string(200, '[') + "\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VlqxString text = U(WithId(",\"ErrorCode\":3,\"Extra\":" + c.member));
        g_delivery = Delivery{};
        g_bSignPending.store(1);
        g_bWaitReply.store(1);
        if (c.ok) {
            HandleSignResult(text);
            EXPECT_EQ(g_delivery.calls, 1);
            EXPECT_EQ(g_delivery.code, 3);
            continue;
        }
        support::TraceCapture trace;
        ExpectFailure({c.name, text, PARSE, 101, "", false}, HandleSignResult);
        EXPECT_EQ(trace.Take(), "");
        EXPECT_EQ(g_delivery.calls, 0);
        EXPECT_EQ(g_bSignPending.load(), 1);
        EXPECT_EQ(g_bWaitReply.load(), 1);
    }
}

// A 64 MB result of "[" would grow a tree of gigabytes: it fails while it is read, as a syntax
// error does, with the same trace line and nothing left pending.
TEST_F(SignResultTest, DeepResultFailsQuicklyThroughTheWindow) {
    g_platWindows.DefaultProc = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) -> PlatResult {
        return 0;
    };
    const std::string prefix =
        "WindowProc() sign result not decoded: [json.exception.parse_error.101] parse error";
    const VlqxString syntaxError = U("{\"ErrorCode\":}");
    const VlqxString deep(32u << 20, VlqxChar('['));
    for (const VlqxString* text : {&syntaxError, &deep}) {
        SCOPED_TRACE(text->size());
        g_bSignPending.store(1);
        PlatCopyData record{CD_SIGN_RESULT, static_cast<std::uint32_t>(text->size() * 2),
                            const_cast<VlqxChar*>(text->data())};
        const auto start = std::chrono::steady_clock::now();
        support::TraceCapture trace;
        WindowProc(nullptr, PLAT_WM_COPYDATA, 0, reinterpret_cast<PlatLParam>(&record));
        const std::string out = trace.Take();
        // A bound that must hold on a loaded machine; the 65-level rows tell the fault itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(g_delivery.calls, 0);
        EXPECT_EQ(g_bSignPending.load(), 0);
    }
}

}  // namespace
