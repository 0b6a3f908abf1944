// vlqx-pdf: lists a PDF's pages and signature fields, and signs it in an incremental update.
//   vlqx-pdf fields IN.pdf
//   vlqx-pdf sign IN.pdf -o OUT.pdf --cert CERT --key KEY --pen PEN
//                (--field NAME | --page N --rect X,Y,W,H) [--reason R --location L --name N
//                 --text --ink-width PT --time UNIXSECONDS --manifest M --evidence FILE...
//                 --tsa http://AUTHORITY/PATH]
//   vlqx-pdf verify IN.pdf [--trust CERT...] [--tsa-cert CERT]
// PEN is a pen samples text (either form) or a signature time-series record. The manifest (whose
// document digest must be IN's) and each evidence file are embedded as associated files.
// Exit code: 0 done, 1 the PDF or a key was refused (its code's name and text on stderr), 2 bad
// usage.
#include <gcrypt.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "api/pdf_ink.h"
#include "evidence/manifest.h"
#include "net/timestamp_client.h"
#include "pdf/pdf_sign.h"
#include "pdf/pdf_verify.h"

namespace {

int Refuse(pdf::Code c) {
    std::fprintf(stderr, "vlqx-pdf: error %d: %s\n", static_cast<int>(c), pdf::CodeText(c));
    return 1;
}

bool ReadAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int Fields(const std::string& path) {
    std::string bytes;
    if (!ReadAll(path, bytes)) return Refuse(pdf::Code::Io);
    pdf::Document doc;
    std::vector<pdf::Page> pages;
    std::vector<pdf::SignatureField> fields;
    pdf::Code c = doc.Load(std::move(bytes));
    if (c == pdf::Code::Ok) c = pdf::Pages(doc, pages);
    if (c == pdf::Code::Ok) c = pdf::SignatureFields(doc, pages, fields);
    if (c != pdf::Code::Ok) return Refuse(c);
    std::printf("revisions %d\n", doc.Revisions());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const pdf::Rect& b = pages[i].mediaBox;
        std::printf("page %zu %g %g %g %g\n", i + 1, b[0], b[1], b[2], b[3]);
    }
    for (const pdf::SignatureField& f : fields) {
        std::printf("field \"%s\" %s page %d rect %g %g %g %g\n", f.name.c_str(),
                    f.signed_ ? "signed" : "empty", f.page + 1, f.rect[0], f.rect[1], f.rect[2],
                    f.rect[3]);
    }
    return 0;
}

struct SignArgs {
    std::string in, out, cert, key, pen, field, rect, reason, location, name, manifest, tsa;
    std::vector<std::string> evidence;
    int page = 1;
    bool text = false;
    double inkWidth = 2.0;
    long long time = -1;
};

bool InkOf(const std::string& path, std::vector<pdf::InkStroke>& ink) {
    std::string bytes, why;
    if (!ReadAll(path, bytes)) return false;
    if (InkOfPenData(bytes, &ink, &why)) return true;
    std::fprintf(stderr, "vlqx-pdf: %s: %s\n", path.c_str(), why.c_str());
    return false;
}

// The manifest and the evidence files as the revision carries them; the manifest must name the
// input as its document.
int Evidence(const SignArgs& a, std::vector<pdf::EmbeddedFile>& out) {
    auto add = [&out](const std::string& path, const char* what) {
        out.emplace_back();
        if (pdf::ReadEmbeddedFile(path, what, out.back())) return true;
        out.pop_back();
        return false;
    };
    if (!a.manifest.empty()) {
        if (!add(a.manifest, "signing evidence: manifest")) return Refuse(pdf::Code::Io);
        evidence::Manifest m;
        evidence::ManifestEntry input;
        if (!evidence::ParseManifest(out.back().bytes, m).ok() || m.document.alg != "sha256") {
            std::fprintf(stderr, "vlqx-pdf: %s is not a manifest with a SHA-256 document digest\n",
                         a.manifest.c_str());
            return Refuse(pdf::Code::BadInput);
        }
        if (!evidence::EntryForFile(a.in, input).ok()) return Refuse(pdf::Code::Io);
        if (input.sha256 != m.document.hex) {
            std::fprintf(stderr, "vlqx-pdf: the manifest's document is not %s\n", a.in.c_str());
            return Refuse(pdf::Code::BadInput);
        }
    }
    for (const std::string& e : a.evidence)
        if (!add(e, "signing evidence")) return Refuse(pdf::Code::Io);
    return 0;
}

