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

/// kBadJson for a float, an integer out of range or a string that is not UTF-8.
Status CanonicalJson(const nlohmann::json& value, std::string& out);
/// Parses JSON text (refusing duplicate member names) and writes its canonical form.
Status CanonicalizeJsonText(std::string_view text, std::string& out);

}  // namespace evidence
