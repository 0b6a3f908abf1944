// The PDF structure reader on files built here byte by byte: revisions chained through /Prev,
// cross-reference streams with object streams, and each kind of damage answered with its code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/pdf_filter.h"
#include "pdf/pdf_parse.h"
#include "pdf/pdf_structure.h"
#include "support/pdf_builder.h"

namespace {

using vlqx_test::Builder;
using vlqx_test::Deflate;
using vlqx_test::kCatalog;
using vlqx_test::kPage;
using vlqx_test::kPages;
using vlqx_test::ObjectStreamFile;
using vlqx_test::OnePage;

pdf::Code LoadCode(std::string bytes) {
    pdf::Document doc;
    return doc.Load(std::move(bytes));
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

TEST(PdfReader, ObjectStreamsThroughStreamOrHybridCrossReference) {
    for (bool hybrid : {false, true}) {
        pdf::Document doc;
        ASSERT_EQ(doc.Load(ObjectStreamFile(hybrid)), pdf::Code::Ok) << hybrid;
        EXPECT_EQ(doc.LastXrefIsStream(), !hybrid);
        std::vector<pdf::Page> pages;
        ASSERT_EQ(pdf::Pages(doc, pages), pdf::Code::Ok) << hybrid;
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].num, 3);
        EXPECT_EQ(pages[0].mediaBox, (pdf::Rect{0, 0, 595, 842}));
    }
}

TEST(PdfReader, WrittenObjectsReadBackTheSame) {
    // Strings the writer escapes or writes as hex, names it escapes, nesting, references.
    pdf::ObjectPtr o = pdf::MakeDict(
        {{"S", pdf::MakeArray({pdf::MakeString("a(b)\\c)"),
                               pdf::MakeString(std::string("\0\xFF\n", 3)), pdf::MakeString("")})},
         {"N", pdf::MakeName("a b#/c")},
         {"R", pdf::MakeRef(12, 3)},
         {"X", pdf::MakeReal(-1.5)}});
    std::string text;
    pdf::Serialize(*o, text);
    std::size_t pos = 0;
    pdf::ObjectPtr back;
    ASSERT_EQ(pdf::ParseValue(text, pos, back), pdf::Code::Ok) << text;
    std::string again;
    pdf::Serialize(*back, again);
    EXPECT_EQ(again, text);
    EXPECT_EQ(back->Get("S")->items[0]->text, "a(b)\\c)");
    EXPECT_EQ(back->Get("S")->items[1]->text, std::string("\0\xFF\n", 3));
    EXPECT_EQ(back->Get("N")->text, "a b#/c");
    EXPECT_EQ(back->Get("R")->integer, 12);
    EXPECT_EQ(back->Get("R")->generation, 3);
    EXPECT_EQ(back->Get("X")->real, -1.5);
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
