// decimal_text.h: numbers as text for the pen texts and the SVG.
#pragma once

#include <charconv>
#include <string>

namespace companion {

// Without the C library's locale, which a toolkit may have set to one with a decimal comma.
inline void AppendFixed(std::string* out, double value, int decimals) {
    char text[400];  // the largest double has 309 digits before the point
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    out->append(text, r.ptr);
}

inline void AppendInt(std::string* out, long long value) {
    char text[32];
    out->append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace companion
