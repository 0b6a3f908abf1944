// pdf_ber.h: the few steps through a CMS's BER that libksba offers no call for: an element's
// parts, and the path to a SignedData's SignerInfo.
#ifndef VLQX_PDF_PDF_BER_H
#define VLQX_PDF_PDF_BER_H

#include <string>
#include <vector>

namespace pdf {

struct Element {
    unsigned char tag;
    std::string whole;  // its encoding, header included
};

// The tag and content of the one BER element that el is (definite or indefinite length, tag
// numbers below 31); false for anything else.
bool Open(const std::string& el, unsigned char& tag, std::string& content);
// The elements that content is made of, in their order.
bool Children(const std::string& content, std::vector<Element>& out);

// ContentInfo / [0] / SignedData / signerInfos (its last part) / the first SignerInfo: each
// level's index, -1 for the last.
constexpr int kSignerInfoPath[] = {1, 0, -1, 0};
// The parts of the CMS's first SignerInfo, following kSignerInfoPath.
bool SignerInfoParts(const std::string& cms, std::vector<Element>& parts);

}  // namespace pdf

#endif
