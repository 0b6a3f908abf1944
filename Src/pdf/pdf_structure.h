// pdf_structure.h: what a signer needs of a document's logical structure: its pages (with their
// inherited media boxes) and its signature fields.
#ifndef VLQX_PDF_PDF_STRUCTURE_H
#define VLQX_PDF_PDF_STRUCTURE_H

#include <array>

#include "pdf/pdf_document.h"

namespace pdf {

using Rect = std::array<double, 4>;  // x1 y1 x2 y2 in points

struct Page {
    std::int64_t num = 0;  // the page object's number
    int generation = 0;
    ObjectPtr dict;
    Rect mediaBox{0, 0, 612, 792};
};

struct SignatureField {
    std::string name;         // the full name, parts joined by "."
    std::int64_t num = 0;     // the field's object
    bool signed_ = false;     // it has a value
    std::int64_t widget = 0;  // the widget annotation's object (the field's own when merged)
    Rect rect{0, 0, 0, 0};
    int page = -1;  // index into Pages(), -1 when no page lists the widget
};

Code Pages(Document& doc, std::vector<Page>& out);
Code SignatureFields(Document& doc, const std::vector<Page>& pages,
                     std::vector<SignatureField>& out);
// The signature dictionary of a signed field (its /V).
Code SignatureValue(Document& doc, const SignatureField& field, ObjectPtr& out);
// The rectangle an array holds, normalised so that x1 <= x2 and y1 <= y2.
bool ReadRect(Document& doc, const ObjectPtr& o, Rect& out);

}  // namespace pdf

#endif