int Sign(const SignArgs& a) {
    pdf::UpdateRequest req;
    req.field = a.field;
    req.page = a.page;
    req.inkWidth = a.inkWidth;
    req.reason = a.reason;
    req.location = a.location;
    req.name = a.name;
    req.when = a.time >= 0 ? static_cast<std::time_t>(a.time) : std::time(nullptr);
    if (a.field.empty()) {
        double x, y, w, h;
        char tail;
        if (std::sscanf(a.rect.c_str(), "%lf,%lf,%lf,%lf%c", &x, &y, &w, &h, &tail) != 4) {
            std::fprintf(stderr, "vlqx-pdf: --rect X,Y,W,H in points, or --field NAME\n");
            return 2;
        }
        req.rect = {x, y, x + w, y + h};
    }
    if (int rc = Evidence(a, req.embed)) return rc;
    if (a.text) req.text = pdf::SignatoryLines(a.name, a.reason, req.when);
    if (!InkOf(a.pen, req.ink)) {
        std::fprintf(stderr, "vlqx-pdf: no pen samples in %s\n", a.pen.c_str());
        return Refuse(pdf::Code::BadInput);
    }
    std::string cert, key, why;
    if (!ReadAll(a.cert, cert) || !ReadAll(a.key, key)) return Refuse(pdf::Code::Io);
    pdf::SignerKey signer;
    pdf::Code c = signer.Load(cert, key, &why);
    pdf::PreparedUpdate done;
    if (c == pdf::Code::Ok)
        c = pdf::SignFile(a.in, a.out, req, signer, &done, &why,
                          a.tsa.empty()
                              ? pdf::Stamper{}
                              : pdf::Stamper([&a](const std::string& digest, std::string* token,
                                                  std::string* why) {
                                    return net::FetchToken(a.tsa, digest, nullptr, token, why);
                                }));
    if (c != pdf::Code::Ok) {
        if (!why.empty()) std::fprintf(stderr, "vlqx-pdf: %s\n", why.c_str());
        return Refuse(c);
    }
    std::printf("signed field \"%s\" (object %lld), ByteRange [%llu %llu %llu %llu]\n",
                done.fieldName.c_str(), static_cast<long long>(done.fieldObject),
                static_cast<unsigned long long>(done.byteRange[0]),
                static_cast<unsigned long long>(done.byteRange[1]),
                static_cast<unsigned long long>(done.byteRange[2]),
                static_cast<unsigned long long>(done.byteRange[3]));
    return 0;
}

