#include "pdf/pdf_update.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "pdf/pdf_filter.h"
#include "pdf/pdf_revision.h"

namespace pdf {

namespace {

ObjectPtr RectArray(const Rect& r) {
    return MakeArray({MakeReal(r[0]), MakeReal(r[1]), MakeReal(r[2]), MakeReal(r[3])});
}

// The page's /Annots with the widget added: in the page, or in the array object it names.
Code AddAnnotation(Document& doc, Revision& rev, const Page& page, std::int64_t widget) {
    auto a = page.dict->dict.find("Annots");
    if (a != page.dict->dict.end() && a->second->Is(Object::Type::Ref)) {
        ObjectPtr arr;
        Code r = doc.Resolve(a->second, arr);
        if (r != Code::Ok) return r;
        rev.Put(a->second->integer, a->second->generation, *Appended(arr, MakeRef(widget)));
        return Code::Ok;
    }
    ObjectPtr arr = a == page.dict->dict.end() ? nullptr : a->second;
    rev.Put(page.num, page.generation, *Copy(*page.dict, "Annots", Appended(arr, MakeRef(widget))));
    return Code::Ok;
}

// The catalog's form with /SigFlags 3 and, for a new field, the field listed.
Code UpdateForm(Document& doc, Revision& rev, Dict& catalog, bool& catalogChanged,
                std::int64_t newField) {
    ObjectPtr form;
    Code r;
    auto af = catalog.find("AcroForm");
    if (af != catalog.end() && (r = doc.Resolve(af->second, form)) != Code::Ok) return r;
    Dict d;
    if (form && form->Is(Object::Type::Dict)) d = form->dict;
    if (newField) {
        ObjectPtr fields;
        auto f = d.find("Fields");
        if (f != d.end() && (r = doc.Resolve(f->second, fields)) != Code::Ok) return r;
        d["Fields"] = Appended(fields, MakeRef(newField));
    }
    d["SigFlags"] = MakeInt(3);
    if (af != catalog.end() && af->second->Is(Object::Type::Ref)) {
        rev.Put(af->second->integer, af->second->generation, *MakeDict(std::move(d)));
    } else {
        std::int64_t formNum = rev.New();
        rev.Put(formNum, 0, *MakeDict(std::move(d)));
        catalog["AcroForm"] = MakeRef(formNum);
        catalogChanged = true;
    }
    return Code::Ok;
}

std::string UniqueName(const std::vector<SignatureField>& fields) {
    std::set<std::string> names;
    for (const auto& f : fields) names.insert(f.name);
    for (int i = 1;; ++i) {
        std::string n = "Signature" + std::to_string(i);
        if (!names.count(n)) return n;
    }
}

// The cross-reference section of the revision and its trailer; a stream after a stream.
void WriteXref(Document& doc, const std::map<std::int64_t, std::pair<int, std::size_t>>& at,
               std::int64_t size, std::size_t base, std::string& out) {
    Dict trailer;
    trailer["Size"] = MakeInt(size);
    for (const char* key : {"Root", "Info", "ID"})
        if (auto it = doc.Trailer().dict.find(key); it != doc.Trailer().dict.end())
            trailer[key] = it->second;
    trailer["Prev"] = MakeInt(static_cast<std::int64_t>(doc.LastXrefOffset()));
    // Runs of consecutive numbers, each a subsection.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const auto& [num, e] : at) {
        if (!runs.empty() && runs.back().first + runs.back().second == num)
            ++runs.back().second;
        else
            runs.emplace_back(num, 1);
    }
    std::size_t xrefAt = base + out.size();
    if (!doc.LastXrefIsStream()) {
        out += "xref\n";
        for (const auto& [first, count] : runs) {
            out += std::to_string(first) + ' ' + std::to_string(count) + '\n';
            for (std::int64_t n = first; n < first + count; ++n) {
                char line[32];
                std::snprintf(line, sizeof line, "%010zu %05d n \n", at.at(n).second,
                              at.at(n).first);
                out += line;
            }
        }
        out += "trailer\n";
        Serialize(*MakeDict(trailer), out);
        out += '\n';
    } else {
        std::string rows;
        auto row = [&rows](std::size_t offset, int gen) {
            rows += '\x01';
            for (int i = 3; i >= 0; --i) rows += static_cast<char>((offset >> (8 * i)) & 0xFF);
            rows += static_cast<char>((gen >> 8) & 0xFF);
            rows += static_cast<char>(gen & 0xFF);
        };
        std::vector<ObjectPtr> index;
        for (const auto& [first, count] : runs) {
            index.push_back(MakeInt(first));
            index.push_back(MakeInt(count));
            for (std::int64_t n = first; n < first + count; ++n)
                row(at.at(n).second, at.at(n).first);
        }
        // The stream lists itself: it is the revision's last object, size - 1.
        index.push_back(MakeInt(size - 1));
        index.push_back(MakeInt(1));
        row(xrefAt, 0);
        trailer["Type"] = MakeName("XRef");
        trailer["W"] = MakeArray({MakeInt(1), MakeInt(4), MakeInt(2)});
        trailer["Index"] = MakeArray(std::move(index));
        trailer["Length"] = MakeInt(static_cast<std::int64_t>(rows.size()));
        out += std::to_string(size - 1) + " 0 obj\n";
        Serialize(*MakeDict(trailer), out);
        out += "\nstream\n" + rows + "\nendstream\nendobj\n";
    }
    out += "startxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
}

}  // namespace

