// pdf_reader_fuzz.cpp: the PDF structure reader on untrusted bytes: the cross-reference chain,
// every object it lists (object streams and filters included), the page tree, the fields and the
// embedded files; and where a signature can be placed, the update, which the reader must read
// back with the new field signed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/pdf_update.h"
#include "pdf/pdf_verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdf::Document doc;
    if (doc.Load(std::string(reinterpret_cast<const char*>(data), size)) != pdf::Code::Ok) return 0;
    std::vector<std::int64_t> nums;
    for (const auto& entry : doc.Entries()) nums.push_back(entry.first);
    for (std::int64_t n : nums) {
        pdf::ObjectPtr o;
        if (doc.Get(n, o) == pdf::Code::Ok && o->Is(pdf::Object::Type::Stream)) {
            std::string bytes;
            doc.StreamData(*o, bytes);
        }
    }
    std::vector<pdf::Page> pages;
    std::vector<pdf::SignatureField> fields;
    if (pdf::Pages(doc, pages) == pdf::Code::Ok) pdf::SignatureFields(doc, pages, fields);
    std::vector<pdf::Attachment> files;
    pdf::Attachments(doc, files);
    if (pages.empty()) return 0;
    pdf::UpdateRequest req;
    const pdf::Rect& box = pages[0].mediaBox;
    req.rect = {box[0], box[1], box[0] + (box[2] - box[0]) / 2, box[1] + (box[3] - box[1]) / 2};
    req.ink = {{{0, 0, 1}, {10, 5, 0.5}}};
    req.contentsBytes = 256;
    pdf::PreparedUpdate u;
    if (pdf::PrepareUpdate(doc, req, u) != pdf::Code::Ok) return 0;
    pdf::Document again;
    if (again.Load(doc.Bytes() + u.appended) != pdf::Code::Ok) __builtin_trap();
    std::vector<pdf::Page> pages2;
    std::vector<pdf::SignatureField> fields2;
    if (pdf::Pages(again, pages2) != pdf::Code::Ok ||
        pdf::SignatureFields(again, pages2, fields2) != pdf::Code::Ok)
        __builtin_trap();
    bool found = false;
    for (const pdf::SignatureField& f : fields2) found |= f.name == u.fieldName && f.signed_;
    if (!found) __builtin_trap();
    return 0;
}