// The evidence a signed revision carries: its manifest names the PDF as it was before that
// revision, and each entry it lists that the PDF carries has its digest.
void CheckEvidence(pdf::Document& doc, std::vector<pdf::Check>& checks) {
    std::vector<pdf::Attachment> files;
    if (pdf::Attachments(doc, files) != pdf::Code::Ok) {
        checks.push_back({"evidence", false, "the embedded files cannot be read"});
        return;
    }
    std::vector<std::size_t> ends = pdf::RevisionEnds(doc.Bytes());
    for (const pdf::Attachment& f : files) {
        const std::string suffix = ".manifest.json";
        if (f.name.size() < suffix.size() ||
            f.name.compare(f.name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        evidence::Manifest m;
        if (!evidence::ParseManifest(f.bytes, m).ok()) {
            checks.push_back({f.name, false, "not a manifest"});
            continue;
        }
        // The revision before the one that holds the manifest.
        std::size_t before = 0;
        for (std::size_t e : ends)
            if (e <= f.offset) before = e;
        evidence::ManifestEntry doc0 = evidence::EntryForBytes("", doc.Bytes().data(), before);
        bool same = m.document.alg == "sha256" && m.document.hex == doc0.sha256;
        checks.push_back({f.name + ": document", same,
                          same ? "the PDF's first " + std::to_string(before) +
                                     " bytes, as they were before the evidence's revision"
                               : "not the PDF as it was before the evidence's revision"});
        for (const evidence::ManifestEntry& entry : m.entries) {
            const pdf::Attachment* carried = nullptr;
            for (const pdf::Attachment& g : files)
                if (g.name == entry.name) carried = &g;
            if (!carried) continue;
            bool ok =
                evidence::EntryForBytes(entry.name, carried->bytes.data(), carried->bytes.size())
                    .sha256 == entry.sha256;
            checks.push_back({f.name + ": " + entry.name, ok,
                              ok ? "its SHA-256 as listed" : "not the SHA-256 the manifest lists"});
        }
    }
}

int Verify(const std::string& path, const std::vector<std::string>& trust,
           const std::string& tsaCert) {
    std::string bytes;
    if (!ReadAll(path, bytes)) return Refuse(pdf::Code::Io);
    std::vector<std::string> anchors;
    for (const std::string& t : trust) {
        std::string text, der;
        if (!ReadAll(t, text) || !pdf::PemOrDer(text, "CERTIFICATE", der)) {
            std::fprintf(stderr, "vlqx-pdf: cannot read the certificate %s\n", t.c_str());
            return Refuse(pdf::Code::Key);
        }
        anchors.push_back(der);
    }
    std::string authority;
    if (!tsaCert.empty()) {
        std::string text;
        if (!ReadAll(tsaCert, text) || !pdf::PemOrDer(text, "CERTIFICATE", authority)) {
            std::fprintf(stderr, "vlqx-pdf: cannot read the certificate %s\n", tsaCert.c_str());
            return Refuse(pdf::Code::Key);
        }
    }
    pdf::Document doc;
    std::vector<pdf::Check> checks;
    pdf::Code c = doc.Load(std::move(bytes));
    if (c == pdf::Code::Ok) c = pdf::VerifySignatures(doc, anchors, checks);
    // A named authority asks every signature for a token.
    if (c == pdf::Code::Ok) c = pdf::CheckTimestamps(doc, authority, !authority.empty(), checks);
    if (c != pdf::Code::Ok) return Refuse(c);
    CheckEvidence(doc, checks);
    int failed = 0;
    for (const pdf::Check& k : checks) {
        std::printf("%-6s %s: %s\n", k.ok ? "ok" : "FAILED", k.name.c_str(), k.detail.c_str());
        if (!k.ok) ++failed;
    }
    if (checks.empty()) {
        std::printf("NOT verified: no signature\n");
        return 1;
    }
    if (failed) {
        std::printf("NOT verified: %d of %zu checks failed\n", failed, checks.size());
        return 1;
    }
    std::printf("verified: all %zu checks hold\n", checks.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"vlqx-pdf: sign a PDF into a signature field, list its fields"};
    app.require_subcommand(1);
    std::string in;
    CLI::App* fields = app.add_subcommand("fields", "list the pages and the signature fields");
    fields->add_option("pdf", in, "the PDF")->required();
    std::vector<std::string> trust;
    CLI::App* verify = app.add_subcommand("verify", "check each signature and the evidence");
    verify->add_option("pdf", in, "the signed PDF")->required();
    verify->add_option("--trust", trust, "trust anchors, X.509 PEM or DER")->expected(1, -1);
    std::string tsaCert;
    verify->add_option("--tsa-cert", tsaCert, "the time-stamping authority's certificate");
    SignArgs a;
    CLI::App* sign = app.add_subcommand("sign", "sign a PDF into a new revision");
    sign->add_option("pdf", a.in, "the PDF to sign (left unchanged)")->required();
    sign->add_option("-o,--output", a.out, "the signed PDF")->required();
    sign->add_option("--cert", a.cert, "the signer's X.509 certificate, PEM or DER")->required();
    sign->add_option("--key", a.key, "its unencrypted PKCS#8 private key")->required();
    sign->add_option("--pen", a.pen, "the pen samples: a pen text or a record")->required();
    auto* field = sign->add_option("--field", a.field, "an empty signature field to sign");
    sign->add_option("--page", a.page, "the page of a new field (from 1)")->excludes(field);
    sign->add_option("--rect", a.rect, "the new field's X,Y,W,H in points")->excludes(field);
    sign->add_option("--reason", a.reason);
    sign->add_option("--location", a.location);
    sign->add_option("--name", a.name, "the signer's name");
    sign->add_flag("--text", a.text, "the name, date and reason in lines below the ink");
    sign->add_option("--ink-width", a.inkWidth, "the stroke width at full pressure, points");
    sign->add_option("--time", a.time, "the signing time in seconds since 1970 (default now)");
    sign->add_option("--manifest", a.manifest, "the signing's manifest, of this PDF, to embed");
    sign->add_option("--evidence", a.evidence, "more evidence files to embed")->expected(1, -1);
    sign->add_option("--tsa", a.tsa, "a time-stamping authority's http:// URL: a B-T signature");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (*fields) return Fields(in);
    if (*verify) return Verify(in, trust, tsaCert);
    if (*sign) return Sign(a);
    return 2;
}
