// pdf_revision.h: the objects of the revision being written, and the edits of parsed objects
// that make them; shared by the update's parts.
#ifndef VLQX_PDF_PDF_REVISION_H
#define VLQX_PDF_PDF_REVISION_H

#include <map>
#include <utility>

#include "pdf/pdf_update.h"

namespace pdf {

struct Revision {
    std::map<std::int64_t, std::pair<int, std::string>> objects;  // number: generation, body
    std::int64_t next = 0;

    std::int64_t New() { return next++; }
    void Put(std::int64_t num, int gen, const Object& o) {
        std::string body;
        Serialize(o, body);
        objects[num] = {gen, body};
    }
};

// A dictionary's copy with one entry set.
inline ObjectPtr Copy(const Object& o, const std::string& key, ObjectPtr value) {
    auto c = std::make_shared<Object>(o);
    c->type = Object::Type::Dict;
    c->dict[key] = std::move(value);
    return c;
}

// An array's copy with one item more; a missing or other object counts as empty.
inline ObjectPtr Appended(const ObjectPtr& array, ObjectPtr item) {
    std::vector<ObjectPtr> items;
    if (array && array->Is(Object::Type::Array)) items = array->items;
    items.push_back(std::move(item));
    return MakeArray(std::move(items));
}

// A stream object's body: its dictionary with /Length and the data, compressed.
Code StreamBody(Dict dict, const std::string& data, std::string& body);

// The files as associated files of the document: /EmbeddedFiles in the catalog's /Names and
// each file's /Filespec dictionary in its /AF.
Code EmbedFiles(Document& doc, Revision& rev, Dict& catalog, const std::vector<EmbeddedFile>& files,
                std::time_t when);

}  // namespace pdf

#endif
