// VLQX7310_PdfSign, the C interface's PDF signing: a signing into a new field, and each refusal
// with its code and text, nothing written and the input left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/pdf_builder.h"
#include "vlqx7310.h"

namespace fs = std::filesystem;

namespace {

using support::ReadAll;
using support::WriteAll;

// The test's paths are ASCII.
VlqxString Text(const fs::path& path) {
    const std::string s = path.u8string();
    return VlqxString(s.begin(), s.end());
}

std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

const fs::path kFixtures = VLQX_FIXTURES;

// A request's paths, kept alive beside the record that points at them.
struct Request {
    VlqxString in, out, cert, key, pen, field, manifest;
    VlqxPdfSignRequest record{};
    const VlqxPdfSignRequest* Pointed() {
        record.size = sizeof record;
        record.input = in.c_str();
        record.output = out.c_str();
        record.certificateFile = cert.c_str();
        record.keyFile = key.c_str();
        record.penFile = pen.c_str();
        record.field = field.empty() ? nullptr : field.c_str();
        record.manifestFile = manifest.empty() ? nullptr : manifest.c_str();
        return &record;
    }
};

class PdfSignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vlqx-pdf-c-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        WriteAll(dir_ / "plain.pdf", vlqx_test::OnePage().bytes);
        WriteAll(dir_ / "pen.txt", "10 10 0.2 0\n50 40 0.9 10\n90 10 0.5 20\n\n20 60 1 30\n");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Signs IN into OUT in a new field on page 1.
    Request NewField(const std::string& in, const std::string& out) {
        Request r;
        r.in = Text(dir_ / in);
        r.out = Text(dir_ / out);
        r.cert = Text(kFixtures / "pdf-signer.crt");
        r.key = Text(kFixtures / "pdf-signer.key");
        r.pen = Text(dir_ / "pen.txt");
        r.record.page = 1;
        r.record.x = 50;
        r.record.y = 50;
        r.record.width = 200;
        r.record.height = 80;
        return r;
    }
    fs::path dir_;
};

TEST_F(PdfSignTest, SignsIntoANewFieldAfterTheInputsBytes) {
    const std::string before = ReadAll(dir_ / "plain.pdf");
    Request r = NewField("plain.pdf", "signed.pdf");
    ASSERT_EQ(VLQX7310_PdfSign(r.Pointed()), VLQX_PDF_OK);
    const std::string signedPdf = ReadAll(dir_ / "signed.pdf");
    EXPECT_EQ(ReadAll(dir_ / "plain.pdf"), before);
    ASSERT_GT(signedPdf.size(), before.size());
    EXPECT_EQ(signedPdf.compare(0, before.size(), before), 0) << "the input's bytes are kept";
    EXPECT_NE(signedPdf.find("/SubFilter/ETSI.CAdES.detached", before.size()), std::string::npos);
    EXPECT_NE(signedPdf.find("/T (Signature1)", before.size()), std::string::npos);
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"pen.txt", "plain.pdf", "signed.pdf"}));
}

struct Refusal {
    const char* name;
    std::int32_t code;
    const char* text;  // a part of the code's text
    std::function<void(const fs::path& dir, Request& r)> setUp;
};

class PdfSignRefusalTest : public PdfSignTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PdfSignRefusalTest, GivesItsCodeAndWritesNothing) {
    // Signed once, so that its field is taken.
    Request first = NewField("plain.pdf", "signed.pdf");
    ASSERT_EQ(VLQX7310_PdfSign(first.Pointed()), VLQX_PDF_OK);
    WriteAll(dir_ / "encrypted.pdf",
             vlqx_test::OnePage("/Encrypt << /Filter /Standard /V 2 >>").bytes);
    const std::string plain = ReadAll(dir_ / "plain.pdf");
    WriteAll(dir_ / "truncated.pdf", plain.substr(0, plain.size() - 30));
    std::string broken = plain;
    const std::size_t xref = broken.rfind("startxref") + 10;
    broken.replace(xref, broken.find('\n', xref) - xref, "17");
    WriteAll(dir_ / "broken-xref.pdf", broken);

    Request r = NewField("plain.pdf", "out.pdf");
    GetParam().setUp(dir_, r);
    const fs::path input = fs::u8path(std::string(r.in.begin(), r.in.end()));
    const std::string inputBefore = ReadAll(input);
    const std::vector<std::string> listed = Listing(dir_);

