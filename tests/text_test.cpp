// text_test.cpp: the UTF-8/UTF-16 conversions. The strict pair gives for every input what the
// standard converter gave, at every offset of the word-at-a-time path; the lenient pair, which
// names files and processes and carries diagnostics whatever their units are, agrees with the
// strict one on text both can read.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "text/utf.h"

namespace {

// What the standard converter (wstring_convert over codecvt_utf8_utf16) gave for each input,
// found by running it; the conversion loops must give the same.
struct Utf8Case {
    const char* name;
    std::string in;
    bool ok;
    std::vector<unsigned> out;
    bool cutAtEnd;  // the outcome depends on the text ending here
};

std::vector<Utf8Case> Utf8Cases() {
    return {
        {"empty", "", true, {}, false},
        {"NUL inside", std::string("a\0b", 3), true, {0x61, 0, 0x62}, false},
        {"two bytes", "\xC3\xA9", true, {0xE9}, false},
        {"three bytes, lowest", "\xE0\xA0\x80", true, {0x800}, false},
        {"four bytes, lowest", "\xF0\x90\x80\x80", true, {0xD800, 0xDC00}, false},
        {"four bytes, U+10FFFF", "\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}, false},
        {"below the surrogates", "\xED\x9F\xBF", true, {0xD7FF}, false},
        {"surrogate D800 encoded", "\xED\xA0\x80", true, {0xD800}, false},
        {"surrogate DFFF encoded", "\xED\xBF\xBF", true, {0xDFFF}, false},
        {"surrogate pair encoded", "\xED\xA0\xBD\xED\xB8\x80", true, {0xD83D, 0xDE00}, false},
        {"noncharacter FFFE", "\xEF\xBF\xBE", true, {0xFFFE}, false},
        {"noncharacter FFFF", "\xEF\xBF\xBF", true, {0xFFFF}, false},
        {"noncharacter FDD0", "\xEF\xB7\x90", true, {0xFDD0}, false},
        {"noncharacter 1FFFE", "\xF0\x9F\xBF\xBE", true, {0xD83F, 0xDFFE}, false},
        {"byte-order mark kept", "\xEF\xBB\xBF", true, {0xFEFF}, false},
        {"overlong C0 80", "\xC0\x80", false, {}, false},
        {"overlong C1 BF", "\xC1\xBF", false, {}, false},
        {"overlong E0 80 80", "\xE0\x80\x80", false, {}, false},
        {"overlong E0 9F BF", "\xE0\x9F\xBF", false, {}, false},
        {"overlong F0 80 80 80", "\xF0\x80\x80\x80", false, {}, false},
        {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", false, {}, false},
        {"beyond U+10FFFF, F4 90", "\xF4\x90\x80\x80", false, {}, false},
        {"beyond U+10FFFF, F5", "\xF5\x80\x80\x80", false, {}, false},
        {"five-byte form", "\xF8\x88\x80\x80\x80", false, {}, false},
        {"byte FE", "\xFE", false, {}, false},
        {"byte FF", "\xFF", false, {}, false},
        {"lone continuation", "\x80", false, {}, false},
        {"continuation after a letter", "a\xBF", false, {}, false},
        {"two-byte lead then a letter", "\xC3\x41", false, {}, false},
        {"three-byte lead, one more, a letter", "\xE2\x82\x41", false, {}, false},
        {"four-byte lead, two more, a letter", "\xF0\x9F\x98\x41", false, {}, false},
        {"lead then a lead", "\xC3\xC3\xA9", false, {}, false},
        {"cut lead then more text",
         "\xC3"
         "a\xC3\xA9",
         false,
         {},
         false},
        {"F5 alone at the end", "\xF5", false, {}, true},
        // A sequence the end of the text cuts off ends the result without an error, whatever
        // bytes are there.
        {"cut two-byte", "a\xC3", true, {0x61}, true},
        {"cut three-byte", "a\xE2\x82", true, {0x61}, true},
        {"cut three-byte after its lead", "a\xE2", true, {0x61}, true},
        {"cut four-byte", "a\xF0\x9F\x98", true, {0x61}, true},
        {"cut four-byte after its lead", "a\xF0", true, {0x61}, true},
        {"cut four-byte holding a letter", "\xF0\x9F\x41", true, {}, true},
        {"cut overlong three-byte", "\xE0\x80", true, {}, true},
        {"cut encoded surrogate", "\xED\xA0", true, {}, true},
        {"cut overlong four-byte", "\xF0\x80", true, {}, true},
        {"cut four-byte beyond U+10FFFF", "\xF4\x90\x80", true, {}, true},
        {"whole sequence then a cut one", "\xE2\x82\xAC\xE2", true, {0x20AC}, true},
    };
}

VlqxString Units(const std::vector<unsigned>& units) {
    VlqxString out;
    for (unsigned u : units) out.push_back(static_cast<VlqxChar>(u));
    return out;
}

// Each input also stands between runs of ASCII of every length up to two words, so that it meets
// the word-at-a-time path at every offset.
TEST(TextConvertTest, Utf8InputsConvertAsTheStandardConverterDid) {
    for (const Utf8Case& c : Utf8Cases()) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after = 0; after <= (c.cutAtEnd ? 0u : 17u); ++after) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(before) + " before, " +
                             std::to_string(after) + " after");
                const std::string in = std::string(before, 'x') + c.in + std::string(after, 'y');
                if (!c.ok) {
                    try {
                        Utf8ToUtf16(in);
                        ADD_FAILURE() << "no exception";
                    } catch (const std::range_error& e) {
                        EXPECT_STREQ(e.what(), "bad conversion");
                    }
                    continue;
                }
                const VlqxString expected = VlqxString(before, VlqxChar('x')) + Units(c.out) +
                                            VlqxString(after, VlqxChar('y'));
                EXPECT_EQ(Utf8ToUtf16(in), expected);
            }
        }
    }
}

