// pdf_builder.h: PDF files written byte by byte for the PDF module's tests, each revision with a
// classic cross-reference table whose offsets are the real ones.
#pragma once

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

}  // namespace vlqx_test
