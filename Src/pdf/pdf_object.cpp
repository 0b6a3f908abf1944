#include "pdf/pdf_object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pdf/pdf_parse.h"

namespace pdf {

const char* CodeText(Code c) {
    switch (c) {
        case Code::Ok:
            return "ok";
        case Code::Truncated:
            return "the PDF file is truncated";
        case Code::BrokenXref:
            return "the PDF file's cross-reference data are broken";
        case Code::Encrypted:
            return "the PDF file is encrypted";
        case Code::Malformed:
            return "the PDF file holds an object that cannot be read";
        case Code::LimitExceeded:
            return "the PDF file exceeds a bound of the reader";
        case Code::Unsupported:
            return "the PDF file uses a feature the reader does not take";
        case Code::NoSuchPage:
            return "no such page";
        case Code::NoSuchField:
            return "no empty signature field of that name";
        case Code::FieldSigned:
            return "the signature field is already signed";
        case Code::RectOffPage:
            return "the rectangle does not lie on the page";
        case Code::BadInput:
            return "bad argument";
        case Code::Io:
            return "a file could not be read or written";
        case Code::Key:
            return "the certificate or key is unusable or they do not match";
        case Code::Crypto:
            return "the signature could not be made";
        case Code::Timestamp:
            return "the time-stamping authority gave no token";
    }
    return "unknown";
}

const Object* Object::Get(const std::string& key) const {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : it->second.get();
}

namespace {
std::shared_ptr<Object> Make(Object::Type t) {
    auto o = std::make_shared<Object>();
    o->type = t;
    return o;
}
}  // namespace

ObjectPtr MakeNull() { return Make(Object::Type::Null); }
ObjectPtr MakeInt(std::int64_t v) {
    auto o = Make(Object::Type::Int);
    o->integer = v;
    return o;
}
ObjectPtr MakeReal(double v) {
    auto o = Make(Object::Type::Real);
    o->real = v;
    return o;
}
ObjectPtr MakeName(std::string n) {
    auto o = Make(Object::Type::Name);
    o->text = std::move(n);
    return o;
}
ObjectPtr MakeString(std::string bytes) {
    auto o = Make(Object::Type::String);
    o->text = std::move(bytes);
    return o;
}
ObjectPtr MakeRef(std::int64_t num, int gen) {
    auto o = Make(Object::Type::Ref);
    o->integer = num;
    o->generation = gen;
    return o;
}
ObjectPtr MakeArray(std::vector<ObjectPtr> items) {
    auto o = Make(Object::Type::Array);
    o->items = std::move(items);
    return o;
}
ObjectPtr MakeDict(Dict d) {
    auto o = Make(Object::Type::Dict);
    o->dict = std::move(d);
    return o;
}

namespace {

void Real(double v, std::string& out) {
    char buf[64];
    if (!std::isfinite(v)) v = 0;
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string t = buf;
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    if (t == "-0") t = "0";
    out += t;
}

void NameText(const std::string& n, std::string& out) {
    static const char* hex = "0123456789ABCDEF";
    out += '/';
    for (unsigned char c : n) {
        if (c < 0x21 || c > 0x7E || c == '#' || IsDelimiter(c)) {
            out += '#';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

void Serialize(const Object& o, std::string& out) {
    static const char* hex = "0123456789ABCDEF";
    switch (o.type) {
        case Object::Type::Null:
            out += "null";
            break;
        case Object::Type::Bool:
            out += o.boolean ? "true" : "false";
            break;
        case Object::Type::Int:
            out += std::to_string(o.integer);
            break;
        case Object::Type::Real:
            if (!o.text.empty())
                out += o.text;
            else
                Real(o.real, out);
            break;
        case Object::Type::Name:
            NameText(o.text, out);
            break;
        case Object::Type::String:
            // Printable ASCII stays readable; anything else goes as hex.
            if (std::all_of(o.text.begin(), o.text.end(),
                            [](char c) { return c >= 0x20 && c < 0x7F; })) {
                out += '(';
                for (char c : o.text) {
                    if (c == '(' || c == ')' || c == '\\') out += '\\';
                    out += c;
                }
                out += ')';
                break;
            }
            out += '<';
            for (unsigned char c : o.text) {
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            out += '>';
            break;
        case Object::Type::Ref:
            out += std::to_string(o.integer) + ' ' + std::to_string(o.generation) + " R";
            break;
        case Object::Type::Array:
            out += '[';
            for (std::size_t i = 0; i < o.items.size(); ++i) {
                if (i) out += ' ';
                Serialize(*o.items[i], out);
            }
            out += ']';
            break;
        case Object::Type::Dict:
        case Object::Type::Stream:  // only its dictionary: the data are the caller's
            out += "<<";
            for (const auto& [k, v] : o.dict) {
                NameText(k, out);
                out += ' ';
                Serialize(*v, out);
            }
            out += ">>";
            break;
    }
}

}  // namespace pdf
