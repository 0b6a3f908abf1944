#include <unordered_set>

#include "pdf/pdf_verify.h"

namespace pdf {

Code Attachments(Document& doc, std::vector<Attachment>& out) {
    out.clear();
    ObjectPtr root, names, tree;
    Code r = doc.Get(doc.Trailer().Get("Root")->integer, root);
    if (r != Code::Ok) return r;
    auto n = root->dict.find("Names");
    if (n == root->dict.end()) return Code::Ok;
    if ((r = doc.Resolve(n->second, names)) != Code::Ok) return r;
    if (!names->Is(Object::Type::Dict)) return Code::Ok;
    auto t = names->dict.find("EmbeddedFiles");
    if (t == names->dict.end()) return Code::Ok;
    // The name tree's nodes, each visited once, nested only so deep.
    std::vector<std::pair<ObjectPtr, int>> stack{{t->second, 0}};
    std::unordered_set<std::int64_t> seen;
    while (!stack.empty()) {
        auto [ref, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxPageTreeDepth) return Code::LimitExceeded;
        if (ref->Is(Object::Type::Ref) && !seen.insert(ref->integer).second) continue;
        ObjectPtr node;
        if ((r = doc.Resolve(ref, node)) != Code::Ok) return r;
        if (!node->Is(Object::Type::Dict)) continue;
        if (const Object* kids = node->Get("Kids"); kids && kids->Is(Object::Type::Array))
            for (auto k = kids->items.rbegin(); k != kids->items.rend(); ++k)
                stack.emplace_back(*k, depth + 1);
        const Object* list = node->Get("Names");
        if (!list || !list->Is(Object::Type::Array)) continue;
        for (std::size_t i = 0; i + 1 < list->items.size(); i += 2) {
            ObjectPtr fileSpec, ef, stream;
            if (!list->items[i]->Is(Object::Type::String) ||
                doc.Resolve(list->items[i + 1], fileSpec) != Code::Ok || !fileSpec->Is(Object::Type::Dict))
                continue;
            auto e = fileSpec->dict.find("EF");
            if (e == fileSpec->dict.end() || doc.Resolve(e->second, ef) != Code::Ok ||
                !ef->Is(Object::Type::Dict))
                continue;
            auto f = ef->dict.find("F");
            if (f == ef->dict.end() || doc.Resolve(f->second, stream) != Code::Ok ||
                !stream->Is(Object::Type::Stream))
                continue;
            Attachment a;
            a.name = list->items[i]->text;
            if ((r = doc.StreamData(*stream, a.bytes)) != Code::Ok) return r;
            a.offset = stream->dataOffset;
            out.push_back(std::move(a));
        }
    }
    return Code::Ok;
}

}  // namespace pdf
