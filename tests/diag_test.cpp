// The JSON test entry: its trace lines, message boxes, debugger output, and the decoder's
// errors it ends with as a code and a trace line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json_errors.h"
#include "support/test_support.h"
#include "support/trace_capture.h"
#include "vlqx7310.h"

namespace {

// Holds each text handed to the message-box hook, in call order. It is global because the hooks
// set in SetUp are lambdas without captures, and so it outlives a single test and has to be
// emptied before use.
std::vector<VlqxString> g_boxes;
// The same record for the debugger-output hook. Keeping the two apart lets a test show that the
// whole input text goes to a box but not to the debugger.
std::vector<VlqxString> g_debugOut;

using namespace support;  // the error kinds
using Kind = JsonErrorKind;

// What one call left behind, whether it returned or threw. A throw skips the assignment to result,
// which then stays 0, so a 1 there also proves that the call returned.
struct Outcome {
    std::int32_t result = 0;
    Kind kind = NONE;
    int id = 0;
    std::string what;
    std::string out;
};

// The kind of the decoder's error, from its text.
Kind KindOf(const std::string& what, int* id) {
    const struct {
        const char* prefix;
        Kind kind;
    } kinds[] = {{"[json.exception.parse_error.", PARSE},
                 {"[json.exception.type_error.", TYPE},
                 {"[json.exception.out_of_range.", OUT_OF_RANGE}};
    for (const auto& k : kinds) {
        const std::string prefix = k.prefix;
        if (what.rfind(prefix, 0) == 0) {
            *id = std::atoi(what.c_str() + prefix.size());
            return k.kind;
        }
    }
    return what == "bad conversion" ? RANGE : OTHER;
}

// TestJson's own lines in out; the error its last line names ("TestJson ended by WHAT") in
// kind, id and what.
Outcome RunTestJson(const VlqxChar* text) {
    Outcome r;
    support::TraceCapture trace;
    r.result = TestJson(text);
    r.out = trace.Take();
    const std::string mark = "TestJson ended by ";
    const std::size_t at = r.out.rfind(mark);
    if (at != std::string::npos && !r.out.empty() && r.out.back() == '\n') {
        r.what = r.out.substr(at + mark.size(), r.out.size() - at - mark.size() - 1);
        r.out.erase(at);
        r.kind = KindOf(r.what, &r.id);
    }
    return r;
}

// Swaps the two platform hooks for recorders. The restore member is constructed before SetUp runs
// and destroyed after the test body, so its lifetime spans the whole time the hooks are replaced.
class DiagTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_boxes.clear();
        g_debugOut.clear();
        g_platText.ShowMessageBox = [](const VlqxChar* text) { g_boxes.emplace_back(text); };
        g_platText.DebugOutput = [](const VlqxChar* text) { g_debugOut.emplace_back(text); };
    }
    PlatformRestore restore;
};

// One accepted text and everything it must cause. The files list is used twice: appended to the
// text itself it gives the expected boxes, and alone it gives the expected debugger output.
struct AcceptCase {
    const char* name;
    VlqxString text;
    std::string out;
    std::vector<VlqxString> files;  // boxes after the first, and the debugger output
};

std::vector<AcceptCase> AcceptCases() {
    const std::string head = "TestJson()...\nstrSessionId=abc\n\n";
    const std::string done = "TestJson()... done.\n";
    VlqxString bom = VLQX_TEXT("{\"SessionId\":\"abc\"}");
    // The mark goes in as a single unit ahead of the brace. The expected first box is the row's
    // text unchanged, so the mark is skipped for decoding but still shown.
    bom.insert(bom.begin(), VlqxChar(0xFEFF));
    // Some rows pin less obvious rules. "empty names kept" puts ImageFile ahead of SessionId, yet
    // the identifier is still traced first. In "integer beyond 64 bits" the number, about 1e20, is
    // over the 64-bit limit of about 1.8e19 but fits a double, so it parses; 1e400 among the
    // failing rows does not.
    return {
        {"each file in order",
         VLQX_TEXT("{\"SessionId\":\"abc\",\"ImageFile\":[\"a.png\",\"b.png\"]}"),
         head + "Getting ImageFile...\nImageFile size=2\nImageFile 0=a.png\nImageFile 1=b.png\n" +
             done,
         {VLQX_TEXT("a.png"), VLQX_TEXT("b.png")}},
        // Traced as UTF-8, shown as characters; raw characters and JSON escapes decode alike.
        {"non-ASCII",
         VLQX_TEXT("{\"SessionId\":\"\u00e9\u20ac\U0001F600\","
                   "\"ImageFile\":[\"\u00dcn\u00ef.png\",\"\\u4e2d\\ud83d\\ude00\"]}"),
         "TestJson()...\n"
         "strSessionId=\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n"
         "\n"
         "Getting ImageFile...\n"
         "ImageFile size=2\n"
         "ImageFile 0=\xc3\x9cn\xc3\xaf.png\n"
         "ImageFile 1=\xe4\xb8\xad\xf0\x9f\x98\x80\n" +
             done,
         {VLQX_TEXT("\u00dcn\u00ef.png"), VLQX_TEXT("\u4e2d\U0001F600")}},
        {"no ImageFile", U("{\"SessionId\":\"abc\"}"), head + done, {}},
        {"empty ImageFile",
         U("{\"SessionId\":\"abc\",\"ImageFile\":[]}"),
         head + "Getting ImageFile...\nImageFile size=0\n" + done,
         {}},
        {"empty names kept",
         U("{\"ImageFile\":[\"\",\"c\"],\"SessionId\":\"abc\"}"),
         head + "Getting ImageFile...\nImageFile size=2\nImageFile 0=\nImageFile 1=c\n" + done,
         {VLQX_TEXT(""), VLQX_TEXT("c")}},
        {"other members of any type",
         U("{\"ErrorCode\":\"x\",\"ImageData\":5,\"SessionId\":\"abc\",\"Extra\":[null]}"),
         head + done,
         {}},
        {"integer beyond 64 bits",
         U("{\"ErrorCode\":99999999999999999999,\"SessionId\":\"abc\"}"),
         head + done,
         {}},
        {"other letter case does not count",
         U("{\"SessionId\":\"abc\",\"imagefile\":null,\"IMAGEFILE\":[\"x\"]}"),
         head + done,
         {}},
        {"byte-order mark", bom, head + done, {}},
        {"white space around the value", U(" \r\n\t{\"SessionId\":\"abc\"} \n"), head + done, {}},
        {"empty identifier",
         U("{\"SessionId\":\"\"}"),
         "TestJson()...\nstrSessionId=\n\n" + done,
         {}},
    };
}

