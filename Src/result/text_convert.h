// text_convert.h: the one UTF-16/UTF-8 conversion of the library.
#pragma once

#include <cstddef>
#include <string>

#include "vlqx7310.h"

/// UTF-16 to UTF-8. Every unpaired surrogate (a high one not followed by a low one, a lone low
/// one, a high one at the end) is rejected with std::range_error "bad conversion": the standard
/// converter would pass some of them on or drop them silently.
std::string Utf16ToUtf8(const VlqxString& text);
std::string Utf16ToUtf8(const VlqxChar* text, std::size_t length);

/// UTF-8 to UTF-16 with the standard converter's results (wstring_convert over
/// codecvt_utf8_utf16): an ill-formed sequence raises std::range_error "bad conversion"; a
/// sequence cut off by the end of the text ends the result; surrogates encoded in UTF-8 pass.
VlqxString Utf8ToUtf16(const std::string& text);