Code PrepareUpdate(Document& doc, const UpdateRequest& req, PreparedUpdate& out) {
    out = PreparedUpdate{};
    if (req.contentsBytes < 256 || req.contentsBytes > (1u << 20)) return Code::BadInput;
    std::vector<Page> pages;
    std::vector<SignatureField> fields;
    Code r = Pages(doc, pages);
    if (r == Code::Ok) r = SignatureFields(doc, pages, fields);
    if (r != Code::Ok) return r;

    Revision rev;
    rev.next = doc.NextObjectNumber();
    const Object* rootRef = doc.Trailer().Get("Root");
    ObjectPtr root;
    if ((r = doc.Get(rootRef->integer, root)) != Code::Ok) return r;
    if (!root->Is(Object::Type::Dict)) return Code::Malformed;
    Dict catalog = root->dict;
    bool catalogChanged = false;
    const SignatureField* existing = nullptr;
    Rect rect = req.rect;
    int pageIndex = req.page - 1;
    if (!req.field.empty()) {
        for (const auto& f : fields)
            if (f.name == req.field) existing = &f;
        if (!existing) return Code::NoSuchField;
        if (existing->signed_) return Code::FieldSigned;
        rect = existing->rect;
        pageIndex = existing->page;
    } else {
        if (pageIndex < 0 || pageIndex >= static_cast<int>(pages.size())) return Code::NoSuchPage;
        const Rect& mb = pages[pageIndex].mediaBox;
        if (!(rect[2] > rect[0] && rect[3] > rect[1]) || rect[0] < mb[0] || rect[1] < mb[1] ||
            rect[2] > mb[2] || rect[3] > mb[3])
            return Code::RectOffPage;
    }
    double w = rect[2] - rect[0], h = rect[3] - rect[1];
    // A field of no size is an invisible signature: it is given no appearance.
    bool visible = w > 0 && h > 0;
    if (!visible && !existing) return Code::RectOffPage;

    // The appearance: the ink as a compressed form XObject of the rectangle's size.
    std::int64_t apNum = visible ? rev.New() : 0, sigNum = rev.New();
    if (visible) {
        // Text lines take the box's lower quarter, the ink the rest.
        double band = req.text.empty() ? 0 : h / 4;
        Dict fonts{{"Helv", MakeDict({{"Type", MakeName("Font")},
                                      {"Subtype", MakeName("Type1")},
                                      {"BaseFont", MakeName("Helvetica")},
                                      {"Encoding", MakeName("WinAnsiEncoding")}})}};
        Dict ap{{"Type", MakeName("XObject")},
                {"Subtype", MakeName("Form")},
                {"BBox", RectArray({0, 0, w, h})},
                {"Resources", MakeDict(band > 0 ? Dict{{"Font", MakeDict(fonts)}} : Dict{})}};
        std::string content = InkContent(req.ink, w, h - band, req.inkWidth, req.inkRgb);
        if (band > 0) {
            char shift[48];
            std::snprintf(shift, sizeof shift, "q 1 0 0 1 0 %.2f cm\n", band);
            content = shift + content + "Q\n" + TextContent(req.text, w, band);
        }
        std::string apBody;
        r = StreamBody(std::move(ap), content, apBody);
        if (r != Code::Ok) return r;
        rev.objects[apNum] = {0, apBody};
    }

    Dict apDict{{"N", MakeRef(apNum)}};
    if (existing) {
        ObjectPtr field, widget;
        if ((r = doc.Get(existing->num, field)) != Code::Ok) return r;
        int gen = doc.Entries().at(existing->num).generation;
        if (!visible) {
            rev.Put(existing->num, gen, *Copy(*field, "V", MakeRef(sigNum)));
        } else if (existing->widget == existing->num) {
            ObjectPtr f = Copy(*field, "V", MakeRef(sigNum));
            rev.Put(existing->num, gen, *Copy(*f, "AP", MakeDict(apDict)));
        } else {
            if ((r = doc.Get(existing->widget, widget)) != Code::Ok) return r;
            rev.Put(existing->num, gen, *Copy(*field, "V", MakeRef(sigNum)));
            rev.Put(existing->widget, doc.Entries().at(existing->widget).generation,
                    *Copy(*widget, "AP", MakeDict(apDict)));
        }
        out.fieldObject = existing->num;
        out.fieldName = existing->name;
        if ((r = UpdateForm(doc, rev, catalog, catalogChanged, 0)) != Code::Ok) return r;
    } else {
        std::int64_t fieldNum = rev.New();
        const Page& page = pages[pageIndex];
        out.fieldName = UniqueName(fields);
        Dict field{{"Type", MakeName("Annot")}, {"Subtype", MakeName("Widget")},
                   {"FT", MakeName("Sig")},     {"T", MakeString(out.fieldName)},
                   {"F", MakeInt(132)},  // print, locked
                   {"Rect", RectArray(rect)},   {"P", MakeRef(page.num, page.generation)},
                   {"V", MakeRef(sigNum)},      {"AP", MakeDict(apDict)}};
        rev.Put(fieldNum, 0, *MakeDict(std::move(field)));
        out.fieldObject = fieldNum;
        if ((r = AddAnnotation(doc, rev, page, fieldNum)) != Code::Ok) return r;
        if ((r = UpdateForm(doc, rev, catalog, catalogChanged, fieldNum)) != Code::Ok) return r;
    }

    if (!req.embed.empty()) {
        if ((r = EmbedFiles(doc, rev, catalog, req.embed, req.when)) != Code::Ok) return r;
        catalogChanged = true;
    }
    if (catalogChanged) rev.Put(rootRef->integer, rootRef->generation, *MakeDict(catalog));

    // The signature dictionary, its /ByteRange and /Contents filled in once offsets are known.
    std::string sig = "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/ByteRange";
    const std::string rangeSlot = "[0 0000000000 0000000000 0000000000]";
    std::size_t rangeAt = sig.size();
    sig += rangeSlot + "/Contents";
    std::size_t contentsAt = sig.size();
    sig += '<' + std::string(req.contentsBytes * 2, '0') + '>';
    Dict rest{{"M", MakeString(PdfDate(req.when))}};
    if (!req.name.empty()) rest["Name"] = MakeString(PdfText(req.name));
    if (!req.reason.empty()) rest["Reason"] = MakeString(PdfText(req.reason));
    if (!req.location.empty()) rest["Location"] = MakeString(PdfText(req.location));
    for (const auto& [k, v] : rest) {
        sig += '/' + k + ' ';
        Serialize(*v, sig);
    }
    sig += ">>";
    rev.objects[sigNum] = {0, sig};

    const std::string& in = doc.Bytes();
    out.inputSize = in.size();
    std::string& a = out.appended;
    if (!in.empty() && in.back() != '\n' && in.back() != '\r') a += '\n';
    std::map<std::int64_t, std::pair<int, std::size_t>> at;
    std::size_t sigBodyAt = 0;
    for (const auto& [num, body] : rev.objects) {
        at[num] = {body.first, in.size() + a.size()};
        a += std::to_string(num) + ' ' + std::to_string(body.first) + " obj\n";
        if (num == sigNum) sigBodyAt = a.size();
        a += body.second + "\nendobj\n";
    }
    std::int64_t size = rev.next + (doc.LastXrefIsStream() ? 1 : 0);
    WriteXref(doc, at, size, in.size(), a);

    out.contentsAt = in.size() + sigBodyAt + contentsAt;
    out.contentsLength = req.contentsBytes * 2 + 2;
    std::uint64_t total = in.size() + a.size();
    out.byteRange = {0, out.contentsAt, out.contentsAt + out.contentsLength,
                     total - (out.contentsAt + out.contentsLength)};
    std::string range = "[0 " + std::to_string(out.byteRange[1]) + ' ' +
                        std::to_string(out.byteRange[2]) + ' ' + std::to_string(out.byteRange[3]) +
                        ']';
    range.resize(rangeSlot.size(), ' ');
    a.replace(sigBodyAt + rangeAt, rangeSlot.size(), range);
    return Code::Ok;
}

Code FillContents(PreparedUpdate& u, const std::string& der) {
    static const char* hex = "0123456789ABCDEF";
    if (der.size() * 2 > u.contentsLength - 2) return Code::Crypto;
    std::size_t at = u.contentsAt - u.inputSize + 1;
    for (std::size_t i = 0; i < der.size(); ++i) {
        u.appended[at + 2 * i] = hex[static_cast<unsigned char>(der[i]) >> 4];
        u.appended[at + 2 * i + 1] = hex[static_cast<unsigned char>(der[i]) & 15];
    }
    return Code::Ok;
}

}  // namespace pdf
