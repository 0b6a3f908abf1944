#include "pdf/pdf_parse.h"

#include <algorithm>
#include <cstdlib>

namespace pdf {

bool IsWhite(unsigned char c) {
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
bool IsDelimiter(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

void SkipWhiteAndComments(std::string_view s, std::size_t& pos) {
    while (pos < s.size()) {
        unsigned char c = s[pos];
        if (IsWhite(c)) {
            ++pos;
        } else if (c == '%') {
            while (pos < s.size() && s[pos] != '\n' && s[pos] != '\r') ++pos;
        } else {
            return;
        }
    }
}

bool ParseUnsigned(std::string_view s, std::size_t& pos, std::uint64_t& v, int maxDigits) {
    SkipWhiteAndComments(s, pos);
    std::size_t start = pos;
    v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        if (static_cast<int>(pos - start) >= maxDigits) return false;
        v = v * 10 + static_cast<unsigned>(s[pos] - '0');
        ++pos;
    }
    return pos > start;
}

namespace {

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view Token(std::string_view s, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < s.size() && !IsWhite(s[pos]) && !IsDelimiter(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

Code LiteralString(std::string_view s, std::size_t& pos, std::string& out) {
    int nest = 1;
    ++pos;
    while (pos < s.size()) {
        unsigned char c = s[pos++];
        if (c == '\\') {
            if (pos >= s.size()) return Code::Truncated;
            unsigned char e = s[pos++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case '\r':
                    if (pos < s.size() && s[pos] == '\n') ++pos;
                    break;
                case '\n':
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        for (int i = 0; i < 2 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7';
                             ++i)
                            v = v * 8 + (s[pos++] - '0');
                        out += static_cast<char>(v & 0xFF);
                    } else {
                        out += static_cast<char>(e);
                    }
            }
        } else if (c == '(') {
            ++nest;
            out += '(';
        } else if (c == ')') {
            if (--nest == 0) return Code::Ok;
            out += ')';
        } else {
            out += static_cast<char>(c);
        }
    }
    return Code::Truncated;
}

Code HexString(std::string_view s, std::size_t& pos, std::string& out) {
    ++pos;
    int high = -1;
    while (pos < s.size()) {
        unsigned char c = s[pos++];
        if (c == '>') {
            if (high >= 0) out += static_cast<char>(high << 4);
            return Code::Ok;
        }
        if (IsWhite(c)) continue;
        int v = HexValue(c);
        if (v < 0) return Code::Malformed;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>((high << 4) | v);
            high = -1;
        }
    }
    return Code::Truncated;
}

Code Name(std::string_view s, std::size_t& pos, std::string& out) {
    ++pos;
    std::string_view raw = Token(s, pos);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '#' && i + 2 < raw.size() + 0 && HexValue(raw[i + 1]) >= 0 &&
            HexValue(raw[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return Code::Ok;
}

// After an integer: " G R" makes it a reference.
bool TryReference(std::string_view s, std::size_t pos, std::size_t& end, std::uint64_t& gen) {
    std::size_t p = pos;
    if (p >= s.size() || !IsWhite(s[p])) return false;
    if (!ParseUnsigned(s, p, gen, 5)) return false;
    SkipWhiteAndComments(s, p);
    if (p < s.size() && s[p] == 'R' &&
        (p + 1 == s.size() || IsWhite(s[p + 1]) || IsDelimiter(s[p + 1]))) {
        end = p + 1;
        return true;
    }
    return false;
}

}  // namespace

Code ParseValue(std::string_view s, std::size_t& pos, ObjectPtr& out, int depth) {
    if (depth > kMaxDepth) return Code::LimitExceeded;
    SkipWhiteAndComments(s, pos);
    if (pos >= s.size()) return Code::Truncated;
    auto o = std::make_shared<Object>();
    unsigned char c = s[pos];
    Code r = Code::Ok;
    if (c == '/') {
        o->type = Object::Type::Name;
        r = Name(s, pos, o->text);
    } else if (c == '(') {
        o->type = Object::Type::String;
        r = LiteralString(s, pos, o->text);
    } else if (c == '<' && pos + 1 < s.size() && s[pos + 1] == '<') {
        o->type = Object::Type::Dict;
        pos += 2;
        for (;;) {
            SkipWhiteAndComments(s, pos);
            if (pos + 1 >= s.size()) return Code::Truncated;
            if (s[pos] == '>' && s[pos + 1] == '>') {
                pos += 2;
                break;
            }
            if (s[pos] != '/') return Code::Malformed;
            std::string key;
            Name(s, pos, key);
            ObjectPtr value;
            if ((r = ParseValue(s, pos, value, depth + 1)) != Code::Ok) return r;
            o->dict[key] = value;  // a repeated key: the last one holds
        }
    } else if (c == '<') {
        o->type = Object::Type::String;
        r = HexString(s, pos, o->text);
    } else if (c == '[') {
        o->type = Object::Type::Array;
        ++pos;
        for (;;) {
            SkipWhiteAndComments(s, pos);
            if (pos >= s.size()) return Code::Truncated;
            if (s[pos] == ']') {
                ++pos;
                break;
            }
            ObjectPtr item;
            if ((r = ParseValue(s, pos, item, depth + 1)) != Code::Ok) return r;
            o->items.push_back(item);
        }
    } else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        std::string_view tok = Token(s, pos);
        std::string t(tok);
        if (t.find('.') != std::string::npos) {
            o->type = Object::Type::Real;
            o->real = std::strtod(t.c_str(), nullptr);
            o->text = t;
        } else {
            o->type = Object::Type::Int;
            o->integer = std::strtoll(t.c_str(), nullptr, 10);
            std::size_t end = 0;
            std::uint64_t gen = 0;
            if (c != '+' && c != '-' && o->integer >= 0 && TryReference(s, pos, end, gen)) {
                o->type = Object::Type::Ref;
                o->generation = static_cast<int>(gen);
                pos = end;
            }
        }
    } else {
        std::string_view tok = Token(s, pos);
        if (tok == "true" || tok == "false") {
            o->type = Object::Type::Bool;
            o->boolean = tok == "true";
        } else if (tok == "null") {
            o->type = Object::Type::Null;
        } else {
            return tok.empty() && pos >= s.size() ? Code::Truncated : Code::Malformed;
        }
    }
    if (r != Code::Ok) return r;
    out = o;
    return Code::Ok;
}

namespace {

bool Keyword(std::string_view s, std::size_t& pos, std::string_view word) {
    SkipWhiteAndComments(s, pos);
    if (s.substr(pos, word.size()) != word) return false;
    std::size_t after = pos + word.size();
    if (after < s.size() && !IsWhite(s[after]) && !IsDelimiter(s[after])) return false;
    pos = after;
    return true;
}

}  // namespace

Code ParseIndirect(std::string_view s, std::size_t offset, std::int64_t& num, int& gen,
                   ObjectPtr& out, const LengthResolver& length,
                   const std::vector<std::size_t>* endstreams) {
    if (offset >= s.size()) return Code::Truncated;
    std::size_t pos = offset;
    std::uint64_t n = 0, g = 0;
    if (!ParseUnsigned(s, pos, n, 10) || !ParseUnsigned(s, pos, g, 5)) return Code::Malformed;
    if (!Keyword(s, pos, "obj")) return pos >= s.size() ? Code::Truncated : Code::Malformed;
    num = static_cast<std::int64_t>(n);
    gen = static_cast<int>(g);
    ObjectPtr value;
    Code r = ParseValue(s, pos, value);
    if (r != Code::Ok) return r;
    std::size_t probe = pos;
    if (value->Is(Object::Type::Dict) && Keyword(s, probe, "stream")) {
        // The data begin after the end of line that follows the keyword.
        if (probe < s.size() && s[probe] == '\r') ++probe;
        if (probe < s.size() && s[probe] == '\n') ++probe;
        auto stream = std::make_shared<Object>(*value);
        stream->type = Object::Type::Stream;
        stream->dataOffset = probe;
        std::int64_t len = -1;
        if (const Object* l = value->Get("Length")) {
            if (l->Is(Object::Type::Int))
                len = l->integer;
            else if (l->Is(Object::Type::Ref) && length)
                len = length(*l);
        }
        std::size_t end = std::string::npos;
        if (len >= 0 && static_cast<std::uint64_t>(len) <= s.size() - probe) {
            std::size_t after = probe + static_cast<std::size_t>(len);
            if (Keyword(s, after, "endstream")) end = probe + static_cast<std::size_t>(len);
        }
        if (end == std::string::npos) {
            // A wrong /Length: the data end before the keyword.
            std::size_t k = std::string::npos;
            if (endstreams) {
                auto it = std::lower_bound(endstreams->begin(), endstreams->end(), probe);
                if (it != endstreams->end()) k = *it;
            } else {
                k = s.find("endstream", probe);
            }
            if (k == std::string::npos) return Code::Truncated;
            end = k;
            while (end > probe && (s[end - 1] == '\n' || s[end - 1] == '\r')) --end;
        }
        stream->dataLength = end - probe;
        out = stream;
        return Code::Ok;
    }
    out = value;
    return Code::Ok;
}

}  // namespace pdf