TEST_F(DiagTest, AcceptedTextsTraceAndShowWhatTheyHold) {
    for (const AcceptCase& c : AcceptCases()) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, not per row, so without this a row would also see
        // the boxes of the rows before it.
        g_boxes.clear();
        g_debugOut.clear();
        const Outcome r = RunTestJson(c.text.c_str());
        EXPECT_EQ(r.kind, NONE) << r.what;
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.out, c.out);
        std::vector<VlqxString> boxes = {c.text};
        boxes.insert(boxes.end(), c.files.begin(), c.files.end());
        EXPECT_EQ(g_boxes, boxes);
        EXPECT_EQ(g_debugOut, c.files);
    }
}

// One text that must throw. Its out is the trace up to the throw, so it never contains the "done."
// line, and id is 0 where the exception is not one of the JSON library's.
struct FailCase {
    const char* name;
    VlqxString text;
    Kind kind;
    int id;
    std::string what;  // PARSE: only the id and the prefix; the rest is the library's wording
    std::string out;
};

std::vector<FailCase> FailCases() {
    const std::string first = "TestJson()...\n";
    // Expected when the failure comes at ImageFile. No "size=" line follows, even for ["a",7]
    // whose first element is valid: the whole array is converted before any of it is traced or
    // shown.
    const std::string files = first + "strSessionId=abc\n\nGetting ImageFile...\n";
    // The library throws 302 when a value is converted to the wrong type and 305 when a string key
    // is applied to something that cannot be an object. A null document gives 302, because
    // indexing a null by key turns it into an object whose new member is null; an absent
    // identifier fails the same way.
    const std::string type302 = "[json.exception.type_error.302] ";
    const std::string type305 =
        "[json.exception.type_error.305] cannot use operator[] with a string argument with ";
    VlqxString highThenA = VLQX_TEXT("{\"SessionId\":\"a");
    highThenA += VlqxChar(0xD800);
    highThenA += VLQX_TEXT("a\"}");
    VlqxString highThenHigh = VLQX_TEXT("{\"SessionId\":\"");
    // DBFF is the last high surrogate and D800 the first, so the second unit is a surrogate too
    // but still cannot complete the pair.
    highThenHigh += VlqxChar(0xDBFF);
    highThenHigh += VlqxChar(0xD800);
    highThenHigh += VLQX_TEXT("\"}");
    return {
        {"ImageFile null", U("{\"SessionId\":\"abc\",\"ImageFile\":null}"), TYPE, 302,
         type302 + "type must be array, but is null", files},
        {"ImageFile string", U("{\"SessionId\":\"abc\",\"ImageFile\":\"a.png\"}"), TYPE, 302,
         type302 + "type must be array, but is string", files},
        {"ImageFile object", U("{\"SessionId\":\"abc\",\"ImageFile\":{\"0\":\"a\"}}"), TYPE, 302,
         type302 + "type must be array, but is object", files},
        {"file not a string", U("{\"SessionId\":\"abc\",\"ImageFile\":[\"a\",7]}"), TYPE, 302,
         type302 + "type must be string, but is number", files},
        {"document null", U("null"), TYPE, 302, type302 + "type must be string, but is null",
         first},
        {"document array", U("[]"), TYPE, 305, type305 + "array", first},
        {"document string", U("\"abc\""), TYPE, 305, type305 + "string", first},
        {"document number", U("5"), TYPE, 305, type305 + "number", first},
        {"identifier absent", U("{\"ImageFile\":[\"a\"]}"), TYPE, 302,
         type302 + "type must be string, but is null", first},
        {"identifier in other letter case", U("{\"sessionid\":\"abc\",\"SESSIONID\":\"abc\"}"),
         TYPE, 302, type302 + "type must be string, but is null", first},
        {"identifier null", U("{\"SessionId\":null}"), TYPE, 302,
         type302 + "type must be string, but is null", first},
        {"identifier number", U("{\"SessionId\":12}"), TYPE, 302,
         type302 + "type must be string, but is number", first},
        {"identifier array", U("{\"SessionId\":[\"abc\"]}"), TYPE, 302,
         type302 + "type must be string, but is array", first},
        {"number beyond double",
         U("{\"SessionId\":\"abc\",\"ImageFile\":[\"a\"],\"ErrorCode\":1e400}"), OUT_OF_RANGE, 406,
         "[json.exception.out_of_range.406] number overflow parsing '1e400'", first},
        {"empty text", U(""), PARSE, 101, "", first},
        {"blank text", U(" \n\t "), PARSE, 101, "", first},
        {"syntax error", U("{\"SessionId\":}"), PARSE, 101, "", first},
        {"comment", U("/* c */{\"SessionId\":\"abc\"}"), PARSE, 101, "", first},
        {"text after the value", U("{\"SessionId\":\"abc\"} x"), PARSE, 101, "", first},
        {"two values", U("{\"SessionId\":\"abc\"}{}"), PARSE, 101, "", first},
        {"high surrogate then a letter", highThenA, RANGE, 0, "bad conversion", first},
        {"high surrogate then a high one", highThenHigh, RANGE, 0, "bad conversion", first},
    };
}

