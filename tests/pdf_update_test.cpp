// The incremental update on files built here: the revision read back by the reader (the field
// signed, on its page, its ByteRange around the placeholder), and the ink fitted into its box.
#include "pdf/pdf_update.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/pdf_builder.h"

namespace {

pdf::UpdateRequest Request() {
    pdf::UpdateRequest r;
    r.rect = {50, 60, 250, 140};
    r.ink = {{{0, 0, 1}, {100, 50, 0.5}}, {{0, 50, 0}}};
    r.when = 1798459200;  // 2026-12-28 12:00:00 UTC
    r.reason = "Agreed";
    r.name = "J\xC3\xB6rg";
    r.contentsBytes = 1024;
    return r;
}

TEST(PdfUpdate, RevisionReadsBackWithTheFieldSigned) {
    pdf::Document doc;
    ASSERT_EQ(doc.Load(vlqx_test::OnePage().bytes), pdf::Code::Ok);
    pdf::PreparedUpdate u;
    ASSERT_EQ(pdf::PrepareUpdate(doc, Request(), u), pdf::Code::Ok);
    std::string whole = doc.Bytes() + u.appended;
    EXPECT_EQ(u.byteRange[1], u.contentsAt);
    EXPECT_EQ(u.byteRange[2], u.contentsAt + 2 * 1024 + 2);
    EXPECT_EQ(u.byteRange[2] + u.byteRange[3], whole.size());
    EXPECT_EQ(whole[u.contentsAt], '<');
    EXPECT_EQ(whole[u.byteRange[2] - 1], '>');

    pdf::Document signed_;
    ASSERT_EQ(signed_.Load(whole), pdf::Code::Ok);
    EXPECT_EQ(signed_.Revisions(), 2);
    std::vector<pdf::Page> pages;
    std::vector<pdf::SignatureField> fields;
    ASSERT_EQ(pdf::Pages(signed_, pages), pdf::Code::Ok);
    ASSERT_EQ(pdf::SignatureFields(signed_, pages, fields), pdf::Code::Ok);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Signature1");
    EXPECT_TRUE(fields[0].signed_);
    EXPECT_EQ(fields[0].page, 0);
    EXPECT_EQ(fields[0].rect, (pdf::Rect{50, 60, 250, 140}));

    pdf::ObjectPtr field, sig, form, root;
    ASSERT_EQ(signed_.Get(fields[0].num, field), pdf::Code::Ok);
    ASSERT_EQ(signed_.Resolve(field->dict.at("V"), sig), pdf::Code::Ok);
    EXPECT_EQ(sig->Get("SubFilter")->text, "ETSI.CAdES.detached");
    EXPECT_EQ(sig->Get("Filter")->text, "Adobe.PPKLite");
    EXPECT_EQ(sig->Get("M")->text, "D:20261228120000+00'00'");
    // A name outside ASCII as UTF-16BE with its mark.
    EXPECT_EQ(sig->Get("Name")->text, std::string("\xFE\xFF\0J\0\xF6\0r\0g", 10));
    const pdf::Object* range = sig->Get("ByteRange");
    ASSERT_EQ(range->items.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<std::uint64_t>(range->items[i]->integer), u.byteRange[i]);
    EXPECT_EQ(sig->Get("Contents")->text.size(), 1024u);
    ASSERT_EQ(signed_.Get(signed_.Trailer().Get("Root")->integer, root), pdf::Code::Ok);
    ASSERT_EQ(signed_.Resolve(root->dict.at("AcroForm"), form), pdf::Code::Ok);
    EXPECT_EQ(form->Get("SigFlags")->integer, 3);
}

TEST(PdfUpdate, RevisionAfterStreamOrHybridCrossReference) {
    // After a stream, a stream (listing itself); after a hybrid's table, a table.
    for (bool hybrid : {false, true}) {
        pdf::Document doc;
        ASSERT_EQ(doc.Load(vlqx_test::ObjectStreamFile(hybrid)), pdf::Code::Ok);
        pdf::PreparedUpdate u;
        ASSERT_EQ(pdf::PrepareUpdate(doc, Request(), u), pdf::Code::Ok) << hybrid;
        EXPECT_EQ(u.appended.find("\nxref\n") != std::string::npos, hybrid);
        pdf::Document again;
        ASSERT_EQ(again.Load(doc.Bytes() + u.appended), pdf::Code::Ok) << hybrid;
        EXPECT_EQ(again.LastXrefIsStream(), !hybrid);
        std::vector<pdf::Page> pages;
        std::vector<pdf::SignatureField> fields;
        ASSERT_EQ(pdf::Pages(again, pages), pdf::Code::Ok);
        ASSERT_EQ(pdf::SignatureFields(again, pages, fields), pdf::Code::Ok);
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_TRUE(fields[0].signed_);
        EXPECT_EQ(fields[0].page, 0);
        // The page, once in the object stream, is rewritten in the revision.
        EXPECT_EQ(again.Entries().at(3).kind, pdf::XrefEntry::Kind::Offset);
    }
}

TEST(PdfUpdate, SignatureLargerThanItsPlaceholderIsRefused) {
    pdf::Document doc;
    ASSERT_EQ(doc.Load(vlqx_test::OnePage().bytes), pdf::Code::Ok);
    pdf::PreparedUpdate u;
    ASSERT_EQ(pdf::PrepareUpdate(doc, Request(), u), pdf::Code::Ok);
    const std::string before = u.appended;
    EXPECT_EQ(pdf::FillContents(u, std::string(1025, 'x')), pdf::Code::Crypto);
    EXPECT_EQ(u.appended, before);
    EXPECT_EQ(pdf::FillContents(u, std::string(1024, '\x5A')), pdf::Code::Ok);
    EXPECT_EQ(u.appended.substr(u.contentsAt - u.inputSize, 5), "<5A5A");
}

// Every point the content draws, as x y pairs.
std::vector<std::pair<double, double>> Points(const std::string& content) {
    std::vector<std::pair<double, double>> out;
    std::regex move(R"((-?[0-9.]+) (-?[0-9.]+) [ml])");
    for (auto it = std::sregex_iterator(content.begin(), content.end(), move);
         it != std::sregex_iterator(); ++it)
        out.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    return out;
}

TEST(PdfUpdate, InkFitsItsBoxKeepingAspectAndWidthFollowsPressure) {
    // A 100 x 50 drawing, y downwards, into a square box: scaled by the width, centred in height.
    std::vector<pdf::InkStroke> ink = {{{10, 20, 1}, {110, 70, 1}}, {{10, 70, 0}, {110, 20, 0}}};
    std::string c = pdf::InkContent(ink, 200, 200, 4, {0, 0, 1});
    auto pts = Points(c);
    ASSERT_EQ(pts.size(), 4u);
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (auto [x, y] : pts)
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    EXPECT_NEAR((x1 - x0) / (y1 - y0), 2.0, 0.01);
    EXPECT_NEAR(x0, 200 - x1, 0.02);  // centred
    EXPECT_NEAR(y0, 200 - y1, 0.02);
    EXPECT_GE(x0, 2.0);  // half the widest stroke inside the edge
    EXPECT_LE(x1, 198.0);
    // The first segment starts at the drawing's top left: high in the box, pdf's y upwards.
    EXPECT_NEAR(pts[0].first, x0, 0.01);
    EXPECT_NEAR(pts[0].second, y1, 0.01);
    EXPECT_NE(c.find("4.00 w"), std::string::npos);  // full pressure
    EXPECT_NE(c.find("1.00 w"), std::string::npos);  // none
    EXPECT_NE(c.find("0.00 0.00 1.00 RG"), std::string::npos);
}

TEST(PdfUpdate, PlacementErrors) {
    pdf::Document doc;
    ASSERT_EQ(doc.Load(vlqx_test::OnePage().bytes), pdf::Code::Ok);
    struct Case {
        const char* name;
        int page;
        pdf::Rect rect;
        const char* field;
        pdf::Code want;
    } cases[] = {
        {"past the right edge", 1, {500, 10, 600, 50}, "", pdf::Code::RectOffPage},
        {"below the page", 1, {10, -5, 100, 50}, "", pdf::Code::RectOffPage},
        {"empty", 1, {10, 10, 10, 50}, "", pdf::Code::RectOffPage},
        {"page 0", 0, {10, 10, 100, 50}, "", pdf::Code::NoSuchPage},
        {"page 2 of 1", 2, {10, 10, 100, 50}, "", pdf::Code::NoSuchPage},
        {"no such field", 1, {0, 0, 0, 0}, "Nope", pdf::Code::NoSuchField},
    };
    for (const Case& c : cases) {
        pdf::UpdateRequest r = Request();
        r.page = c.page;
        r.rect = c.rect;
        r.field = c.field;
        pdf::PreparedUpdate u;
        EXPECT_EQ(pdf::PrepareUpdate(doc, r, u), c.want) << c.name;
    }
}

TEST(PdfUpdate, TextLinesEscapedInWinAnsi) {
    std::string c = pdf::TextContent({"a(b)c\\", "J\xC3\xB6rg \xE2\x82\xAC\x01"}, 100, 20);
    EXPECT_NE(c.find("(a\\(b\\)c\\\\) Tj"), std::string::npos) << c;
    // Latin-1 as its byte; the euro sign and a control character, outside it, as "?".
    EXPECT_NE(c.find("(J\xF6rg ?"
                     "?) Tj"),
              std::string::npos)
        << c;
    EXPECT_EQ(pdf::TextContent({}, 100, 20), "");
}

TEST(PdfUpdate, DatesInUtc) {
    EXPECT_EQ(pdf::PdfDate(0), "D:19700101000000+00'00'");
    EXPECT_EQ(pdf::PdfDate(951868799), "D:20000229235959+00'00'");
    EXPECT_EQ(pdf::PdfDate(1798459200), "D:20261228120000+00'00'");
}

}  // namespace
