// text_convert.h: the one UTF-16/UTF-8 conversion of the library.
#pragma once

#include <string>

#include "vlqx7310.h"

/// UTF-16 to UTF-8 with the standard converter, a fresh one per call. Every unpaired surrogate
/// (a high one not followed by a low one, a lone low one, a high one at the end) is rejected
/// with std::range_error "bad conversion": the standard converter would pass some of them on
/// or drop them silently.
std::string Utf16ToUtf8(const VlqxString& text);

/// UTF-8 to UTF-16 with the standard converter; ill-formed input raises std::range_error
/// "bad conversion".
VlqxString Utf8ToUtf16(const std::string& text);
