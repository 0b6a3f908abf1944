#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pdf/pdf_filter.h"
#include "pdf/pdf_revision.h"

namespace pdf {

std::string MimeOfName(const std::string& name) {
    auto ends = [&](const char* e) {
        std::string x = e;
        return name.size() >= x.size() && name.compare(name.size() - x.size(), x.size(), x) == 0;
    };
    if (ends(".json")) return "application/json";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".txt") || ends(".minisig")) return "text/plain";
    return "application/octet-stream";
}

bool ReadEmbeddedFile(const std::string& path, const std::string& description, EmbeddedFile& out) {
    const std::filesystem::path p = std::filesystem::u8path(path);
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    out.name = p.filename().u8string();
    out.mime = MimeOfName(out.name);
    out.description = description;
    return true;
}

Code StreamBody(Dict dict, const std::string& data, std::string& body) {
    std::string packed;
    Code r = Deflate(data, packed);
    if (r != Code::Ok) return r;
    dict["Filter"] = MakeName("FlateDecode");
    dict["Length"] = MakeInt(static_cast<std::int64_t>(packed.size()));
    body.clear();
    Serialize(*MakeDict(std::move(dict)), body);
    body += "\nstream\n" + packed + "\nendstream";
    return Code::Ok;
}

Code EmbedFiles(Document& doc, Revision& rev, Dict& catalog, const std::vector<EmbeddedFile>& files,
                std::time_t when) {
    Code r;
    ObjectPtr names, tree, af;
    auto n = catalog.find("Names");
    if (n != catalog.end() && (r = doc.Resolve(n->second, names)) != Code::Ok) return r;
    Dict namesDict;
    if (names && names->Is(Object::Type::Dict)) namesDict = names->dict;
    auto t = namesDict.find("EmbeddedFiles");
    if (t != namesDict.end() && (r = doc.Resolve(t->second, tree)) != Code::Ok) return r;
    // The tree's leaves in name order; a tree of several levels would need its limits redone.
    std::vector<std::pair<std::string, ObjectPtr>> leaves;
    if (tree && tree->Is(Object::Type::Dict)) {
        if (tree->Get("Kids")) return Code::Unsupported;
        const Object* list = tree->Get("Names");
        if (list && list->Is(Object::Type::Array)) {
            for (std::size_t i = 0; i + 1 < list->items.size(); i += 2)
                if (list->items[i]->Is(Object::Type::String))
                    leaves.emplace_back(list->items[i]->text, list->items[i + 1]);
        }
    }
    auto a = catalog.find("AF");
    if (a != catalog.end() && (r = doc.Resolve(a->second, af)) != Code::Ok) return r;
    ObjectPtr afList = af && af->Is(Object::Type::Array) ? af : MakeArray({});

    for (const EmbeddedFile& f : files) {
        std::string key = PdfText(f.name);
        if (f.name.empty() || std::any_of(leaves.begin(), leaves.end(),
                                          [&](const auto& l) { return l.first == key; }))
            return Code::BadInput;
        std::int64_t streamNum = rev.New(), specNum = rev.New();
        Dict stream{
            {"Type", MakeName("EmbeddedFile")},
            {"Params", MakeDict({{"Size", MakeInt(static_cast<std::int64_t>(f.bytes.size()))},
                                 {"ModDate", MakeString(PdfDate(when))}})}};
        if (!f.mime.empty()) stream["Subtype"] = MakeName(f.mime);
        std::string body;
        if ((r = StreamBody(std::move(stream), f.bytes, body)) != Code::Ok) return r;
        rev.objects[streamNum] = {0, body};
        Dict fileSpec{{"Type", MakeName("Filespec")},
                      {"F", MakeString(key)},
                      {"UF", MakeString(key)},
                      {"EF", MakeDict({{"F", MakeRef(streamNum)}, {"UF", MakeRef(streamNum)}})},
                      {"AFRelationship", MakeName("Supplement")}};
        if (!f.description.empty()) fileSpec["Desc"] = MakeString(PdfText(f.description));
        rev.Put(specNum, 0, *MakeDict(std::move(fileSpec)));
        leaves.emplace_back(key, MakeRef(specNum));
        afList = Appended(afList, MakeRef(specNum));
    }
    std::stable_sort(leaves.begin(), leaves.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<ObjectPtr> flat;
    for (auto& [key, value] : leaves) {
        flat.push_back(MakeString(key));
        flat.push_back(value);
    }
    std::int64_t treeNum = rev.New();
    rev.Put(treeNum, 0, *MakeDict({{"Names", MakeArray(std::move(flat))}}));
    namesDict["EmbeddedFiles"] = MakeRef(treeNum);
    catalog["Names"] = MakeDict(std::move(namesDict));
    catalog["AF"] = afList;
    return Code::Ok;
}

}  // namespace pdf
