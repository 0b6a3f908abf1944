// pdf_object.h: the objects of a PDF file as the reader holds them, and the codes the module
// answers with.
#ifndef VLQX_PDF_PDF_OBJECT_H
#define VLQX_PDF_PDF_OBJECT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pdf {

enum class Code {
    Ok = 0,
    Truncated,      // the file ends before its structure does
    BrokenXref,     // no usable cross-reference data
    Encrypted,      // the trailer names an /Encrypt dictionary
    Malformed,      // an object cannot be read
    LimitExceeded,  // nesting, object count, chain length or decoded size over its bound
    Unsupported,    // a filter or layout this reader does not take
    NoSuchPage,
    NoSuchField,
    FieldSigned,  // the named field already holds a signature
    RectOffPage,  // the rectangle does not lie on the page's media box
    BadInput,     // an argument of the caller's is unusable
    Io,           // reading or writing a file failed
    Key,          // the certificate or key cannot be read, or they do not match
    Crypto,       // the signature could not be made
    // The C interface's own codes come between.
    Timestamp = 17,  // the time-stamping authority gave no token
};
const char* CodeText(Code c);

// Bounds that keep a hostile file's cost linear in its size.
constexpr int kMaxDepth = 64;                    // nesting of arrays and dictionaries
constexpr std::size_t kMaxObjects = 8u << 20;    // object numbers a file may declare
constexpr int kMaxChain = 256;                   // revisions followed through /Prev
constexpr std::size_t kMaxDecoded = 256u << 20;  // bytes one stream may inflate to
constexpr int kMaxPageTreeDepth = 32;

struct Object;
using ObjectPtr = std::shared_ptr<const Object>;
using Dict = std::map<std::string, ObjectPtr>;  // keys without the slash

struct Object {
    enum class Type { Null, Bool, Int, Real, String, Name, Array, Dict, Ref, Stream };
    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;  // Int; Ref: the object number
    int generation = 0;        // Ref
    double real = 0;
    std::string text;  // String: its bytes; Name: without the slash; Real: as written
    std::vector<ObjectPtr> items;
    Dict dict;                   // Dict, Stream
    std::size_t dataOffset = 0;  // Stream: where its raw data start in the buffer read
    std::size_t dataLength = 0;

    bool Is(Type t) const { return type == t; }
    // The entry of a dictionary or stream, or null.
    const Object* Get(const std::string& key) const;
};

ObjectPtr MakeNull();
ObjectPtr MakeInt(std::int64_t v);
ObjectPtr MakeReal(double v);
ObjectPtr MakeName(std::string n);
ObjectPtr MakeString(std::string bytes);
ObjectPtr MakeRef(std::int64_t num, int gen = 0);
ObjectPtr MakeArray(std::vector<ObjectPtr> items);
ObjectPtr MakeDict(Dict d);

// The object written as PDF syntax: strings literal when printable ASCII, else hex; reals with
// up to four decimals.
void Serialize(const Object& o, std::string& out);

}  // namespace pdf

#endif
