// test_support.h: small helpers shared by the tests.
#pragma once

#include <string>

#include "platform/platform.h"
#include "result/text_convert.h"

/// A UTF-16 text from UTF-8 source text.
inline VlqxString U(const std::string& utf8) { return Utf8ToUtf16(utf8); }

/// Restores the platform table when a test that replaced entries ends.
struct PlatformRestore {
    ~PlatformRestore() { g_platform = g_platformDefault; }
};
