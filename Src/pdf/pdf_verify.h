// pdf_verify.h: the checks of a signed PDF: for each signature its byte range, the CMS digest and
// signature over it, and its signer against trust anchors; and the files the document carries.
#ifndef VLQX_PDF_PDF_VERIFY_H
#define VLQX_PDF_PDF_VERIFY_H

#include "pdf/pdf_structure.h"

namespace pdf {

struct Check {
    std::string name;  // "<field>: <what>"
    bool ok = false;
    std::string detail;
};

// One check line per property of every signed field, in the fields' order; anchors are DER
// certificates. Code::Ok unless the document itself cannot be read.
Code VerifySignatures(Document& doc, const std::vector<std::string>& anchors,
                      std::vector<Check>& checks);

// For each signature that carries a signature-time-stamp token: its imprint (SHA-256 of the
// signature value), its signature by the authority's certificate (DER; empty: a failed check)
// and that certificate's purpose; required: a signature without a token is a failed check.
Code CheckTimestamps(Document& doc, const std::string& authorityDer, bool required,
                     std::vector<Check>& checks);

struct Attachment {
    std::string name;  // as the tree names it
    std::string bytes;
    std::size_t offset = 0;  // where its stream object lies in the file
};
// The files of the catalog's /Names /EmbeddedFiles tree.
Code Attachments(Document& doc, std::vector<Attachment>& out);

// The length of the BER element at p within its n bytes; 0 when it does not end inside them.
std::size_t BerLength(const unsigned char* p, std::size_t n, int depth = 0);

// The offsets at which the file's revisions end: after each "%%EOF" and its end of line.
std::vector<std::size_t> RevisionEnds(const std::string& bytes);

}  // namespace pdf

#endif
