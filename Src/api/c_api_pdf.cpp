// c_api_pdf.cpp: a PDF signed through the C interface: the host's record read as far as its
// size reaches, the files it names read here, and the PDF module's refusal handed back as a
// code with the module's reason in a trace line.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/pdf_ink.h"
#include "evidence/manifest.h"
#include "evidence/status.h"
#include "net/timestamp_client.h"
#include "pdf/pdf_sign.h"
#include "session/guard.h"
#include "session/trace.h"
#include "text/utf.h"
#include "vlqx7310.h"

namespace {

static_assert(VLQX_PDF_TRUNCATED == static_cast<int>(pdf::Code::Truncated), "same codes");
static_assert(VLQX_PDF_RECT_OFF_PAGE == static_cast<int>(pdf::Code::RectOffPage), "same codes");
static_assert(VLQX_PDF_BAD_REQUEST == static_cast<int>(pdf::Code::BadInput), "same codes");
static_assert(VLQX_PDF_SIGNATURE_FAILED == static_cast<int>(pdf::Code::Crypto), "same codes");
static_assert(VLQX_PDF_TIMESTAMP == static_cast<int>(pdf::Code::Timestamp), "same codes");
static_assert(VLQX_PDF_NO_MEMORY == RC_NO_MEMORY, "one code for no memory");

struct Refusal {
    std::int32_t code;
    std::string why;
};

std::int32_t Refused(const Refusal& r) {
    TraceLine("VLQX7310_PdfSign refused: ",
              r.why.empty() ? std::string(VLQX7310_PdfErrorText(r.code)) : r.why);
    return r.code;
}

std::string Text(const VlqxChar* text) { return text ? Utf16ToUtf8(VlqxString(text)) : ""; }

bool ReadAll(const std::string& path, std::string& out) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool Embedded(const std::string& path, const char* what, std::vector<pdf::EmbeddedFile>& out) {
    out.emplace_back();
    if (pdf::ReadEmbeddedFile(path, what, out.back())) return true;
    out.pop_back();
    return false;
}

// The manifest first, checked to be the input's; then every other evidence file.
bool Evidence(const VlqxPdfSignRequest& r, const std::string& input, pdf::UpdateRequest& req,
              Refusal& refusal) {
    const std::string manifest = Text(r.manifestFile);
    if (!manifest.empty()) {
        if (!Embedded(manifest, "signing evidence: manifest", req.embed)) {
            refusal = {VLQX_PDF_FILE_ERROR, "cannot read the manifest " + manifest};
            return false;
        }
        evidence::Manifest m;
        evidence::ManifestEntry in;
        if (!evidence::ParseManifest(req.embed.back().bytes, m).ok() ||
            m.document.alg != "sha256") {
            refusal = {VLQX_PDF_MANIFEST_MISMATCH,
                       manifest + " is not a manifest with a SHA-256 document digest"};
            return false;
        }
        if (!evidence::EntryForFile(input, in).ok()) {
            refusal = {VLQX_PDF_FILE_ERROR, "cannot read " + input};
            return false;
        }
        if (in.sha256 != m.document.hex) {
            refusal = {VLQX_PDF_MANIFEST_MISMATCH, "the manifest's document is not " + input};
            return false;
        }
    }
    if (r.evidenceCount && !r.evidenceFiles) {
        refusal = {VLQX_PDF_BAD_REQUEST, "evidenceCount without evidenceFiles"};
        return false;
    }
    for (std::uint32_t i = 0; i < r.evidenceCount; ++i) {
        const std::string path = Text(r.evidenceFiles[i]);
        if (path.empty() || !Embedded(path, "signing evidence", req.embed)) {
            refusal = {VLQX_PDF_FILE_ERROR, "cannot read the evidence file " + path};
            return false;
        }
    }
    return true;
}

std::int32_t SignPdf(const VlqxPdfSignRequest* host) {
    if (!host) return Refused({VLQX_PDF_BAD_REQUEST, "no request"});
    VlqxPdfSignRequest r;
    std::memset(&r, 0, sizeof r);
    std::uint32_t size = 0;
    std::memcpy(&size, host, sizeof size);
    if (size < offsetof(VlqxPdfSignRequest, evidenceCount) + sizeof r.evidenceCount)
        return Refused({VLQX_PDF_BAD_REQUEST, "the record is smaller than its first release"});
    std::memcpy(&r, host, std::min<std::size_t>(size, sizeof r));

    const std::string in = Text(r.input), out = Text(r.output), cert = Text(r.certificateFile),
                      key = Text(r.keyFile), penPath = Text(r.penFile);
    if (in.empty() || out.empty() || cert.empty() || key.empty() || penPath.empty())
        return Refused({VLQX_PDF_BAD_REQUEST,
                        "input, output, certificateFile, keyFile and penFile are all needed"});
    pdf::UpdateRequest req;
    req.field = Text(r.field);
    if (req.field.empty()) {
        if (!(r.width > 0 && r.height > 0) || !std::isfinite(r.x) || !std::isfinite(r.y) ||
            !std::isfinite(r.width) || !std::isfinite(r.height))
            return Refused({VLQX_PDF_BAD_REQUEST, "no field and no rectangle of a size"});
        req.page = static_cast<int>(std::min<std::uint32_t>(r.page, 1u << 30));
        req.rect = {r.x, r.y, r.x + r.width, r.y + r.height};
    }
    if (r.inkWidth < 0 || r.inkWidth > 100 || !std::isfinite(r.inkWidth))
        return Refused({VLQX_PDF_BAD_REQUEST, "inkWidth is not 0 to 100 points"});
    if (r.inkWidth > 0) req.inkWidth = r.inkWidth;
    if (r.inkColor != 0)
        req.inkRgb = {((r.inkColor >> 16) & 0xFF) / 255.0, ((r.inkColor >> 8) & 0xFF) / 255.0,
                      (r.inkColor & 0xFF) / 255.0};
    const std::string authority = Text(r.timestampUrl);
    net::HttpUrl url;
    if (!authority.empty() && !net::ParseHttpUrl(authority, &url))
        return Refused({VLQX_PDF_BAD_REQUEST, "timestampUrl is not an http:// address"});
    req.reason = Text(r.reason);
    req.location = Text(r.location);
    req.name = Text(r.name);
    req.when = r.signingTime > 0 ? static_cast<std::time_t>(r.signingTime) : std::time(nullptr);
    if (r.flags & VLQX_PDF_TEXT_LINES)
        req.text = pdf::SignatoryLines(req.name, req.reason, req.when);

    std::string pen, why;
    if (!ReadAll(penPath, pen)) return Refused({VLQX_PDF_FILE_ERROR, "cannot read " + penPath});
    if (!InkOfPenData(pen, &req.ink, &why))
        return Refused({VLQX_PDF_PEN_DATA, penPath + ": " + why});
    Refusal refusal{VLQX_PDF_OK, ""};
    if (!Evidence(r, in, req, refusal)) return Refused(refusal);

    std::string certBytes, keyBytes;
    if (!ReadAll(cert, certBytes) || !ReadAll(key, keyBytes))
        return Refused({VLQX_PDF_FILE_ERROR, "cannot read the certificate or the key"});
    pdf::SignerKey signer;
    pdf::Code c = signer.Load(certBytes, keyBytes, &why);
    evidence::Wipe(&keyBytes[0], keyBytes.size());
    pdf::PreparedUpdate done;
    pdf::Stamper stamp;
    if (!authority.empty())
        stamp = [&authority](const std::string& digest, std::string* token, std::string* why) {
            return net::FetchToken(authority, digest, nullptr, token, why);
        };
    if (c == pdf::Code::Ok) c = pdf::SignFile(in, out, req, signer, &done, &why, stamp);
    if (c != pdf::Code::Ok) return Refused({static_cast<std::int32_t>(c), why});
    TraceLine("VLQX7310_PdfSign signed the field ", done.fieldName + " into " + out);
    return VLQX_PDF_OK;
}

}  // namespace

extern "C" {

std::int32_t VLQX7310_CALL VLQX7310_PdfSign(const VlqxPdfSignRequest* request) {
    return Guarded<std::int32_t>("VLQX7310_PdfSign", VLQX_PDF_BAD_REQUEST, VLQX_PDF_NO_MEMORY,
                                 [&] { return SignPdf(request); });
}

const char* VLQX7310_CALL VLQX7310_PdfErrorText(std::int32_t code) {
    switch (code) {
        case VLQX_PDF_BAD_REQUEST:
            return "bad request: a null or short record, a path missing, no rectangle of a "
                   "size, or the output would replace the input";
        case VLQX_PDF_PEN_DATA:
            return "the pen file is neither a pen text nor a pen record, or holds no ink";
        case VLQX_PDF_MANIFEST_MISMATCH:
            return "the manifest is not one of the input PDF (its document digest differs)";
        case VLQX_PDF_NO_MEMORY:
            return "not enough memory";
        default:
            break;
    }
    if (code < 0 || code > VLQX_PDF_TIMESTAMP) return "not a PDF signing error code";
    return pdf::CodeText(static_cast<pdf::Code>(code));
}

}  // extern "C"
