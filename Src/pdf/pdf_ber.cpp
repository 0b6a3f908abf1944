#include "pdf/pdf_ber.h"

#include "pdf/pdf_verify.h"

namespace pdf {

bool Open(const std::string& el, unsigned char& tag, std::string& content) {
    auto p = reinterpret_cast<const unsigned char*>(el.data());
    const std::size_t n = el.size();
    if (n < 2 || (p[0] & 0x1f) == 0x1f || BerLength(p, n) != n) return false;
    tag = p[0];
    if (p[1] == 0x80)
        content = el.substr(2, n - 4);
    else
        content = el.substr(p[1] & 0x80 ? 2 + (p[1] & 0x7f) : 2);
    return true;
}

bool Children(const std::string& content, std::vector<Element>& out) {
    auto p = reinterpret_cast<const unsigned char*>(content.data());
    for (std::size_t i = 0; i < content.size();) {
        const std::size_t len = BerLength(p + i, content.size() - i);
        if (len == 0) return false;
        out.push_back({p[i], content.substr(i, len)});
        i += len;
    }
    return true;
}

bool SignerInfoParts(const std::string& cms, std::vector<Element>& parts) {
    std::string at = cms, content;
    unsigned char tag = 0;
    for (int index : kSignerInfoPath) {
        std::vector<Element> kids;
        if (!Open(at, tag, content) || !(tag & 0x20) || !Children(content, kids) || kids.empty())
            return false;
        const int i = index < 0 ? static_cast<int>(kids.size()) - 1 : index;
        if (i >= static_cast<int>(kids.size())) return false;
        at = kids[i].whole;
    }
    return Open(at, tag, content) && tag == 0x30 && Children(content, parts);
}

}  // namespace pdf
