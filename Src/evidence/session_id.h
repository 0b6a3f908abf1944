// session_id.h: session ids, RFC 4122 version 4 from the system's random source.
#pragma once

#include <string>
#include <string_view>

namespace evidence {

/// 8-4-4-4-12 lowercase hex digits, version 4, variant 10xx.
std::string NewSessionIdText();
/// True for that form (any version, lowercase only).
bool IsSessionIdText(std::string_view text);

}  // namespace evidence