struct Utf16Case {
    const char* name;
    std::vector<unsigned> in;
    bool ok;
    std::string out;
};

TEST(TextConvertTest, Utf16InputsConvertAsTheStandardConverterDid) {
    const Utf16Case cases[] = {
        {"empty", {}, true, ""},
        {"NUL", {0}, true, std::string(1, '\0')},
        {"last of one byte, first of two", {0x7F, 0x80}, true, "\x7F\xC2\x80"},
        {"last of two bytes, first of three", {0x7FF, 0x800}, true, "\xDF\xBF\xE0\xA0\x80"},
        {"byte-order mark kept", {0xFEFF}, true, "\xEF\xBB\xBF"},
        {"noncharacters", {0xFFFE, 0xFFFF}, true, "\xEF\xBF\xBE\xEF\xBF\xBF"},
        {"lowest pair", {0xD800, 0xDC00}, true, "\xF0\x90\x80\x80"},
        {"highest pair", {0xDBFF, 0xDFFF}, true, "\xF4\x8F\xBF\xBF"},
        {"around the surrogates", {0xD7FF, 0xE000}, true, "\xED\x9F\xBF\xEE\x80\x80"},
        {"lone high", {0xD800}, false, ""},
        {"lone low", {0xDC00}, false, ""},
        {"low then high", {0xDC00, 0xD800}, false, ""},
        {"high then high then low", {0xD800, 0xD800, 0xDC00}, false, ""},
        {"pair then lone low", {0xD83D, 0xDE00, 0xDE00}, false, ""},
    };
    for (const Utf16Case& c : cases) {
        for (std::size_t before = 0; before <= 9; ++before) {
            for (std::size_t after = 0; after <= 9; ++after) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(before) + " before, " +
                             std::to_string(after) + " after");
                const VlqxString in = VlqxString(before, VlqxChar('x')) + Units(c.in) +
                                      VlqxString(after, VlqxChar('y'));
                if (!c.ok) {
                    try {
                        Utf16ToUtf8(in);
                        ADD_FAILURE() << "no exception";
                    } catch (const std::range_error& e) {
                        EXPECT_STREQ(e.what(), "bad conversion");
                    }
                    continue;
                }
                EXPECT_EQ(Utf16ToUtf8(in),
                          std::string(before, 'x') + c.out + std::string(after, 'y'));
            }
        }
    }
}

VlqxString Raw(std::initializer_list<VlqxChar> units) { return VlqxString(units); }

TEST(TextTest, LenientUtf16ToUtf8ReplacesEachUnpairedSurrogate) {
    const struct {
        const char* name;
        VlqxString in;
        std::string out;
    } cases[] = {
        {"pair", Raw({'a', 0xD83D, 0xDE00}), "a\xF0\x9F\x98\x80"},
        {"high at the end", Raw({'a', 0xD800}), "a\xEF\xBF\xBD"},
        {"lone low", Raw({0xDC00, 'b'}),
         "\xEF\xBF\xBD"
         "b"},
        {"high before a letter", Raw({0xD83D, 'x'}),
         "\xEF\xBF\xBD"
         "x"},
        {"two highs, then a low", Raw({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"two and three bytes", Raw({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC"},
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
        {"four bytes", "a\xF0\x9F\x98\x80", Raw({'a', 0xD83D, 0xDE00})},
        {"lone continuation", "\x80z", Raw({R, 'z'})},
        {"overlong", "\xC0\xAF", Raw({R, R})},
        {"cut off by the end", "a\xE2\x82", Raw({'a', R, R})},
        {"lead without its continuation", "\xE2(\xA1", Raw({R, '(', R})},
        {"surrogate encoded in UTF-8", "\xED\xA0\x80q", Raw({R, 'q'})},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", Raw({R, R, R, R})},
        {"empty", "", VlqxString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16Lenient(c.in), c.out);
    }
}

// Where nothing needs replacing, both pairs give the same text, in both directions.
TEST(TextTest, LenientAndStrictAgreeOnWellFormedText) {
    const std::string text =
        "plain, \xC3\xA9t\xC3\xA9, \xE2\x82\xAC 5, \xF0\x9F\x98\x80 and a"
        " longer run of ASCII past one word";
    const VlqxString wide = Utf8ToUtf16(text);
    EXPECT_EQ(Utf8ToUtf16Lenient(text), wide);
    EXPECT_EQ(Utf16ToUtf8Lenient(wide.c_str()), Utf16ToUtf8(wide));
    EXPECT_EQ(Utf16ToUtf8Lenient(wide.c_str()), text);
}

}  // namespace
