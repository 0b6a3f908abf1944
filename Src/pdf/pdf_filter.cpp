#include "pdf/pdf_filter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace pdf {

Code Inflate(std::string_view in, std::string& out, std::size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Code::Malformed;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    int r = Z_OK;
    out.clear();
    while (r != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) break;
        std::size_t got = sizeof buf - z.avail_out;
        if (out.size() + got > limit) {
            inflateEnd(&z);
            return Code::LimitExceeded;
        }
        out.append(buf, got);
        if (r == Z_BUF_ERROR || (got == 0 && z.avail_in == 0)) break;
    }
    inflateEnd(&z);
    // Many writers leave the checksum out: what inflated is kept.
    return r == Z_STREAM_END || r == Z_BUF_ERROR || r == Z_OK ? Code::Ok : Code::Malformed;
}

Code Deflate(std::string_view in, std::string& out) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    out.assign(n, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()),
                  static_cast<uLong>(in.size()), Z_BEST_COMPRESSION) != Z_OK)
        return Code::BadInput;
    out.resize(n);
    return Code::Ok;
}

namespace {

int Param(const Object* parms, const char* key, int fallback) {
    const Object* v = parms ? parms->Get(key) : nullptr;
    return v && v->Is(Object::Type::Int) ? static_cast<int>(v->integer) : fallback;
}

Code UndoPng(std::string& data, int columns, int colors, int bits) {
    if (columns <= 0 || colors <= 0 || bits <= 0 || columns > (1 << 20) || colors > 32 || bits > 16)
        return Code::Malformed;
    std::size_t bpp = std::max<std::size_t>(1, (static_cast<std::size_t>(colors) * bits + 7) / 8);
    std::size_t row = (static_cast<std::size_t>(columns) * colors * bits + 7) / 8;
    std::string out;
    std::string prev(row, '\0');
    for (std::size_t at = 0; at + 1 + row <= data.size(); at += 1 + row) {
        unsigned type = static_cast<unsigned char>(data[at]);
        std::string cur = data.substr(at + 1, row);
        for (std::size_t i = 0; i < row; ++i) {
            int a = i >= bpp ? static_cast<unsigned char>(cur[i - bpp]) : 0;
            int b = static_cast<unsigned char>(prev[i]);
            int c = i >= bpp ? static_cast<unsigned char>(prev[i - bpp]) : 0;
            int x = static_cast<unsigned char>(cur[i]);
            switch (type) {
                case 0:
                    break;
                case 1:
                    x += a;
                    break;
                case 2:
                    x += b;
                    break;
                case 3:
                    x += (a + b) / 2;
                    break;
                case 4: {
                    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                        pc = std::abs(p - c);
                    x += pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                    break;
                }
                default:
                    return Code::Malformed;
            }
            cur[i] = static_cast<char>(x & 0xFF);
        }
        out += cur;
        prev = cur;
    }
    data.swap(out);
    return Code::Ok;
}

}  // namespace

Code DecodeStream(const Object& dict, std::string_view raw, std::string& out) {
    const Object* filter = dict.Get("Filter");
    const Object* parms = dict.Get("DecodeParms");
    if (filter && filter->Is(Object::Type::Array)) {
        if (filter->items.empty()) {
            filter = nullptr;
        } else if (filter->items.size() == 1) {
            filter = filter->items[0].get();
            if (parms && parms->Is(Object::Type::Array))
                parms = parms->items.empty() ? nullptr : parms->items[0].get();
        } else {
            return Code::Unsupported;
        }
    }
    if (!filter || filter->Is(Object::Type::Null)) {
        out.assign(raw);
        return Code::Ok;
    }
    if (!filter->Is(Object::Type::Name) || (filter->text != "FlateDecode" && filter->text != "Fl"))
        return Code::Unsupported;
    if (parms && !parms->Is(Object::Type::Dict)) parms = nullptr;
    Code r = Inflate(raw, out);
    if (r != Code::Ok) return r;
    int predictor = Param(parms, "Predictor", 1);
    if (predictor >= 10)
        return UndoPng(out, Param(parms, "Columns", 1), Param(parms, "Colors", 1),
                       Param(parms, "BitsPerComponent", 8));
    return predictor == 1 ? Code::Ok : Code::Unsupported;
}

}  // namespace pdf
