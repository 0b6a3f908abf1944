// The PDF structure reader on files built here byte by byte: revisions chained through /Prev,
// cross-reference streams with object streams, and each kind of damage answered with its code.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "pdf/pdf_filter.h"
#include "pdf/pdf_structure.h"
#include "support/pdf_builder.h"

namespace {

using vlqx_test::Builder;
using vlqx_test::kCatalog;
using vlqx_test::kPage;
using vlqx_test::kPages;
using vlqx_test::OnePage;

pdf::Code LoadCode(std::string bytes) {
    pdf::Document doc;
    return doc.Load(std::move(bytes));
}

std::string Deflate(const std::string& in) {
    uLongf n = compressBound(in.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()),
             in.size());
    out.resize(n);
    return out;
}

TEST(PdfReader, ReadsPagesThroughInheritedMediaBox) {
    pdf::Document doc;
    ASSERT_EQ(doc.Load(OnePage().bytes), pdf::Code::Ok);
    std::vector<pdf::Page> pages;
    ASSERT_EQ(pdf::Pages(doc, pages), pdf::Code::Ok);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].num, 3);
    EXPECT_EQ(pages[0].mediaBox, (pdf::Rect{0, 0, 595, 842}));
}

TEST(PdfReader, NewestRevisionWinsAlongPrev) {
    Builder b = OnePage();
    std::size_t first = b.lastXref;
    auto q = b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>");
    b.Table({{3, q}}, "<< /Size 4 /Root 1 0 R /Prev " + std::to_string(first) + " >>");
    pdf::Document doc;
    ASSERT_EQ(doc.Load(b.bytes), pdf::Code::Ok);
    EXPECT_EQ(doc.Revisions(), 2);
    std::vector<pdf::Page> pages;
    ASSERT_EQ(pdf::Pages(doc, pages), pdf::Code::Ok);
    EXPECT_EQ(pages[0].mediaBox, (pdf::Rect{0, 0, 100, 200}));
}

TEST(PdfReader, CrossReferenceStreamWithObjectStreamAndPredictor) {
    Builder b;
    // Objects 2 and 3 live in object stream 4; the stream's rows use the PNG "up" predictor.
    std::string inner = std::string(kPages) + "\n" + kPage;
    std::string header = "2 0 3 " + std::to_string(std::string(kPages).size() + 1) + " ";
    std::string objstm = header + inner;
    auto a = b.Object(1, kCatalog);
    std::string packed = Deflate(objstm);
    auto s = b.Object(4, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) +
                             " /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
                             " >>\nstream\n" + packed + "\nendstream");
    std::size_t xref = b.bytes.size();
    // Rows of /W [1 4 2] for objects 0..5; each row is predicted from the one above.
    std::vector<std::vector<unsigned char>> rows = {
        {0, 0, 0, 0, 0, 0xFF, 0xFF}, {1, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 4, 0, 0},
        {2, 0, 0, 0, 4, 0, 1},       {1, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0}};
    auto put = [](std::vector<unsigned char>& r, std::size_t v) {
        for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    put(rows[1], a);
    put(rows[4], s);
    put(rows[5], xref);
    std::string raw, prev(7, '\0');
    for (auto& r : rows) {
        raw += '\x02';
        for (int i = 0; i < 7; ++i) raw += static_cast<char>(r[i] - prev[i]);
        prev.assign(r.begin(), r.end());
    }
    std::string data = Deflate(raw);
    b.bytes +=
        "5 0 obj\n<< /Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R /Filter /FlateDecode "
        "/DecodeParms << /Columns 7 /Predictor 12 >> /Length " +
        std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    pdf::Document doc;
    ASSERT_EQ(doc.Load(b.bytes), pdf::Code::Ok);
    EXPECT_TRUE(doc.LastXrefIsStream());
    std::vector<pdf::Page> pages;
    ASSERT_EQ(pdf::Pages(doc, pages), pdf::Code::Ok);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].num, 3);
    EXPECT_EQ(pages[0].mediaBox, (pdf::Rect{0, 0, 595, 842}));
}

