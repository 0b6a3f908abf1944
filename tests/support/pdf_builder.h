// pdf_builder.h: PDF files written byte by byte for the PDF module's tests: revisions with
// classic cross-reference tables whose offsets are the real ones, and a file of object streams.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vlqx_test {

// Objects appended one by one, then a table listing them; a later table makes a revision.
struct Builder {
    std::string bytes = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::size_t lastXref = 0;

    std::size_t Object(int num, const std::string& body) {
        std::size_t at = bytes.size();
        bytes += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        return at;
    }
    void Table(const std::vector<std::pair<int, std::size_t>>& entries,
               const std::string& trailer) {
        lastXref = bytes.size();
        bytes += "xref\n";
        for (const auto& [num, at] : entries) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
            bytes += std::to_string(num) + " 1\n" + line;
        }
        bytes += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(lastXref) + "\n%%EOF\n";
    }
};

inline const char* kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
inline const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 595 842] >>";
inline const char* kPage = "<< /Type /Page /Parent 2 0 R >>";

inline Builder OnePage(const std::string& extraTrailer = "") {
    Builder b;
    auto a = b.Object(1, kCatalog), p = b.Object(2, kPages), q = b.Object(3, kPage);
    b.Table({{1, a}, {2, p}, {3, q}}, "<< /Size 4 /Root 1 0 R " + extraTrailer + ">>");
    return b;
}

inline std::string Deflate(const std::string& in) {
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()),
             in.size());
    out.resize(n);
    return out;
}

inline  // Objects 2 and 3 in object stream 4, listed by cross-reference stream 5 whose rows use the
        // PNG
    // "up" predictor. A hybrid file lists only 1 and 4 in a classic table whose /XRefStm names 5.
    std::string
    ObjectStreamFile(bool hybrid) {
    Builder b;
    std::string inner = std::string(kPages) + "\n" + kPage;
    std::string header = "2 0 3 " + std::to_string(std::string(kPages).size() + 1) + " ";
    std::string objstm = header + inner;
    auto a = b.Object(1, kCatalog);
    std::string packed = Deflate(objstm);
    auto s = b.Object(4, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) +
                             " /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
                             " >>\nstream\n" + packed + "\nendstream");
    std::size_t xref = b.bytes.size();
    std::vector<std::vector<unsigned char>> rows = {
        {0, 0, 0, 0, 0, 0xFF, 0xFF}, {1, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 4, 0, 0},
        {2, 0, 0, 0, 4, 0, 1},       {1, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0}};
    auto put = [](std::vector<unsigned char>& r, std::size_t v) {
        for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    put(rows[1], a);
    put(rows[4], s);
    put(rows[5], xref);
    std::string raw, prev(7, '\0');
    for (auto& r : rows) {
        raw += '\x02';
        for (int i = 0; i < 7; ++i) raw += static_cast<char>(r[i] - prev[i]);
        prev.assign(r.begin(), r.end());
    }
    std::string data = Deflate(raw);
    b.bytes +=
        "5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R /Filter /FlateDecode "
        "/DecodeParms << /Columns 7 /Predictor 12 >> /Length " +
        std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    if (hybrid)
        b.Table({{1, a}, {4, s}},
                "<< /Size 6 /Root 1 0 R /XRefStm " + std::to_string(xref) + " >>");
    else
        b.bytes += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return b.bytes;
}

}  // namespace vlqx_test
