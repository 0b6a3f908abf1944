// canonical_json.h: RFC 8785 (JCS) canonical JSON, restricted to integer numbers.
//
// Objects: members sorted by their names' UTF-16 code units; no whitespace; strings as UTF-8
// with only '"', '\\' and the controls below U+0020 escaped (\b \t \n \f \r, else \u00xx).
// Numbers: integers within +-(2^53 - 1) only, written in plain decimal, which is what JCS's
// ECMAScript rule gives for them; any number with a fraction or exponent is refused, so no
// float formatting is ever needed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "evidence/status.h"

namespace evidence {

/// Deepest nesting of arrays and objects written or read, as the library's result parser
/// allows: a manifest has two levels, and a deeper value is refused rather than recursed into.
constexpr int kMaxJsonNesting = 64;

/// kBadJson for a float, an integer out of range, a string that is not UTF-8 or a value nested
/// deeper than kMaxJsonNesting.
Status CanonicalJson(const nlohmann::json& value, std::string& out);
/// Parses JSON text (refusing duplicate member names and nesting beyond kMaxJsonNesting, which
/// is looked for before any value is built) and writes its canonical form.
Status CanonicalizeJsonText(std::string_view text, std::string& out);

}  // namespace evidence
