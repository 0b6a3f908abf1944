// long_text.cpp: reading long string literals of a sign result in place.
#include "result/long_text.h"

#include "text/utf.h"

namespace {

bool IsHexUnit(VlqxChar c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(const VlqxChar* s) {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const VlqxChar c = s[i];
        value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

bool IsPlainEscape(VlqxChar e) {
    switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        default:
            return false;
    }
}

bool IsHighUnit(unsigned c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowUnit(unsigned c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether s[begin, end) is a string content the parser accepts (its escapes, no control
// character) whose units are all well paired; with *units its length once resolved.
bool SoundContent(const VlqxChar* s, std::size_t begin, std::size_t end, std::size_t* units,
                  bool* escaped) {
    std::size_t count = 0;
    bool any = false;
    for (std::size_t i = begin; i < end; ++i) {
        const VlqxChar c = s[i];
        if (c < 0x20) return false;
        if (IsLowUnit(c)) return false;
        if (IsHighUnit(c)) {
            if (i + 1 >= end || !IsLowUnit(s[i + 1])) return false;
            count += 2;
            ++i;
            continue;
        }
        ++count;
        if (c != '\\') continue;
        any = true;
        if (i + 1 >= end) return false;
        const VlqxChar e = s[++i];
        if (e == 'u') {
            if (i + 4 >= end || !IsHexUnit(s[i + 1]) || !IsHexUnit(s[i + 2]) ||
                !IsHexUnit(s[i + 3]) || !IsHexUnit(s[i + 4]))
                return false;
            const unsigned cp = HexValue(s + i + 1);
            i += 4;
            if (IsLowUnit(cp)) return false;
            if (IsHighUnit(cp)) {
                if (i + 6 >= end || s[i + 1] != '\\' || s[i + 2] != 'u' || !IsHexUnit(s[i + 3]) ||
                    !IsHexUnit(s[i + 4]) || !IsHexUnit(s[i + 5]) || !IsHexUnit(s[i + 6]) ||
                    !IsLowUnit(HexValue(s + i + 3)))
                    return false;
                i += 6;
                ++count;
            }
        } else if (!IsPlainEscape(e)) {
            return false;
        }
    }
    *units = count;
    *escaped = any;
    return true;
}

}  // namespace

// The content of a long text, its escapes resolved as the parser resolves them.
VlqxString LongTextUnits(const VlqxChar* s, const LongText& t) {
    if (!t.escaped) return VlqxString(s + t.begin, t.end - t.begin);
    VlqxString out(t.units, VlqxChar(0));
    VlqxChar* o = &out[0];
    for (std::size_t i = t.begin; i < t.end; ++i) {
        if (s[i] != '\\') {
            *o++ = s[i];
            continue;
        }
        const VlqxChar e = s[++i];
        switch (e) {
            case 'b':
                *o++ = '\b';
                break;
            case 'f':
                *o++ = '\f';
                break;
            case 'n':
                *o++ = '\n';
                break;
            case 'r':
                *o++ = '\r';
                break;
            case 't':
                *o++ = '\t';
                break;
            case 'u':
                *o++ = static_cast<VlqxChar>(HexValue(s + i + 1));
                i += 4;
                break;
            default:
                *o++ = e;
                break;  // " \ /
        }
    }
    return out;
}

// The text for the parser: in UTF-8, with each sound long literal emptied. Strings are found by
// their quotes and backslashes alone; where that goes wrong the parser fails before it, and the
// whole text is parsed again.
std::string ShortenedText(const VlqxChar* s, std::size_t n, std::vector<LongText>* longTexts) {
    std::string utf8;
    std::size_t copied = 0;
    std::size_t ordinal = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] != '"') continue;
        std::size_t close = i + 1;
        while (close < n && s[close] != '"') close += s[close] == '\\' ? 2 : 1;
        if (close >= n) break;
        LongText t{ordinal++, i + 1, close, 0, false};
        if (close - t.begin >= kLongText && SoundContent(s, t.begin, close, &t.units, &t.escaped)) {
            utf8 += Utf16ToUtf8(s + copied, t.begin - copied);
            copied = close;
            longTexts->push_back(t);
        }
        i = close;
    }
    utf8 += Utf16ToUtf8(s + copied, n - copied);
    return utf8;
}
