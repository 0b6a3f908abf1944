#include "pdf/pdf_document.h"

#include "pdf/pdf_filter.h"
#include "pdf/pdf_parse.h"

namespace pdf {

namespace {

bool At(std::string_view s, std::size_t pos, std::string_view word) {
    return s.substr(pos, word.size()) == word;
}

// Fields of /W widths read big-endian.
std::uint64_t Field(const unsigned char* p, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

void Document::Add(std::int64_t num, const XrefEntry& e) {
    // Sections are read newest first: an entry already known is the newer one.
    entries_.emplace(num, e);
}

Code Document::Load(std::string bytes) {
    bytes_ = std::move(bytes);
    std::string_view s = bytes_;
    if (s.substr(0, 1024).find("%PDF-") == std::string_view::npos) return Code::Malformed;
    std::size_t tail = s.size() > 1024 ? s.size() - 1024 : 0;
    std::size_t sx = s.rfind("startxref");
    if (sx == std::string_view::npos || sx < tail) return Code::Truncated;
    std::size_t pos = sx + 9;
    std::uint64_t offset = 0;
    if (!ParseUnsigned(s, pos, offset)) return Code::Truncated;
    if (s.find("%%EOF", pos) == std::string_view::npos) return Code::Truncated;
    if (offset >= s.size()) return Code::BrokenXref;
    lastXref_ = static_cast<std::size_t>(offset);

    std::size_t at = lastXref_;
    for (int i = 0;; ++i) {
        if (i >= kMaxChain) return Code::LimitExceeded;
        // A /Prev back to a section already read would loop.
        if (!sections_.insert(at).second) return Code::BrokenXref;
        ObjectPtr trailer;
        std::size_t prev = 0;
        Code r = ReadSection(at, trailer, prev);
        if (r != Code::Ok) return r;
        if (i == 0) {
            trailer_ = trailer;
            lastIsStream_ = trailer->Is(Object::Type::Stream);
        }
        const Object* size = trailer->Get("Size");
        if (size && size->Is(Object::Type::Int) && size->integer > size_) size_ = size->integer;
        ++revisions_;
        if (!prev) break;
        at = prev;
    }
    if (size_ > static_cast<std::int64_t>(kMaxObjects)) return Code::LimitExceeded;
    for (const auto& [num, e] : entries_)
        if (num >= size_) size_ = num + 1;
    if (trailer_->Get("Encrypt")) return Code::Encrypted;
    const Object* root = trailer_->Get("Root");
    if (!root || !root->Is(Object::Type::Ref)) return Code::BrokenXref;
    return Code::Ok;
}

Code Document::ReadSection(std::size_t offset, ObjectPtr& trailer, std::size_t& prev) {
    std::string_view s = bytes_;
    std::size_t pos = offset;
    SkipWhiteAndComments(s, pos);
    Code r;
    if (At(s, pos, "xref")) {
        pos += 4;
        if ((r = ReadTable(pos, trailer)) != Code::Ok) return r;
        // A hybrid file's stream holds what its older readers are not to see.
        const Object* stm = trailer->Get("XRefStm");
        // Each stream is read once, however many tables name it.
        if (stm && stm->Is(Object::Type::Int) && stm->integer > 0 &&
            sections_.insert(static_cast<std::size_t>(stm->integer)).second) {
            ObjectPtr ignored;
            if ((r = ReadXrefStream(static_cast<std::size_t>(stm->integer), ignored)) != Code::Ok)
                return r;
        }
    } else if ((r = ReadXrefStream(pos, trailer)) != Code::Ok) {
        return r == Code::Truncated ? r : Code::BrokenXref;
    }
    prev = 0;
    if (const Object* p = trailer->Get("Prev")) {
        if (!p->Is(Object::Type::Int) || p->integer < 0 ||
            static_cast<std::uint64_t>(p->integer) >= bytes_.size())
            return Code::BrokenXref;
        prev = static_cast<std::size_t>(p->integer);
        if (prev == 0) return Code::BrokenXref;
    }
    return Code::Ok;
}

Code Document::ReadTable(std::size_t& pos, ObjectPtr& trailer) {
    std::string_view s = bytes_;
    for (;;) {
        SkipWhiteAndComments(s, pos);
        if (pos >= s.size()) return Code::Truncated;
        if (At(s, pos, "trailer")) {
            pos += 7;
            Code r = ParseValue(s, pos, trailer);
            if (r != Code::Ok) return r == Code::Truncated ? r : Code::BrokenXref;
            if (!trailer->Is(Object::Type::Dict)) return Code::BrokenXref;
            return Code::Ok;
        }
        std::uint64_t first = 0, count = 0;
        if (!ParseUnsigned(s, pos, first, 10) || !ParseUnsigned(s, pos, count, 10))
            return Code::BrokenXref;
        if (first + count > kMaxObjects) return Code::LimitExceeded;
        // Each entry takes 20 bytes: a count beyond the file's end is not believed.
        if (count > (s.size() - pos) / 18) return Code::BrokenXref;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t off = 0, gen = 0;
            if (!ParseUnsigned(s, pos, off, 10) || !ParseUnsigned(s, pos, gen, 5))
                return Code::BrokenXref;
            SkipWhiteAndComments(s, pos);
            if (pos >= s.size()) return Code::Truncated;
            char kind = s[pos++];
            if (kind != 'n' && kind != 'f') return Code::BrokenXref;
            XrefEntry e;
            e.generation = static_cast<int>(gen);
            if (kind == 'n') {
                e.kind = XrefEntry::Kind::Offset;
                e.where = off;
            }
            Add(static_cast<std::int64_t>(first + i), e);
        }
    }
}

Code Document::ReadXrefStream(std::size_t offset, ObjectPtr& trailer) {
    std::int64_t num = 0;
    int gen = 0;
    ObjectPtr obj;
    Code r = ParseIndirect(bytes_, offset, num, gen, obj, nullptr);
    if (r != Code::Ok) return r == Code::Truncated ? r : Code::BrokenXref;
    const Object* type = obj->Get("Type");
    if (!obj->Is(Object::Type::Stream) || !type || type->text != "XRef") return Code::BrokenXref;
    const Object* w = obj->Get("W");
    const Object* size = obj->Get("Size");
    if (!w || !w->Is(Object::Type::Array) || w->items.size() != 3 || !size ||
        !size->Is(Object::Type::Int) || size->integer < 0)
        return Code::BrokenXref;
    if (static_cast<std::uint64_t>(size->integer) > kMaxObjects) return Code::LimitExceeded;
    int widths[3];
    for (int i = 0; i < 3; ++i) {
        const Object& wi = *w->items[i];
        if (!wi.Is(Object::Type::Int) || wi.integer < 0 || wi.integer > 8) return Code::BrokenXref;
        widths[i] = static_cast<int>(wi.integer);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (const Object* index = obj->Get("Index")) {
        if (!index->Is(Object::Type::Array) || index->items.size() % 2) return Code::BrokenXref;
        for (std::size_t i = 0; i < index->items.size(); i += 2) {
            const Object& a = *index->items[i];
            const Object& b = *index->items[i + 1];
            if (!a.Is(Object::Type::Int) || !b.Is(Object::Type::Int) || a.integer < 0 ||
                b.integer < 0 || a.integer + b.integer > static_cast<std::int64_t>(kMaxObjects))
                return Code::BrokenXref;
            ranges.emplace_back(a.integer, b.integer);
        }
    } else {
        ranges.emplace_back(0, size->integer);
    }
    std::string data;
    r = DecodeStream(*obj, std::string_view(bytes_).substr(obj->dataOffset, obj->dataLength), data);
    if (r != Code::Ok) return r == Code::LimitExceeded ? r : Code::BrokenXref;
    std::size_t rowSize = static_cast<std::size_t>(widths[0] + widths[1] + widths[2]);
    if (rowSize == 0) return Code::BrokenXref;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t rows = data.size() / rowSize, row = 0;
    for (const auto& [first, count] : ranges) {
        for (std::int64_t i = 0; i < count; ++i, ++row) {
            if (row >= rows) return Code::BrokenXref;
            const unsigned char* q = p + row * rowSize;
            std::uint64_t t = widths[0] ? Field(q, widths[0]) : 1;
            std::uint64_t f2 = Field(q + widths[0], widths[1]);
            std::uint64_t f3 = Field(q + widths[0] + widths[1], widths[2]);
            XrefEntry e;
            if (t == 1) {
                e.kind = XrefEntry::Kind::Offset;
                e.where = f2;
                e.generation = static_cast<int>(f3);
            } else if (t == 2) {
                e.kind = XrefEntry::Kind::InStream;
                e.where = f2;
                e.index = static_cast<std::uint32_t>(f3);
            } else if (t != 0) {
                continue;  // an entry type of a later version: to be read as null
            }
            Add(first + i, e);
        }
    }
    trailer = obj;
    return Code::Ok;
}

Code Document::LoadObjectStream(std::int64_t num, const ObjectStream*& out) {
    auto it = objectStreams_.find(num);
    if (it != objectStreams_.end()) {
        out = &it->second;
        return Code::Ok;
    }
    auto e = entries_.find(num);
    // Object streams hold no object streams.
    if (e == entries_.end() || e->second.kind != XrefEntry::Kind::Offset) return Code::BrokenXref;
    ObjectPtr obj;
    Code r = Get(num, obj);
    if (r != Code::Ok) return r;
    const Object* n = obj->Get("N");
    const Object* first = obj->Get("First");
    if (!obj->Is(Object::Type::Stream) || !n || !first || !n->Is(Object::Type::Int) ||
        !first->Is(Object::Type::Int) || n->integer < 0 || first->integer < 0 ||
        static_cast<std::uint64_t>(n->integer) > kMaxObjects)
        return Code::Malformed;
    ObjectStream os;
    if ((r = StreamData(*obj, os.data)) != Code::Ok) return r;
    os.first = static_cast<std::size_t>(first->integer);
    std::size_t pos = 0;
    for (std::int64_t i = 0; i < n->integer; ++i) {
        std::uint64_t objNum = 0, off = 0;
        if (!ParseUnsigned(os.data, pos, objNum) || !ParseUnsigned(os.data, pos, off))
            return Code::Malformed;
        os.offsets.emplace_back(static_cast<std::int64_t>(objNum), static_cast<std::size_t>(off));
    }
    out = &(objectStreams_[num] = std::move(os));
    return Code::Ok;
}

Code Document::Get(std::int64_t num, ObjectPtr& out) {
    auto c = cache_.find(num);
    if (c != cache_.end()) {
        out = c->second;
        return Code::Ok;
    }
    auto e = entries_.find(num);
    if (e == entries_.end() || e->second.kind == XrefEntry::Kind::Free) {
        out = MakeNull();
        return Code::Ok;
    }
    // Lengths and object streams name further objects: the nesting is bounded.
    if (resolving_.size() >= static_cast<std::size_t>(kMaxDepth)) return Code::LimitExceeded;
    if (!resolving_.insert(num).second) return Code::Malformed;  // an object defined by itself
    Code r = Code::Ok;
    ObjectPtr obj;
    const XrefEntry entry = e->second;
    if (entry.kind == XrefEntry::Kind::Offset) {
        std::int64_t got = 0;
        int gen = 0;
        if (entry.where >= bytes_.size()) {
            r = Code::BrokenXref;
        } else {
            auto length = [this](const Object& ref) -> std::int64_t {
                ObjectPtr l;
                if (Get(ref.integer, l) != Code::Ok || !l->Is(Object::Type::Int)) return -1;
                return l->integer;
            };
            r = ParseIndirect(bytes_, static_cast<std::size_t>(entry.where), got, gen, obj, length,
                              &Endstreams());
            if (r == Code::Ok && got != num) r = Code::BrokenXref;
            if (r == Code::Malformed) r = Code::BrokenXref;  // the offset points elsewhere
        }
    } else {
        const ObjectStream* os = nullptr;
        r = LoadObjectStream(static_cast<std::int64_t>(entry.where), os);
        if (r == Code::Ok) {
            if (entry.index >= os->offsets.size() || os->offsets[entry.index].first != num) {
                r = Code::BrokenXref;
            } else {
                std::size_t pos = os->first + os->offsets[entry.index].second;
                r = pos < os->data.size() ? ParseValue(os->data, pos, obj) : Code::Malformed;
            }
        }
    }
    resolving_.erase(num);
    if (r != Code::Ok) return r;
    cache_[num] = obj;
    out = obj;
    return Code::Ok;
}

Code Document::Resolve(const ObjectPtr& o, ObjectPtr& out) {
    if (!o) {
        out = MakeNull();
        return Code::Ok;
    }
    if (!o->Is(Object::Type::Ref)) {
        out = o;
        return Code::Ok;
    }
    ObjectPtr cur;
    Code r = Get(o->integer, cur);
    // A reference whose object is a bare reference: followed only so far.
    for (int i = 0; r == Code::Ok && cur->Is(Object::Type::Ref); ++i) {
        if (i >= kMaxDepth) return Code::LimitExceeded;
        r = Get(cur->integer, cur);
    }
    if (r == Code::Ok) out = cur;
    return r;
}

// Found once: a file of many streams with wrong lengths would otherwise be searched again for
// each.
const std::vector<std::size_t>& Document::Endstreams() {
    if (!endstreamsFound_) {
        for (std::size_t k = bytes_.find("endstream"); k != std::string::npos;
             k = bytes_.find("endstream", k + 9))
            endstreams_.push_back(k);
        endstreamsFound_ = true;
    }
    return endstreams_;
}

Code Document::StreamData(const Object& stream, std::string& out) {
    if (!stream.Is(Object::Type::Stream)) return Code::Malformed;
    if (stream.dataOffset + stream.dataLength > bytes_.size()) return Code::Truncated;
    return DecodeStream(stream,
                        std::string_view(bytes_).substr(stream.dataOffset, stream.dataLength), out);
}

}  // namespace pdf
