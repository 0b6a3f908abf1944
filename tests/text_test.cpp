// text_test.cpp: the lenient conversions, which name files and processes and carry diagnostics
// whatever their units are, against the strict pair on text both can read.
#include <gtest/gtest.h>

#include <string>

#include "text/utf.h"

namespace {

VlqxString Units(std::initializer_list<VlqxChar> units) { return VlqxString(units); }

TEST(TextTest, LenientUtf16ToUtf8ReplacesEachUnpairedSurrogate) {
    const struct {
        const char* name;
        VlqxString in;
        std::string out;
    } cases[] = {
        {"pair", Units({'a', 0xD83D, 0xDE00}), "a\xF0\x9F\x98\x80"},
        {"high at the end", Units({'a', 0xD800}), "a\xEF\xBF\xBD"},
        {"lone low", Units({0xDC00, 'b'}), "\xEF\xBF\xBD" "b"},
        {"high before a letter", Units({0xD83D, 'x'}), "\xEF\xBF\xBD" "x"},
        {"two highs, then a low", Units({0xD83D, 0xD83D, 0xDE00}),
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"two and three bytes", Units({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC"},
        {"empty", VlqxString(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16ToUtf8Lenient(c.in.c_str()), c.out);
    }
    EXPECT_EQ(Utf16ToUtf8Lenient(nullptr), "");
}

TEST(TextTest, LenientUtf8ToUtf16ReplacesWhatIsNoUtf8) {
    constexpr VlqxChar R = 0xFFFD;
    const struct {
        const char* name;
        std::string in;
        VlqxString out;
    } cases[] = {
        {"four bytes", "a\xF0\x9F\x98\x80", Units({'a', 0xD83D, 0xDE00})},
        {"lone continuation", "\x80z", Units({R, 'z'})},
        {"overlong", "\xC0\xAF", Units({R, R})},
        {"cut off by the end", "a\xE2\x82", Units({'a', R, R})},
        {"lead without its continuation", "\xE2(\xA1", Units({R, '(', R})},
        {"surrogate encoded in UTF-8", "\xED\xA0\x80q", Units({R, 'q'})},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", Units({R, R, R, R})},
        {"empty", "", VlqxString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16Lenient(c.in), c.out);
    }
}

// Where nothing needs replacing, both pairs give the same text, in both directions.
TEST(TextTest, LenientAndStrictAgreeOnWellFormedText) {
    const std::string text = "plain, \xC3\xA9t\xC3\xA9, \xE2\x82\xAC 5, \xF0\x9F\x98\x80 and a"
                             " longer run of ASCII past one word";
    const VlqxString wide = Utf8ToUtf16(text);
    EXPECT_EQ(Utf8ToUtf16Lenient(text), wide);
    EXPECT_EQ(Utf16ToUtf8Lenient(wide.c_str()), Utf16ToUtf8(wide));
    EXPECT_EQ(Utf16ToUtf8Lenient(wide.c_str()), text);
}

}  // namespace