TEST(PdfReader, DamageGivesItsCode) {
    const std::string good = OnePage().bytes;
    std::string encrypted = OnePage("/Encrypt << /Filter /Standard /V 2 >>").bytes;
    std::string badOffset = good;
    badOffset.replace(badOffset.rfind("startxref\n") + 10, 3, "999");
    std::string garbageXref = good;
    garbageXref.replace(garbageXref.find("xref\n"), 5, "xxxx\n");
    std::string selfPrev = good;
    selfPrev.replace(selfPrev.find("/Root 1 0 R "), 12,
                     "/Root 1 0 R /Prev " + std::to_string(OnePage().lastXref) + " ");
    // The /Prev text shifted startxref's target: point it back at the table.
    selfPrev.replace(selfPrev.rfind("startxref\n") + 10, std::to_string(OnePage().lastXref).size(),
                     std::to_string(OnePage().lastXref));
    struct Case {
        const char* name;
        std::string bytes;
        pdf::Code want;
    } cases[] = {
        {"encrypted", encrypted, pdf::Code::Encrypted},
        {"cut in the table", good.substr(0, OnePage().lastXref + 20), pdf::Code::Truncated},
        {"cut before %%EOF", good.substr(0, good.size() - 4), pdf::Code::Truncated},
        {"cut in half", good.substr(0, good.size() / 2), pdf::Code::Truncated},
        {"startxref past the end", badOffset, pdf::Code::BrokenXref},
        {"no table at startxref", garbageXref, pdf::Code::BrokenXref},
        {"prev names its own section", selfPrev, pdf::Code::BrokenXref},
        {"not a PDF", "hello", pdf::Code::Malformed},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadCode(c.bytes), c.want) << c.name;
}

TEST(PdfReader, ObjectAtWrongOffsetIsBrokenXref) {
    Builder b = OnePage();
    std::string bytes = b.bytes;
    // Entry of object 3 points at object 2.
    std::size_t e3 = bytes.find("3 1\n") + 4;
    std::size_t e2 = bytes.find("2 1\n") + 4;
    bytes.replace(e3, 10, bytes.substr(e2, 10));
    pdf::Document doc;
    ASSERT_EQ(doc.Load(bytes), pdf::Code::Ok);
    std::vector<pdf::Page> pages;
    EXPECT_EQ(pdf::Pages(doc, pages), pdf::Code::BrokenXref);
}

TEST(PdfReader, HostileStructuresStopAtTheirBounds) {
    // A chain of more revisions than the reader follows, each an empty table.
    Builder chain = OnePage();
    for (int i = 0; i <= pdf::kMaxChain; ++i) {
        std::size_t prev = chain.lastXref;
        chain.lastXref = chain.bytes.size();
        chain.bytes += "xref\n0 0\ntrailer\n<< /Size 4 /Root 1 0 R /Prev " + std::to_string(prev) +
                       " >>\nstartxref\n" + std::to_string(chain.lastXref) + "\n%%EOF\n";
    }
    EXPECT_EQ(LoadCode(chain.bytes), pdf::Code::LimitExceeded);

    Builder deep;
    auto a = deep.Object(1, std::string(200, '[') + std::string(200, ']'));
    deep.Table({{1, a}}, "<< /Size 2 /Root 1 0 R >>");
    pdf::Document doc;
    ASSERT_EQ(doc.Load(deep.bytes), pdf::Code::Ok);
    pdf::ObjectPtr o;
    EXPECT_EQ(doc.Get(1, o), pdf::Code::LimitExceeded);

    // A page tree whose kid is its own parent.
    Builder loop;
    auto c = loop.Object(1, kCatalog), p = loop.Object(2, "<< /Type /Pages /Kids [2 0 R] >>");
    loop.Table({{1, c}, {2, p}}, "<< /Size 3 /Root 1 0 R >>");
    pdf::Document ld;
    ASSERT_EQ(ld.Load(loop.bytes), pdf::Code::Ok);
    std::vector<pdf::Page> pages;
    EXPECT_EQ(pdf::Pages(ld, pages), pdf::Code::Malformed);

    // Each stream's /Length names the next stream: the nesting stops at its bound, and the
    // stream's data then end at their "endstream".
    Builder lengths;
    std::vector<std::pair<int, std::size_t>> at;
    at.emplace_back(1, lengths.Object(1, kCatalog));
    for (int i = 2; i < 200; ++i)
        at.emplace_back(i, lengths.Object(i, "<< /Length " + std::to_string(i + 1) +
                                                 " 0 R >>\nstream\nxx\nendstream"));
    lengths.Table(at, "<< /Size 200 /Root 1 0 R >>");
    pdf::Document chained;
    ASSERT_EQ(chained.Load(lengths.bytes), pdf::Code::Ok);
    ASSERT_EQ(chained.Get(2, o), pdf::Code::Ok);
    std::string data;
    ASSERT_EQ(chained.StreamData(*o, data), pdf::Code::Ok);
    EXPECT_EQ(data, "xx");

    // A stream claiming to inflate beyond the bound is refused, not allocated.
    std::string zeros(1 << 20, '\0');
    std::string packed = Deflate(zeros), out;
    EXPECT_EQ(pdf::Inflate(packed, out, 1000), pdf::Code::LimitExceeded);
}

}  // namespace
