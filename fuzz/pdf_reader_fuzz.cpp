// pdf_reader_fuzz.cpp: the PDF structure reader on untrusted bytes: the cross-reference chain,
// every object it lists (object streams and filters included), the page tree, the fields and the
// embedded files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    return 0;
}
