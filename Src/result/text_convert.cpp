// text_convert.cpp: wstring_convert over codecvt_utf8_utf16, with one message for every failure.
#include "result/text_convert.h"

#include <codecvt>
#include <locale>
#include <stdexcept>

// The converter is deprecated in C++17 but is the one the result format is defined against.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

typedef std::wstring_convert<std::codecvt_utf8_utf16<VlqxChar>, VlqxChar> Converter;

bool IsHigh(VlqxChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(VlqxChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

}  // namespace

std::string Utf16ToUtf8(const VlqxString& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsLow(text[i])) BadConversion();
        if (IsHigh(text[i])) {
            if (i + 1 >= text.size() || !IsLow(text[i + 1])) BadConversion();
            ++i;
        }
    }
    try {
        Converter converter;
        return converter.to_bytes(text);
    } catch (const std::range_error&) {
        BadConversion();
    }
}

VlqxString Utf8ToUtf16(const std::string& text) {
    try {
        Converter converter;
        return converter.from_bytes(text);
    } catch (const std::range_error&) {
        BadConversion();
    }
}
