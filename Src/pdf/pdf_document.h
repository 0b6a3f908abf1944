// pdf_document.h: a PDF file's structure as read from its bytes: the cross-reference data of
// every revision (tables, streams, hybrids, chained through /Prev), the newest trailer, and the
// objects resolved on demand, from the file or from object streams.
#ifndef VLQX_PDF_PDF_DOCUMENT_H
#define VLQX_PDF_PDF_DOCUMENT_H

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "pdf/pdf_object.h"

namespace pdf {

struct XrefEntry {
    enum class Kind { Free, Offset, InStream } kind = Kind::Free;
    std::uint64_t where = 0;  // Offset: byte offset; InStream: the object stream's number
    std::uint32_t index = 0;  // InStream: the object's index in it
    int generation = 0;
};

class Document {
  public:
    // Reads the structure of the file's bytes, which the document keeps.
    Code Load(std::string bytes);

    const std::string& Bytes() const { return bytes_; }
    const Object& Trailer() const { return *trailer_; }
    std::size_t LastXrefOffset() const { return lastXref_; }
    bool LastXrefIsStream() const { return lastIsStream_; }
    // The first object number past every one in use (the trailer's /Size, or more).
    std::int64_t NextObjectNumber() const { return size_; }
    int Revisions() const { return revisions_; }
    const std::unordered_map<std::int64_t, XrefEntry>& Entries() const { return entries_; }

    // The object of that number (null when free or absent, as the format says).
    Code Get(std::int64_t num, ObjectPtr& out);
    // o itself, or the object a reference names.
    Code Resolve(const ObjectPtr& o, ObjectPtr& out);
    // A stream's data with its filters undone.
    Code StreamData(const Object& stream, std::string& out);

  private:
    struct ObjectStream {
        std::string data;
        std::vector<std::pair<std::int64_t, std::size_t>> offsets;  // number, offset in data
        std::size_t first = 0;
    };
    Code ReadSection(std::size_t offset, ObjectPtr& trailer, std::size_t& prev);
    Code ReadTable(std::size_t& pos, ObjectPtr& trailer);
    Code ReadXrefStream(std::size_t offset, ObjectPtr& trailer);
    void Add(std::int64_t num, const XrefEntry& e);
    Code LoadObjectStream(std::int64_t num, const ObjectStream*& out);
    const std::vector<std::size_t>& Endstreams();

    std::string bytes_;
    ObjectPtr trailer_;
    std::size_t lastXref_ = 0;
    bool lastIsStream_ = false;
    std::int64_t size_ = 0;
    int revisions_ = 0;
    std::unordered_map<std::int64_t, XrefEntry> entries_;
    std::unordered_map<std::int64_t, ObjectPtr> cache_;
    std::unordered_map<std::int64_t, ObjectStream> objectStreams_;
    std::unordered_set<std::int64_t> resolving_;  // the objects being read, nested
    std::unordered_set<std::size_t> sections_;    // cross-reference sections read
    std::vector<std::size_t> endstreams_;
    bool endstreamsFound_ = false;
};

}  // namespace pdf

#endif
