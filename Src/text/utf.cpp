// utf.cpp: UTF-16/UTF-8 conversion loops. The strict pair accepts and rejects exactly what the
// standard converter (wstring_convert over codecvt_utf8_utf16) does, with one message for every
// failure; the lenient pair replaces what it cannot read.
#include "text/utf.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

constexpr int kIncomplete = 0;
constexpr int kIllFormed = -1;

// One UTF-8 sequence at s (avail bytes left): its length with *cp set, kIncomplete when the text
// ends inside it, or kIllFormed. As in the standard converter, a text too short for its lead
// byte's length is incomplete whatever the bytes that are there, and surrogates encoded in three
// bytes are code points like any other.
int ReadSequence(const unsigned char* s, std::size_t avail, char32_t* cp) {
    const unsigned char c1 = s[0];
    if (c1 < 0x80) {
        *cp = c1;
        return 1;
    }
    if (c1 < 0xC2 || c1 > 0xF4) return kIllFormed;  // a continuation, overlong, or beyond U+10FFFF
    const std::size_t length = c1 < 0xE0 ? 2 : c1 < 0xF0 ? 3 : 4;
    if (avail < length) return kIncomplete;
    for (std::size_t i = 1; i < length; ++i)
        if ((s[i] & 0xC0) != 0x80) return kIllFormed;
    if (length == 2) {
        *cp = (char32_t(c1 & 0x1F) << 6) | (s[1] & 0x3F);
    } else if (length == 3) {
        if (c1 == 0xE0 && s[1] < 0xA0) return kIllFormed;
        *cp = (char32_t(c1 & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    } else {
        if ((c1 == 0xF0 && s[1] < 0x90) || (c1 == 0xF4 && s[1] >= 0x90)) return kIllFormed;
        *cp = (char32_t(c1 & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) |
              (char32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    }
    return static_cast<int>(length);
}

// Runs of ASCII, the bulk of a result text, are taken a 64-bit word at a time.
bool AsciiWord(const unsigned char* s, std::uint64_t* word) {
    std::memcpy(word, s, sizeof *word);
    return (*word & 0x8080808080808080u) == 0;
}

bool AsciiUnits(const VlqxChar* s) {
    std::uint64_t word;
    std::memcpy(&word, s, sizeof word);
    return (word & 0xFF80FF80FF80FF80u) == 0;
}

}  // namespace

// Two passes, so that a rejected text allocates nothing and an accepted one exactly once.
std::string Utf16ToUtf8(const VlqxChar* in, std::size_t n) {
    static_assert(sizeof(VlqxChar) == 2, "four units to a 64-bit word");
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 4 <= n && AsciiUnits(in + i)) {
            bytes += 4;
            i += 3;
            continue;
        }
        const char32_t c = in[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (IsLow(c)) {
            BadConversion();
        } else if (IsHigh(c)) {
            if (i + 1 >= n || !IsLow(in[i + 1])) BadConversion();
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    std::string out(bytes, '\0');
    unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 4 <= n && AsciiUnits(in + i)) {
            for (int k = 0; k < 4; ++k) *o++ = static_cast<unsigned char>(in[i + k]);
            i += 3;
            continue;
        }
        char32_t c = in[i];
        if (c < 0x80) {
            *o++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (IsHigh(c)) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(in[++i]) - 0xDC00);
            *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const VlqxString& text) { return Utf16ToUtf8(text.data(), text.size()); }

// A sequence cut off by the end of the text ends the conversion without an error, as the standard
// converter's partial result does: what came before it is the result.
VlqxString Utf8ToUtf16(const std::string& text) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint64_t word;
    std::size_t units = 0;
    std::size_t end = 0;
    while (end < n) {
        if (end + 8 <= n && AsciiWord(in + end, &word)) {
            units += 8;
            end += 8;
            continue;
        }
        char32_t c;
        const int length = ReadSequence(in + end, n - end, &c);
        if (length == kIllFormed) BadConversion();
        if (length == kIncomplete) break;
        units += c > 0xFFFF ? 2 : 1;
        end += static_cast<std::size_t>(length);
    }
    VlqxString out(units, VlqxChar(0));
    VlqxChar* o = &out[0];
    for (std::size_t i = 0; i < end;) {
        if (i + 8 <= end && AsciiWord(in + i, &word)) {
            for (int k = 0; k < 8; ++k) *o++ = static_cast<VlqxChar>(in[i + k]);
            i += 8;
            continue;
        }
        char32_t c;
        i += static_cast<std::size_t>(ReadSequence(in + i, end - i, &c));
        if (c > 0xFFFF) {
            c -= 0x10000;
            *o++ = static_cast<VlqxChar>(0xD800 + (c >> 10));
            *o++ = static_cast<VlqxChar>(0xDC00 + (c & 0x3FF));
        } else {
            *o++ = static_cast<VlqxChar>(c);
        }
    }
    return out;
}

std::string Utf16ToUtf8Lenient(const VlqxChar* text) {
    std::string out;
    for (std::size_t i = 0; text != nullptr && text[i] != 0; ++i) {
        char32_t c = text[i];
        if (IsHigh(c) && IsLow(text[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (IsHigh(c) || IsLow(c)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

VlqxString Utf8ToUtf16Lenient(const std::string& text) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    VlqxString out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        char32_t c;
        const int length = ReadSequence(in + i, n - i, &c);
        if (length <= 0) {
            out.push_back(VlqxChar(0xFFFD));
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(length);
        if (IsHigh(c) || IsLow(c)) {
            out.push_back(VlqxChar(0xFFFD));
        } else if (c > 0xFFFF) {
            c -= 0x10000;
            out.push_back(static_cast<VlqxChar>(0xD800 + (c >> 10)));
            out.push_back(static_cast<VlqxChar>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<VlqxChar>(c));
        }
    }
    return out;
}
