// demo_pdf.cpp: the signed result carried into the PDF it was bound to.
#include "demo_pdf.h"

#include <utf8.h>

#include <cstdio>
#include <filesystem>
#include <iterator>

namespace {

VlqxString Utf16(const std::string& text) {
    VlqxString out;
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

bool EndsWith(const VlqxString& text, const std::string& suffix) {
    const VlqxString s = Utf16(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

VlqxString Absolute(const std::string& path) {
    std::error_code error;
    return Utf16(std::filesystem::absolute(std::filesystem::u8path(path), error).u8string());
}

}  // namespace

void AddPdfOptions(CLI::App& app, PdfOptions* o) {
    CLI::Option* in = app.add_option("--pdf", o->in,
                                     "PDF to sign once the signing is done (the signing's "
                                     "document too, unless --document names another)")
                          ->check(CLI::ExistingFile);
    app.add_option("--pdf-out", o->out, "the signed PDF")->needs(in);
    app.add_option("--pdf-cert", o->cert, "the signer's X.509 certificate, PEM or DER")->needs(in);
    app.add_option("--pdf-key", o->key, "its unencrypted PKCS#8 private key")->needs(in);
    CLI::Option* field =
        app.add_option("--pdf-field", o->field, "an empty signature field to sign")->needs(in);
    app.add_option("--pdf-page", o->page, "the page of a new field, from 1")
        ->needs(in)
        ->excludes(field);
    app.add_option("--pdf-rect", o->rect, "the new field's X,Y,W,H in points")
        ->needs(in)
        ->excludes(field);
    app.add_option("--pdf-tsa", o->tsa,
                   "a time-stamping authority (http://) stamping the signature")
        ->needs(in);
    app.callback([o] {
        if (o->Wanted() && (o->out.empty() || o->cert.empty() || o->key.empty() ||
                            (o->field.empty() && o->rect.empty())))
            throw CLI::ValidationError(
                "--pdf", "needs --pdf-out, --pdf-cert, --pdf-key and --pdf-field or --pdf-rect");
    });
}

bool SignPdf(const PdfOptions& o, const std::vector<VlqxString>& files,
             const std::string& padSamples) {
    VlqxPdfSignRequest request{};
    request.size = sizeof request;
    double x = 0, y = 0, w = 0, h = 0;
    char tail;
    if (o.field.empty() &&
        std::sscanf(o.rect.c_str(), "%lf,%lf,%lf,%lf%c", &x, &y, &w, &h, &tail) != 4) {
        std::printf("demo: --pdf-rect is not X,Y,W,H\n");
        return false;
    }
    request.page = o.page;
    request.x = x;
    request.y = y;
    request.width = w;
    request.height = h;
    request.flags = VLQX_PDF_TEXT_LINES;
    const VlqxString in = Absolute(o.in), out = Absolute(o.out), cert = Absolute(o.cert),
                     key = Absolute(o.key), field = Utf16(o.field), reason = Utf16("Signed");
    request.input = in.c_str();
    request.output = out.c_str();
    request.certificateFile = cert.c_str();
    request.keyFile = key.c_str();
    request.field = field.empty() ? nullptr : field.c_str();
    request.reason = reason.c_str();
    const VlqxString tsa = Utf16(o.tsa);
    request.timestampUrl = tsa.empty() ? nullptr : tsa.c_str();

    const VlqxString* record = nullptr;
    const VlqxString* penText = nullptr;
    const VlqxString* channels = nullptr;
    std::vector<const VlqxChar*> evidence;
    for (const VlqxString& f : files) {
        if (EndsWith(f, ".manifest.json")) {
            request.manifestFile = f.c_str();
            continue;
        }
        if (EndsWith(f, ".iso19794-7")) record = &f;
        if (EndsWith(f, ".pen.txt")) penText = &f;
        if (EndsWith(f, ".pen2.txt")) channels = &f;
        evidence.push_back(f.c_str());
    }
    const VlqxString pad = padSamples.empty() ? VlqxString() : Absolute(padSamples);
    request.penFile = record     ? record->c_str()
                      : penText  ? penText->c_str()
                      : channels ? channels->c_str()
                                 : pad.c_str();
    if (request.penFile[0] == 0) {
        std::printf("demo: the result holds no pen data in the clear to draw in the PDF\n");
        return false;
    }
    request.evidenceFiles = evidence.data();
    request.evidenceCount = static_cast<std::uint32_t>(evidence.size());
    const std::int32_t code = VLQX7310_PdfSign(&request);
    std::printf("demo: PdfSign %d (%s)\n", static_cast<int>(code), VLQX7310_PdfErrorText(code));
    if (code == VLQX_PDF_OK)
        std::printf("demo: pdf %s with %u embedded files%s\n", o.out.c_str(),
                    static_cast<unsigned>(evidence.size() + (request.manifestFile ? 1 : 0)),
                    request.manifestFile ? ", the manifest among them" : "");
    std::fflush(stdout);
    return code == VLQX_PDF_OK;
}
