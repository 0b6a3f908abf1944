// vlqx-evidence: checks a signed signing result against its document and opens sealed pen data.
//   vlqx-evidence verify --document FILE --manifest M --signature SIG --pubkey PUB [--files DIR]
//                        [--identity KEYFILE]
//                        [--tsa-cert CERT [--timestamp TSR] [--tsa-tolerance SECONDS]]
//   vlqx-evidence open --identity KEYFILE ENVELOPE [-o OUT]
//   vlqx-evidence seal --recipient KEYFILE FILE -o OUT
//   vlqx-evidence sign --key KEYFILE FILE -o SIG
//   vlqx-evidence render RECORD -o OUT.png|OUT.svg [--size WxH --ink AARRGGBB
//                        --ink-width N --dpi D]
// Exit code: 0 when everything held, 1 when a check or an operation failed, 2 for bad usage.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "evidence/evidence.h"
#include "evidence/files.h"
#include "render.h"
#include "stdout_binary.h"
#include "timestamp_checks.h"

namespace {

int Report(const evidence::Status& status) {
    if (status.ok()) return 0;
    std::fprintf(stderr, "vlqx-evidence: %s: %s\n", evidence::CodeName(status.code),
                 status.text.c_str());
    return 1;
}

int Verify(const evidence::VerifyRequest& request, const TimestampRequest& stamp) {
    std::vector<evidence::VerifyCheck> checks;
    evidence::Status status = evidence::VerifyEvidence(request, checks);
    AddTimestampChecks(request, stamp, &checks);
    unsigned failed = 0, skipped = 0;
    for (const evidence::VerifyCheck& check : checks) {
        std::printf("%-6s %s: %s\n",
                    check.skipped ? "skip"
                    : check.ok    ? "ok"
                                  : "FAILED",
                    check.name.c_str(), check.detail.c_str());
        if (!check.ok) ++failed;
        if (check.skipped) ++skipped;
    }
    if (status.ok() && failed == 0) {
        std::printf("verified: all %u checks hold", static_cast<unsigned>(checks.size()) - skipped);
        if (skipped != 0) std::printf(", %u not checked", skipped);
        std::printf("\n");
        return 0;
    }
    std::printf("NOT verified: %u of %u checks failed\n", failed,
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
    verify->add_option("--identity", request.identity,
                       "age identity file: the sealed manifest must open to the signed one");
    TimestampRequest stamp;
    verify->add_option(
        "--tsa-cert", stamp.tsaCert,
        "the time-stamping authority's certificate (PEM or DER): the token is checked");
    verify->add_option("--timestamp", stamp.token,
                       "the token (default: the manifest's name + .tsr)");
    verify
        ->add_option("--tsa-tolerance", stamp.toleranceSeconds,
                     "seconds the token's time may lie outside the capture (default 300)")
        ->check(CLI::Range(0L, 86400L));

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
    draw->add_option("--size", render.size,
                     "WxH pixels, the strokes fitted in (default: the strokes' extent)");
    draw->add_option("--ink", render.ink, "ink colour AARRGGBB (default FF000000)");
    draw->add_option("--ink-width", render.inkWidth, "pixels at full pressure (default 3)");
    draw->add_option("--dpi", render.dpi, "the record's pixels per inch (default 96)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (*verify) return Verify(request, stamp);
    if (*open) return Open(identity, envelope, out);
    if (*seal) return Report(evidence::SealFile(recipient, input, out));
    if (*draw) return Render(render);
    return Report(evidence::SignFile(key, input, out));
}
