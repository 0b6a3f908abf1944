// long_result_test.cpp: results with long texts, which the decoder copies from the received text
// instead of reading them through the JSON parser. Each must give what the parser's reading of
// the same text gives: the same lists, the same failures with the same messages.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "result/sign_result.h"
#include "session/session_record.h"
#include "session/session_state.h"
#include "support/json_errors.h"
#include "support/test_support.h"
#include "text/utf.h"
#include "wire/protocol.h"

namespace {

using namespace support;  // the error kinds

const std::string kId = "\"SessionId\":\"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\"";

// Well beyond any text a parser could be asked to hold cheaply; distinct per seed.
std::string Long(char seed, std::size_t n = 5000) {
    std::string s;
    s.reserve(n);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < n; ++i) s += alphabet[(i * 7 + seed) % alphabet.size()];
    return s;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::vector<VlqxString> Wide(const std::vector<std::string>& list) {
    std::vector<VlqxString> out;
    for (const std::string& s : list) out.push_back(U(s));
    return out;
}

bool IsZero(const VlqxGuid& g) {
    const VlqxGuid zero{};
    return std::memcmp(&g, &zero, sizeof g) == 0;
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::vector<std::string> files, data;
    bool zeroId;
};

TEST(LongResultTest, LongTextsDecodeAsTheParserReadsThem) {
    const std::string a = Long('a'), b = Long('b'), c = Long('c');
    // Every escape the parser knows, a NUL among them, and a pair written as two escapes.
    const std::string escapedIn = a + "\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00E9\\u0000\\ud83d\\uDE00" + b;
    const std::string escapedOut =
        a + "\"\\/\b\f\n\r\t\xc3\xa9" + std::string(1, '\0') + "\xf0\x9f\x98\x80" + b;
    std::string wide;  // two, three and four UTF-8 bytes, each one or two units
    for (int i = 0; i < 1000; ++i) wide += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const DecodeCase cases[] = {
        {"one long data text",
         "{\"ErrorCode\":0," + kId + ",\"ImageData\":[" + Quoted(a) + "]}",
         {},
         {a},
         false},
        {"long and short texts in both lists",
         "{\"ErrorCode\":0," + kId + ",\"ImageFile\":[" + Quoted(a) + ",\"f.png\"," + Quoted(b) +
             "],\"ImageData\":[\"\"," + Quoted(c) + "]}",
         {a, "f.png", b},
         {"", c},
         false},
        {"escapes resolved",
         "{\"ErrorCode\":0," + kId + ",\"ImageData\":[" + Quoted(escapedIn) + "]}",
         {},
         {escapedOut},
         false},
        {"characters beyond ASCII",
         "{\"ErrorCode\":0," + kId + ",\"ImageData\":[" + Quoted(wide) + "]}",
         {},
         {wide},
         false},
        {"characters beyond ASCII and escapes",
         "{\"ErrorCode\":0," + kId + ",\"ImageData\":[" + Quoted(wide + "\\n" + wide) + "]}",
         {},
         {wide + "\n" + wide},
         false},
        // Quotes inside a string do not end it.
        {"escaped quotes before a long text",
         "{\"ErrorCode\":0," + kId + ",\"ImageFile\":[\"a\\\"b\\\"c\"],\"ImageData\":[" +
             Quoted(a) + "]}",
         {"a\"b\"c"},
         {a},
         false},
        // Long texts where the decoder reads no list: the text is read whole, with the same result.
        {"a long key",
         "{" + Quoted(a) + ":1,\"ErrorCode\":0," + kId + ",\"ImageData\":[" + Quoted(b) + "]}",
         {},
         {b},
         false},
        {"a long identifier",
         "{\"ErrorCode\":0,\"SessionId\":" + Quoted(a) + ",\"ImageData\":[" + Quoted(b) + "]}",
         {},
         {b},
         true},
        {"a list that is a long text",
         "{\"ErrorCode\":0," + kId + ",\"ImageData\":" + Quoted(a) + "}",
         {},
         {},
         false},
        {"long texts in members not read",
         "{\"Extra\":[[" + Quoted(a) + "],{\"k\":" + Quoted(b) + "}],\"ErrorCode\":0," + kId +
             ",\"ImageData\":[" + Quoted(c) + "]}",
         {},
         {c},
         false},
        {"of two lists of one name the last",
         "{\"ErrorCode\":0," + kId + ",\"ImageData\":[" + Quoted(a) + "],\"ImageData\":[" +
             Quoted(b) + "]}",
         {},
         {b},
         false},
        {"byte-order mark before",
         "\xef\xbb\xbf{\"ErrorCode\":0," + kId + ",\"ImageFile\":[" + Quoted(a) + "]}",
         {a},
         {},
         false},
    };
    for (const DecodeCase& t : cases) {
        SCOPED_TRACE(t.name);
        const SignResult r = DecodeSignResult(U(t.text));
        EXPECT_EQ(r.ImageFile, Wide(t.files));
        EXPECT_EQ(r.ImageData, Wide(t.data));
        EXPECT_EQ(IsZero(r.SessionId), t.zeroId);
    }
}

struct FailCase {
    const char* name;
    VlqxString text;
    JsonErrorKind kind;
    std::string typeMessage;  // for a type error; the others are the parser's own
};

TEST(LongResultTest, MalformedLongTextsFailAsTheParserFailsOnThem) {
    const std::string a = Long('a'), b = Long('b');
    const std::string head = "{\"ErrorCode\":0," + kId + ",\"ImageData\":[";
    std::string deep = Quoted(a);
    for (int i = 0; i < 70; ++i) deep = "[" + deep + "]";
    VlqxString loneSurrogate = U(head + "\"" + a);
    loneSurrogate += VlqxChar(0xD800);
    loneSurrogate += U(b + "\"]}");
    const FailCase cases[] = {
        {"unknown escape", U(head + Quoted(a + "\\x" + b) + "]}"), PARSE, ""},
        {"control character", U(head + Quoted(a + "\x01" + b) + "]}"), PARSE, ""},
        {"escaped lone low surrogate", U(head + Quoted(a + "\\udc00" + b) + "]}"), PARSE, ""},
        {"escaped high surrogate alone", U(head + Quoted(a + "\\ud800x" + b) + "]}"), PARSE, ""},
        {"short escape at the end", U(head + Quoted(a + "\\u12") + "]}"), PARSE, ""},
        {"not closed", U(head + "\"" + a), PARSE, ""},
        {"ends after a long text", U(head + Quoted(a) + "]"), PARSE, ""},
        {"a long text where a comma belongs", U("{\"ErrorCode\":0 " + Quoted(a) + "}"), PARSE, ""},
        {"a long text too deep", U(head + deep + "]}"), PARSE, ""},
        {"raw lone surrogate", loneSurrogate, RANGE, ""},
        {"a long code", U("{\"ErrorCode\":" + Quoted(a) + "," + kId + "}"), TYPE,
         "[json.exception.type_error.302] type must be number, but is string"},
        {"a long text as the document", U(Quoted(a)), TYPE,
         "[json.exception.type_error.305] cannot use operator[] with a string argument with "
         "string"},
        {"a list element that is a list of a long text", U(head + "[" + Quoted(a) + "]]}"), TYPE,
         "[json.exception.type_error.302] type must be string, but is array"},
    };
    for (const FailCase& t : cases) {
        SCOPED_TRACE(t.name);
        const JsonError got = CatchJsonError([&] { DecodeSignResult(t.text); });
        ASSERT_EQ(got.kind, t.kind) << got.what;
        if (t.kind == TYPE) {
            EXPECT_EQ(got.what, t.typeMessage);
            continue;
        }
        // The parser's failure on the whole text, message and position included.
        const JsonError plain = CatchJsonError([&] { (void)ParseResultText(Utf16ToUtf8(t.text)); });
        ASSERT_NE(plain.kind, NONE);
        EXPECT_EQ(got.kind, plain.kind);
        EXPECT_EQ(got.id, plain.id);
        EXPECT_EQ(got.what, plain.what);
    }
}

// What reading the whole text through the parser gives for the data list: its texts, or the
// failure, as a JSON error.
struct Reading {
    std::vector<VlqxString> data;
    JsonError error;
};

Reading PlainReading(const VlqxString& text) {
    Reading r;
    r.error = CatchJsonError([&] {
        nlohmann::json doc = ParseResultText(Utf16ToUtf8(text));
        const auto list = doc.find("ImageData");
        if (list == doc.end() || !list->is_array()) return;
        for (const nlohmann::json& item : *list)
            r.data.push_back(Utf8ToUtf16(item.get<std::string>()));
    });
    if (r.error.kind != NONE) r.data.clear();
    return r;
}

// Long texts with escapes, quotes, control characters, surrogates and brackets dropped in at
// random, sound or not: the decoder agrees with the plain reading on every one.
TEST(LongResultTest, MixedLongTextsAgreeWithThePlainReading) {
    const char* const utf8Pieces[] = {"\\n",
                                      "\\b\\f\\r\\t",
                                      "\\u00e9",
                                      "\\uD83D\\uDE00",
                                      "\\ud800",
                                      "\\udc00",
                                      "\\ud800\\u0041",
                                      "\\x",
                                      "\\u12g4",
                                      "\\u0000",
                                      "\\/",
                                      "\\\\",
                                      "\\\"",
                                      "\"",
                                      "\\",
                                      "\x01",
                                      "\x1f",
                                      "\x7f",
                                      "\",\"",
                                      "]",
                                      "[",
                                      ",",
                                      "{",
                                      "}",
                                      " ",
                                      "\xc3\xa9",
                                      "\xf0\x9f\x98\x80",
                                      "\",1,\"",
                                      "\",[\""};
    std::vector<VlqxString> pieces = {VlqxString(1, VlqxChar(0xD800)),
                                      VlqxString(1, VlqxChar(0xDC00))};
    for (const char* piece : utf8Pieces) pieces.push_back(U(piece));
    std::mt19937 random(7310);
    int delivered = 0;
    for (int round = 0; round < 1500; ++round) {
        const VlqxString head = U("{\"ErrorCode\":0," + kId + ",\"ImageData\":[");
        VlqxString list;
        const int texts = 1 + static_cast<int>(random() % 3);
        for (int t = 0; t < texts; ++t) {
            const std::size_t n = random() % 2 == 0 ? 1100 + random() % 2000 : random() % 40;
            list +=
                (t == 0 ? U("\"") : U(",\"")) + U(Long(static_cast<char>(random()), n)) + U("\"");
        }
        const int changes = static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c)
            list.insert(random() % (list.size() + 1), pieces[random() % pieces.size()]);
        const VlqxString text = head + list + U("]}");
        SCOPED_TRACE("round " + std::to_string(round));
        const Reading plain = PlainReading(text);
        SignResult got;
        const JsonError error = CatchJsonError([&] { got = DecodeSignResult(text); });
        ASSERT_EQ(error.kind, plain.error.kind) << error.what << "\n" << plain.error.what;
        ASSERT_EQ(error.what, plain.error.what);
        ASSERT_EQ(got.ImageData, plain.data);
        if (error.kind == NONE) ++delivered;
    }
    // Both outcomes came up often enough to mean something.
    EXPECT_GT(delivered, 300);
    EXPECT_LT(delivered, 1200);
}