    const std::int32_t code = VLQX7310_PdfSign(r.Pointed());
    EXPECT_EQ(code, GetParam().code);
    EXPECT_NE(std::string(VLQX7310_PdfErrorText(code)).find(GetParam().text), std::string::npos)
        << VLQX7310_PdfErrorText(code);
    EXPECT_EQ(Listing(dir_), listed) << "no output and no temporary file";
    EXPECT_EQ(ReadAll(input), inputBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PdfSignRefusalTest,
    ::testing::Values(
        Refusal{"Encrypted", VLQX_PDF_ENCRYPTED, "encrypted",
                [](const fs::path& d, Request& r) { r.in = Text(d / "encrypted.pdf"); }},
        Refusal{"Truncated", VLQX_PDF_TRUNCATED, "truncated",
                [](const fs::path& d, Request& r) { r.in = Text(d / "truncated.pdf"); }},
        Refusal{"BrokenXref", VLQX_PDF_BROKEN_XREF, "cross-reference",
                [](const fs::path& d, Request& r) { r.in = Text(d / "broken-xref.pdf"); }},
        Refusal{"FieldSigned", VLQX_PDF_FIELD_SIGNED, "already signed",
                [](const fs::path& d, Request& r) {
                    r.in = Text(d / "signed.pdf");
                    r.field = Text("Signature1");
                }},
        Refusal{"RectOffPage", VLQX_PDF_RECT_OFF_PAGE, "does not lie on the page",
                [](const fs::path&, Request& r) { r.record.x = 500; }},
        Refusal{"NoSuchPage", VLQX_PDF_NO_SUCH_PAGE, "no such page",
                [](const fs::path&, Request& r) { r.record.page = 2; }},
        Refusal{"CertificateOfAnotherKey", VLQX_PDF_KEY, "do not match",
                [](const fs::path&, Request& r) { r.cert = Text(kFixtures / "pdf-other.crt"); }},
        Refusal{"PenFileOfNoSamples", VLQX_PDF_PEN_DATA, "pen",
                [](const fs::path& d, Request& r) { r.pen = Text(d / "plain.pdf"); }},
        Refusal{"ManifestOfAnotherDocument", VLQX_PDF_MANIFEST_MISMATCH, "manifest",
                [](const fs::path& d, Request& r) {
                    WriteAll(d / "S.manifest.json",
                             "{\"capture\":{\"end\":\"2026-12-25T16:26:30.000Z\",\"start\":"
                             "\"2026-12-25T16:26:22.123Z\"},\"channels\":[\"x\",\"y\"],"
                             "\"companion\":{\"version\":\"1.0.0\"},\"document\":{\"alg\":"
                             "\"sha256\",\"digest\":\"" +
                                 std::string(64, 'a') +
                                 "\"},\"entries\":[],\"format\":\"vlqx-evidence-manifest/1\","
                                 "\"pad\":{\"type\":2},\"session\":"
                                 "\"0f8e2a34-51c7-4d2b-9a0e-6b3c5d7e8f90\"}");
                    r.manifest = Text(d / "S.manifest.json");
                }},
        Refusal{"OutputIsTheInput", VLQX_PDF_BAD_REQUEST, "bad request",
                [](const fs::path&, Request& r) { r.out = r.in; }},
        Refusal{"NoRectangleAndNoField", VLQX_PDF_BAD_REQUEST, "bad request",
                [](const fs::path&, Request& r) { r.record.width = 0; }},
        Refusal{"NoInput", VLQX_PDF_BAD_REQUEST, "bad request",
                [](const fs::path&, Request& r) { r.in.clear(); }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(PdfSignRecordTest, ANullOrShortRecordIsRefused) {
    EXPECT_EQ(VLQX7310_PdfSign(nullptr), VLQX_PDF_BAD_REQUEST);
    VlqxPdfSignRequest r{};
    r.size = 4;
    EXPECT_EQ(VLQX7310_PdfSign(&r), VLQX_PDF_BAD_REQUEST);
    EXPECT_STREQ(VLQX7310_PdfErrorText(-1), "not a PDF signing error code");
    EXPECT_STREQ(VLQX7310_PdfErrorText(17), "the time-stamping authority gave no token");
    EXPECT_STREQ(VLQX7310_PdfErrorText(18), "not a PDF signing error code");
}

}  // namespace
