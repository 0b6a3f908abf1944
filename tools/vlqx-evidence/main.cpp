// vlqx-evidence: checks a signed signing result against its document and opens sealed pen data.
//   vlqx-evidence verify --document FILE --manifest M --signature SIG --pubkey PUB [--files DIR]
//   vlqx-evidence open --identity KEYFILE ENVELOPE [-o OUT]
//   vlqx-evidence seal --recipient KEYFILE FILE -o OUT
//   vlqx-evidence sign --key KEYFILE FILE -o SIG
//   vlqx-evidence render RECORD -o OUT.png|OUT.svg [--width W --height H --ink AARRGGBB
//                        --ink-width N --dpi D]
// Exit code: 0 when everything held, 1 when a check or an operation failed, 2 for bad usage.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "evidence/evidence.h"
#include "evidence/files.h"
#include "pen_iso.h"
#include "signing.h"
#include "stdout_binary.h"

namespace {

int Report(const evidence::Status& status) {
    if (status.ok()) return 0;
    std::fprintf(stderr, "vlqx-evidence: %s: %s\n", evidence::CodeName(status.code),
                 status.text.c_str());
    return 1;
}

int Verify(const evidence::VerifyRequest& request) {
    std::vector<evidence::VerifyCheck> checks;
    evidence::Status status = evidence::VerifyEvidence(request, checks);
    int failed = 0;
    for (const evidence::VerifyCheck& check : checks) {
        std::printf("%-6s %s: %s\n", check.ok ? "ok" : "FAILED", check.name.c_str(),
                    check.detail.c_str());
        if (!check.ok) ++failed;
    }
    if (status.ok() && failed == 0) {
        std::printf("verified: all %u checks hold\n", static_cast<unsigned>(checks.size()));
        return 0;
    }
    std::printf("NOT verified: %d of %u checks failed\n", failed,
                static_cast<unsigned>(checks.size()));
    return 1;
}

int Open(const std::string& identity, const std::string& envelope, const std::string& out) {
    evidence::SecretBytes plain;
    evidence::Status status = evidence::OpenFile(identity, envelope, plain);
    if (!status.ok()) return Report(status);
    if (!out.empty()) return Report(evidence::WriteFileBytes(out, plain.data(), plain.size()));
    SetStdoutBinary();
    std::fwrite(plain.data(), 1, plain.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

struct RenderRequest {
    std::string record, out;
    std::int32_t width = 0, height = 0;  // 0: the strokes' extent
    std::string ink = "FF000000";
    std::int32_t inkWidth = 3;
    double dpi = 0;
};

// The record's strokes drawn as the companion draws a signing: a PNG or, for a .svg name, an
// SVG; the image is the strokes' extent unless a size is given.
int Render(const RenderRequest& r) {
    // As every other input: a regular file only, so that a FIFO cannot hold the tool.
    std::string bytes;
    const evidence::Status read = evidence::ReadFileText(r.record, bytes);
    if (!read.ok()) return Report(read);
    std::vector<companion::Stroke> strokes;
    std::vector<companion::StrokeInfo> info;
    std::string reason;
    if (!companion::StrokesOfIsoRecord(bytes, r.dpi, &strokes, &info, &reason)) {
        std::fprintf(stderr, "vlqx-evidence: not a pen record: %s\n", reason.c_str());
        return 1;
    }
    double maxX = 0, maxY = 0;
    for (const companion::Stroke& stroke : strokes)
        for (const companion::PenSample& s : stroke) {
            maxX = std::max(maxX, s.x);
            maxY = std::max(maxY, s.y);
        }
    const auto extent = [&](double v) {
        return static_cast<std::int32_t>(std::min<double>(
            companion::kMaxImageSide, std::ceil(v) + r.inkWidth + 1));
    };
    const std::int32_t width = r.width > 0 ? r.width : extent(maxX);
    const std::int32_t height = r.height > 0 ? r.height : extent(maxY);
    std::uint32_t ink = 0;
    try {
        ink = static_cast<std::uint32_t>(std::stoul(r.ink, nullptr, 16));
    } catch (const std::exception&) {
        std::fprintf(stderr, "vlqx-evidence: --ink is AARRGGBB in hex\n");
        return 2;
    }
    if (width < 1 || width > companion::kMaxImageSide || height < 1 ||
        height > companion::kMaxImageSide || r.inkWidth < 1 ||
        r.inkWidth > companion::kMaxInkWidth) {
        std::fprintf(stderr, "vlqx-evidence: size or ink width out of range\n");
        return 2;
    }
    const bool svg = r.out.size() >= 4 && r.out.compare(r.out.size() - 4, 4, ".svg") == 0;
    const std::string image =
        svg ? companion::EncodeSvg(strokes, width, height, ink, r.inkWidth, r.dpi)
            : companion::EncodePng(
                  companion::RenderInk(strokes, width, height, ink, r.inkWidth), width, height,
                  r.dpi);
    if (image.empty()) {
        std::fprintf(stderr, "vlqx-evidence: the image could not be made\n");
        return 1;
    }
    return Report(evidence::WriteFileBytes(
        r.out, reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Checks signed signing results and opens sealed pen data", "vlqx-evidence"};
    app.require_subcommand(1);

    evidence::VerifyRequest request;
    CLI::App* verify = app.add_subcommand("verify", "check the signature and every digest");
    verify->add_option("--document", request.document, "the signed document")->required();
    verify->add_option("--manifest", request.manifest, "the result's manifest")->required();
    verify->add_option("--signature", request.signature, "the manifest's minisign signature")
        ->required();
    verify->add_option("--pubkey", request.publicKey, "minisign public key file")->required();
    verify->add_option("--files", request.filesDir,
                       "folder of the result's files (default: the manifest's)");

    std::string identity, envelope, out;
    CLI::App* open = app.add_subcommand("open", "decrypt a sealed envelope");
    open->add_option("--identity", identity, "age identity file (AGE-SECRET-KEY-1...)")->required();
    open->add_option("envelope", envelope, "the sealed envelope")->required();
    open->add_option("-o,--output", out, "write the content here instead of standard output");

    std::string recipient, input;
    CLI::App* seal = app.add_subcommand("seal", "seal a file to age recipients");
    seal->add_option("--recipient", recipient, "file of age recipients (age1...)")->required();
    seal->add_option("file", input, "the file to seal")->required();
    seal->add_option("-o,--output", out, "the envelope to write")->required();

    std::string key;
    CLI::App* sign = app.add_subcommand("sign", "sign a file with a minisign secret key");
    sign->add_option("--key", key, "unencrypted minisign secret key file")->required();
    sign->add_option("file", input, "the file to sign")->required();
    sign->add_option("-o,--output", out, "the signature file to write")->required();

    RenderRequest render;
    CLI::App* draw = app.add_subcommand("render", "draw a pen record as PNG or SVG");
    draw->add_option("record", render.record, "the ISO/IEC 19794-7 record")->required();
    draw->add_option("-o,--output", render.out, "the image to write (.png or .svg)")->required();
    draw->add_option("--width", render.width, "image width in pixels (default: the strokes')");
    draw->add_option("--height", render.height, "image height in pixels (default: the strokes')");
    draw->add_option("--ink", render.ink, "ink colour AARRGGBB (default FF000000)");
    draw->add_option("--ink-width", render.inkWidth, "pixels at full pressure (default 3)");
    draw->add_option("--dpi", render.dpi, "the record's pixels per inch (default 96)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (*verify) return Verify(request);
    if (*open) return Open(identity, envelope, out);
    if (*seal) return Report(evidence::SealFile(recipient, input, out));
    if (*draw) return Render(render);
    return Report(evidence::SignFile(key, input, out));
}
