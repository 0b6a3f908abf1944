// utf.h: the UTF-16/UTF-8 conversions, below every other module so that the platform layer and
// the result code share them: a strict pair for what the library hands on, a lenient pair for
// names and diagnostics that must come out whatever their units are.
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

/// UTF-16 up to its NUL (null: empty) to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8Lenient(const VlqxChar* text);

/// UTF-8 to UTF-16; each byte that starts no well-formed sequence (a cut-off one included), and
/// each surrogate encoded in UTF-8, becomes U+FFFD.
VlqxString Utf8ToUtf16Lenient(const std::string& text);
