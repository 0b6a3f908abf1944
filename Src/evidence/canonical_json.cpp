// canonical_json.cpp: the JCS serialiser.
#include "evidence/canonical_json.h"

#include <algorithm>
#include <set>
#include <vector>

namespace evidence {
namespace {

constexpr long long kMaxSafe = 9007199254740991LL;  // 2^53 - 1

// Decodes UTF-8 to UTF-16 code units; false for malformed, overlong or surrogate sequences.
bool Utf16Of(const std::string& text, std::u16string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xe0) == 0xc0) {
            cp = c & 0x1f;
            extra = 1;
        } else if ((c & 0xf0) == 0xe0) {
            cp = c & 0x0f;
            extra = 2;
        } else if ((c & 0xf8) == 0xf0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0)) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        static const std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

Status TooDeep() {
    return Fail(Code::kBadJson,
                "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
}

// Whether the text's arrays and objects nest at most limit deep, strings aside; text that is not
// JSON is the parser's to refuse.
bool NestedWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

Status WriteString(const std::string& text, std::string& out) {
    std::u16string units;
    if (!Utf16Of(text, units)) return Fail(Code::kBadJson, "string is not UTF-8");
    out.push_back('"');
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    static const char kDigits[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(kDigits[c >> 4]);
                    out.push_back(kDigits[c & 15]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return Ok();
}

Status Write(const nlohmann::json& value, std::string& out, int depth) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::null:
            out += "null";
            return Ok();
        case json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return Ok();
        case json::value_t::number_integer: {
            long long v = value.get<long long>();
            if (v > kMaxSafe || v < -kMaxSafe)
                return Fail(Code::kBadJson, "integer beyond 2^53 - 1");
            out += std::to_string(v);
            return Ok();
        }
        case json::value_t::number_unsigned: {
            unsigned long long v = value.get<unsigned long long>();
            if (v > static_cast<unsigned long long>(kMaxSafe))
                return Fail(Code::kBadJson, "integer beyond 2^53 - 1");
            out += std::to_string(v);
            return Ok();
        }
        case json::value_t::number_float:
            return Fail(Code::kBadJson, "numbers must be integers");
        case json::value_t::string:
            return WriteString(value.get_ref<const std::string&>(), out);
        case json::value_t::array: {
            if (depth == kMaxJsonNesting) return TooDeep();
            out.push_back('[');
            bool first = true;
            for (const json& item : value) {
                if (!first) out.push_back(',');
                first = false;
                Status s = Write(item, out, depth + 1);
                if (!s.ok()) return s;
            }
            out.push_back(']');
            return Ok();
        }
        case json::value_t::object: {
            if (depth == kMaxJsonNesting) return TooDeep();
            std::vector<std::pair<std::u16string, const std::string*>> names;
            for (auto it = value.begin(); it != value.end(); ++it) {
                std::u16string units;
                if (!Utf16Of(it.key(), units))
                    return Fail(Code::kBadJson, "member name is not UTF-8");
                names.emplace_back(std::move(units), &it.key());
            }
            std::sort(names.begin(), names.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            out.push_back('{');
            bool first = true;
            for (const auto& name : names) {
                if (!first) out.push_back(',');
                first = false;
                Status s = WriteString(*name.second, out);
                if (!s.ok()) return s;
                out.push_back(':');
                s = Write(value.at(*name.second), out, depth + 1);
                if (!s.ok()) return s;
            }
            out.push_back('}');
            return Ok();
        }
        case json::value_t::binary:
        case json::value_t::discarded:
            break;
    }
    return Fail(Code::kBadJson, "value has no JSON form");
}

}  // namespace

Status CanonicalJson(const nlohmann::json& value, std::string& out) {
    out.clear();
    return Write(value, out, 0);
}

Status CanonicalizeJsonText(std::string_view text, std::string& out) {
    using nlohmann::json;
    if (!NestedWithin(text, kMaxJsonNesting)) return TooDeep();
    // One set of names per open object: the parser itself keeps only the last of duplicates.
    std::vector<std::set<std::string>> open;
    bool duplicate = false;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) open.emplace_back();
        if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
        if (event == json::parse_event_t::key && !open.empty() &&
            !open.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    json value = json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded()) return Fail(Code::kBadJson, "not JSON");
    if (duplicate) return Fail(Code::kBadJson, "duplicate member name");
    return CanonicalJson(value, out);
}

}  // namespace evidence