// What the callback received.
std::vector<VlqxString> g_data;
int g_calls = 0;

void Record(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString> data) {
    ++g_calls;
    g_data = std::move(data);
}

struct Outcome {
    int calls;
    std::vector<VlqxString> data;
    JsonError error;
};

template <typename Deliver>
Outcome Delivered(Deliver&& deliver) {
    ResetSessionState();
    g_pfnSignResult.store(Record);
    g_calls = 0;
    g_data.clear();
    Outcome o;
    o.error = CatchJsonError(deliver);
    o.calls = g_calls;
    o.data = g_data;
    ResetSessionState();
    return o;
}

// A payload is read in place as PayloadText would copy it: up to its first NUL within its size,
// an odd last byte left out, from any address.
TEST(LongResultTest, PayloadReadInPlaceGivesWhatItsCopyGives) {
    const VlqxString text =
        U("{\"ErrorCode\":0," + kId + ",\"ImageData\":[" + Quoted(Long('p')) + "]}");
    const std::size_t bytes = text.size() * sizeof(VlqxChar);
    struct Row {
        const char* name;
        std::size_t offset;    // of the payload within the buffer
        std::size_t size;      // the payload's size in bytes
        std::size_t nulAfter;  // units of text before a NUL; the whole text when larger
        bool delivers;
    };
    const Row rows[] = {
        {"the text, no NUL", 0, bytes, SIZE_MAX, true},
        {"the text and its NUL", 0, bytes + 2, SIZE_MAX, true},
        {"text, NUL, more", 0, bytes + 2 + 6, text.size(), true},
        {"an odd size", 0, bytes + 1, SIZE_MAX, true},
        {"cut inside the text", 0, bytes / 2, SIZE_MAX, false},
        {"at an odd address", 1, bytes + 2, SIZE_MAX, true},
        {"at an odd address, odd size", 1, bytes + 3, SIZE_MAX, true},
        {"a NUL first", 0, bytes, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<unsigned char> buffer(r.offset + bytes + 16, 0);
        VlqxString content = text;
        if (r.nulAfter < content.size()) content[r.nulAfter] = 0;
        std::memcpy(buffer.data() + r.offset, content.data(), bytes);
        if (r.nulAfter == text.size())
            std::memcpy(buffer.data() + r.offset + bytes + 2, "x\0y\0z", 6);
        const void* payload = buffer.data() + r.offset;
        const auto size = static_cast<std::uint32_t>(r.size);
        const Outcome inPlace = Delivered([&] { HandleSignResultPayload(payload, size); });
        const Outcome copied = Delivered([&] { HandleSignResult(PayloadText(payload, size)); });
        EXPECT_EQ(inPlace.calls, r.delivers ? 1 : 0) << inPlace.error.what;
        EXPECT_EQ(inPlace.calls, copied.calls);
        EXPECT_EQ(inPlace.data, copied.data);
        EXPECT_EQ(inPlace.error.kind, copied.error.kind);
        EXPECT_EQ(inPlace.error.what, copied.error.what);
    }
    const Outcome whole =
        Delivered([&] { HandleSignResultPayload(text.data(), static_cast<std::uint32_t>(bytes)); });
    EXPECT_EQ(whole.data, std::vector<VlqxString>{U(Long('p'))});
    const Outcome none = Delivered([] { HandleSignResultPayload(nullptr, 40); });
    EXPECT_EQ(none.calls, 0);
    EXPECT_EQ(none.error.kind, PARSE);
}

}  // namespace
