#include "pdf/pdf_structure.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace pdf {

bool ReadRect(Document& doc, const ObjectPtr& o, Rect& out) {
    ObjectPtr a;
    if (doc.Resolve(o, a) != Code::Ok || !a->Is(Object::Type::Array) || a->items.size() != 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        ObjectPtr n;
        if (doc.Resolve(a->items[i], n) != Code::Ok) return false;
        if (n->Is(Object::Type::Int))
            v[i] = static_cast<double>(n->integer);
        else if (n->Is(Object::Type::Real))
            v[i] = n->real;
        else
            return false;
    }
    out = {std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    return true;
}

namespace {

struct Frame {
    ObjectPtr node;
    std::int64_t num;
    int gen;
    Rect box;
    int depth;
};

}  // namespace

Code Pages(Document& doc, std::vector<Page>& out) {
    out.clear();
    ObjectPtr root, pages;
    Code r = doc.Get(doc.Trailer().Get("Root")->integer, root);
    if (r != Code::Ok) return r;
    if (!root->Is(Object::Type::Dict)) return Code::Malformed;
    auto it = root->dict.find("Pages");
    if (it == root->dict.end() || !it->second->Is(Object::Type::Ref)) return Code::Malformed;
    if ((r = doc.Resolve(it->second, pages)) != Code::Ok) return r;
    std::unordered_set<std::int64_t> seen{it->second->integer};
    // Depth first with an explicit stack, kids in their order.
    std::vector<Frame> stack{
        {pages, it->second->integer, it->second->generation, Rect{0, 0, 612, 792}, 0}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (!f.node->Is(Object::Type::Dict)) return Code::Malformed;
        Rect box = f.box;
        auto mb = f.node->dict.find("MediaBox");
        if (mb != f.node->dict.end()) ReadRect(doc, mb->second, box);
        const Object* type = f.node->Get("Type");
        auto kids = f.node->dict.find("Kids");
        if (kids == f.node->dict.end() || (type && type->text == "Page")) {
            out.push_back(Page{f.num, f.gen, f.node, box});
            continue;
        }
        if (f.depth >= kMaxPageTreeDepth) return Code::LimitExceeded;
        ObjectPtr list;
        if ((r = doc.Resolve(kids->second, list)) != Code::Ok) return r;
        if (!list->Is(Object::Type::Array)) return Code::Malformed;
        for (auto k = list->items.rbegin(); k != list->items.rend(); ++k) {
            if (!(*k)->Is(Object::Type::Ref)) return Code::Malformed;
            if (!seen.insert((*k)->integer).second) return Code::Malformed;  // a cycle
            ObjectPtr kid;
            if ((r = doc.Resolve(*k, kid)) != Code::Ok) return r;
            stack.push_back({kid, (*k)->integer, (*k)->generation, box, f.depth + 1});
        }
        if (seen.size() > kMaxObjects) return Code::LimitExceeded;
    }
    return Code::Ok;
}

Code SignatureValue(Document& doc, const SignatureField& field, ObjectPtr& out) {
    ObjectPtr dict;
    if (Code r = doc.Get(field.num, dict); r != Code::Ok) return r;
    return doc.Resolve(dict->dict.at("V"), out);
}

Code SignatureFields(Document& doc, const std::vector<Page>& pages,
                     std::vector<SignatureField>& out) {
    out.clear();
    ObjectPtr root, form, fields;
    Code r = doc.Get(doc.Trailer().Get("Root")->integer, root);
    if (r != Code::Ok) return r;
    auto af = root->dict.find("AcroForm");
    if (af == root->dict.end()) return Code::Ok;
    if ((r = doc.Resolve(af->second, form)) != Code::Ok) return r;
    if (!form->Is(Object::Type::Dict)) return Code::Ok;
    auto fl = form->dict.find("Fields");
    if (fl == form->dict.end()) return Code::Ok;
    if ((r = doc.Resolve(fl->second, fields)) != Code::Ok) return r;
    if (!fields->Is(Object::Type::Array)) return Code::Malformed;

    struct Item {
        ObjectPtr ref;
        std::string prefix;
        std::string type;  // /FT inherited
        int depth;
    };
    // Which page lists each annotation, found once for all fields.
    std::unordered_map<std::int64_t, int> widgetPage;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        ObjectPtr annots;
        auto a = pages[p].dict->dict.find("Annots");
        if (a == pages[p].dict->dict.end() || doc.Resolve(a->second, annots) != Code::Ok ||
            !annots->Is(Object::Type::Array))
            continue;
        for (const auto& x : annots->items)
            if (x->Is(Object::Type::Ref)) widgetPage.emplace(x->integer, static_cast<int>(p));
    }
    std::vector<Item> stack;
    for (auto k = fields->items.rbegin(); k != fields->items.rend(); ++k)
        stack.push_back({*k, "", "", 0});
    std::unordered_set<std::int64_t> seen;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (!it.ref->Is(Object::Type::Ref) || !seen.insert(it.ref->integer).second) continue;
        if (it.depth > kMaxPageTreeDepth) return Code::LimitExceeded;
        ObjectPtr field;
        if ((r = doc.Resolve(it.ref, field)) != Code::Ok) return r;
        if (!field->Is(Object::Type::Dict)) continue;
        std::string name = it.prefix;
        if (const Object* t = field->Get("T"); t && t->Is(Object::Type::String))
            name = name.empty() ? t->text : name + "." + t->text;
        std::string type = it.type;
        if (const Object* ft = field->Get("FT"); ft && ft->Is(Object::Type::Name)) type = ft->text;
        const Object* kids = field->Get("Kids");
        bool hasFieldKids = false;
        if (kids && kids->Is(Object::Type::Array)) {
            for (const auto& k : kids->items) {
                ObjectPtr kid;
                if (k->Is(Object::Type::Ref) && doc.Resolve(k, kid) == Code::Ok &&
                    kid->Is(Object::Type::Dict) && kid->Get("T"))
                    hasFieldKids = true;
            }
        }
        if (hasFieldKids) {
            for (auto k = kids->items.rbegin(); k != kids->items.rend(); ++k)
                stack.push_back({*k, name, type, it.depth + 1});
            continue;
        }
        if (type != "Sig") continue;
        SignatureField sf;
        sf.name = name;
        sf.num = it.ref->integer;
        const Object* v = field->Get("V");
        sf.signed_ = v && !v->Is(Object::Type::Null);
        sf.widget = sf.num;
        ObjectPtr widget = field;
        if (kids && kids->Is(Object::Type::Array) && !kids->items.empty() &&
            kids->items[0]->Is(Object::Type::Ref)) {
            sf.widget = kids->items[0]->integer;
            if ((r = doc.Resolve(kids->items[0], widget)) != Code::Ok) return r;
        }
        if (widget->Is(Object::Type::Dict)) {
            auto rect = widget->dict.find("Rect");
            if (rect != widget->dict.end()) ReadRect(doc, rect->second, sf.rect);
        }
        auto onPage = widgetPage.find(sf.widget);
        if (onPage != widgetPage.end()) sf.page = onPage->second;
        out.push_back(sf);
    }
    return Code::Ok;
}

}  // namespace pdf