TEST_F(DiagTest, FailuresEndWithTheDecodersErrorAfterWhatWasShown) {
    for (const FailCase& c : FailCases()) {
        SCOPED_TRACE(c.name);
        g_boxes.clear();
        g_debugOut.clear();
        const Outcome r = RunTestJson(c.text.c_str());
        EXPECT_EQ(r.result, RC_BAD_ARGUMENT);
        EXPECT_EQ(r.kind, c.kind) << r.what;
        EXPECT_EQ(r.id, c.id);
        if (c.kind == PARSE) {
            EXPECT_EQ(r.what.rfind("[json.exception.parse_error.101] parse error", 0), 0u)
                << r.what;
        } else {
            EXPECT_EQ(r.what, c.what);
        }
        EXPECT_EQ(r.out, c.out);
        // Only the whole text was shown; no file name reached a box or the debugger.
        EXPECT_EQ(g_boxes, std::vector<VlqxString>{c.text});
        EXPECT_TRUE(g_debugOut.empty());
    }
}

TEST_F(DiagTest, NullArgumentIsReadAsAnEmptyText) {
    const Outcome r = RunTestJson(nullptr);
    EXPECT_EQ(r.result, RC_BAD_ARGUMENT);
    EXPECT_EQ(r.kind, PARSE) << r.what;
    EXPECT_EQ(r.id, 101);
    EXPECT_EQ(r.out, "TestJson()...\n");
    EXPECT_EQ(g_boxes, std::vector<VlqxString>{VlqxString()});
    EXPECT_TRUE(g_debugOut.empty());
}

TEST_F(DiagTest, NestingDeeperThan64LevelsFailsAsMalformedText) {
    const std::string inner63 = std::string(63, '[') + std::string(63, ']');
    const VlqxString ok = U("{\"SessionId\":\"abc\",\"X\":" + inner63 + "}");
    const Outcome accepted = RunTestJson(ok.c_str());
    EXPECT_EQ(accepted.kind, NONE) << accepted.what;
    EXPECT_EQ(accepted.result, 1);

    // 65 levels, and a 50 MB text of "[" that would grow a tree of gigabytes: both fail while
    // they are read, before any member is taken.
    const VlqxString deep65 = U("{\"SessionId\":\"abc\",\"X\":[" + inner63 + "]}");
    const VlqxString huge(25u << 20, VlqxChar('['));
    for (const VlqxString* text : {&deep65, &huge}) {
        SCOPED_TRACE(text->size());
        g_boxes.clear();
        const auto start = std::chrono::steady_clock::now();
        const Outcome r = RunTestJson(text->c_str());
        // A bound that must hold on a loaded machine; the 65-level rows tell the fault itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        EXPECT_EQ(r.result, RC_BAD_ARGUMENT);
        EXPECT_EQ(r.kind, PARSE) << r.what;
        EXPECT_EQ(r.id, 101);
        EXPECT_EQ(r.what.rfind("[json.exception.parse_error.101] parse error", 0), 0u) << r.what;
        EXPECT_EQ(r.out, "TestJson()...\n");
        EXPECT_EQ(g_boxes.size(), 1u);
        EXPECT_TRUE(g_debugOut.empty());
    }
}

}  // namespace
