// bench_evidence.cpp: what the evidence adds to a signing: hashing 1 MB of result files,
// building and signing the manifest, sealing 1 MB of pen data; and a whole signing's output
// (the simulated pad's built-in signature, 400 x 200) written plainly and with a document
// digest, a signing key and a recipient, keys read from files each time as the companion does;
// and a 100 MB document through the options' checks on both sides against one SHA-256 pass.
// Prints medians; asserts nothing.
//   bench_evidence [--runs N] [--document-runs N]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.h"
#include "evidence/age.h"
#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "evidence/files.h"
#include "evidence/manifest.h"
#include "evidence/minisign.h"
#include "evidence/session_id.h"
#include "evidence_output.h"
#include "signing.h"
#include "wire/sign_options.h"

int main(int argc, char** argv) {
    int runs = 50, documentRuns = 5;
    CLI::App app{"Times hashing, signing and sealing of one signing result"};
    app.add_option("--runs", runs, "repetitions of each step")->check(CLI::PositiveNumber);
    app.add_option("--document-runs", documentRuns, "repetitions with the 100 MB document")
        ->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);

    evidence::MinisignSecretKey key;
    evidence::AgeIdentity identity;
    std::vector<evidence::AgeRecipient> to(1);
    if (!evidence::GenerateMinisignKey(key).ok() || !evidence::GenerateAgeIdentity(identity).ok() ||
        !evidence::AgeRecipientOf(identity, to[0]).ok()) {
        std::fprintf(stderr, "bench_evidence: keys could not be made\n");
        return 1;
    }
    std::string data(1 << 20, '\0');
    evidence::RandomBytes(&data[0], data.size());

    std::vector<double> hash, sign, seal, total;
    for (int i = 0; i < runs; ++i) {
        bench::Clock::time_point t0 = bench::Clock::now();
        evidence::Manifest m;
        m.sessionId = evidence::NewSessionIdText();
        m.document.hex = std::string(64, '0');
        m.entries.push_back(evidence::EntryForBytes("result.iso", data.data(), data.size()));
        bench::Clock::time_point t1 = bench::Clock::now();
        m.captureStart = m.captureEnd = evidence::Rfc3339Utc(std::chrono::system_clock::now());
        m.companionVersion = "bench";
        m.channels = {"x", "y", "pressure"};
        std::string manifest, signature;
        evidence::Status s = evidence::ManifestJson(m, manifest);
        if (s.ok())
            s = evidence::MinisignSign(key, manifest.data(), manifest.size(), "bench", signature);
        bench::Clock::time_point t2 = bench::Clock::now();
        evidence::Bytes envelope;
        if (s.ok()) s = evidence::AgeSeal(to, data.data(), data.size(), envelope);
        bench::Clock::time_point t3 = bench::Clock::now();
        if (!s.ok()) {
            std::fprintf(stderr, "bench_evidence: %s\n", s.text.c_str());
            return 1;
        }
        hash.push_back(bench::MsBetween(t0, t1));
        sign.push_back(bench::MsBetween(t1, t2));
        seal.push_back(bench::MsBetween(t2, t3));
        total.push_back(bench::MsBetween(t0, t3));
    }
    std::printf("%-34s %8s %10s %10s\n", "step (1 MB result)", "runs", "median ms", "p99 ms");
    const std::pair<const char*, const std::vector<double>*> rows[] = {
        {"sha256 of 1 MB", &hash},
        {"manifest + minisign signature", &sign},
        {"age seal of 1 MB", &seal},
        {"all three", &total}};
    for (const auto& row : rows)
        std::printf("%-34s %8d %10.3f %10.3f\n", row.first, runs, bench::Median(*row.second),
                    bench::Percentile(*row.second, 0.99));

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("bench-evidence-" + evidence::NewSessionIdText());
    fs::create_directories(dir / "out");
    const evidence::SecretText keyText = evidence::MinisignSecretKeyText(key);
    const std::string recipients = evidence::AgeRecipientText(to[0]) + "\n";
    if (!evidence::WriteFileBytes((dir / "sign.key").u8string(), keyText.data(), keyText.size()).ok() ||
        !evidence::WriteFileBytes((dir / "to.txt").u8string(), recipients.data(), recipients.size()).ok()) {
        std::fprintf(stderr, "bench_evidence: cannot write the key files\n");
        return 1;
    }
    SignParamBlock block{};
    const std::u16string folder = (dir / "out").u16string();
    std::copy(folder.begin(), folder.begin() + std::min<std::size_t>(folder.size(), 259),
              block.outputFolder);
    block.width = 400;
    block.height = 200;
    block.inkColor = 0xFF1A2B8C;
    block.inkWidth = 3;
    companion::EvidenceRequest request;
    request.options.digestAlg = "sha256";
    request.options.digestHex = std::string(64, 'a');
    request.options.signingKey = (dir / "sign.key").u8string();
    request.options.recipients = (dir / "to.txt").u8string();
    request.captureStart = evidence::Rfc3339Utc(std::chrono::system_clock::now());
    request.padType = 2;
    request.companionVersion = "bench";
    std::vector<double> plain, withEvidence;
    for (int i = 0; i < runs; ++i) {
        for (int evidenceToo = 0; evidenceToo < 2; ++evidenceToo) {
            const std::string guid = evidence::NewSessionIdText();
            bench::Clock::time_point t0 = bench::Clock::now();
            companion::SignOptions outputs;
            if (evidenceToo) outputs.evidence = &request;
            const companion::SignOutcome outcome =
                companion::SignWithSimulatedPad(block, guid, outputs);
            bench::Clock::time_point t1 = bench::Clock::now();
            if (outcome.code != 0) {
                std::fprintf(stderr, "bench_evidence: a signing ended with %d\n", outcome.code);
                return 1;
            }
            (evidenceToo ? withEvidence : plain).push_back(bench::MsBetween(t0, t1));
        }
    }

    // The library checks the record and the companion checks what it is sent: with the digest
    // carried the companion takes it; a sender of the path alone has the companion hash again.
    std::string document(100u << 20, '\0');
    evidence::RandomBytes(&document[0], document.size());
    const std::string documentPath = (dir / "document.bin").u8string();
    if (!evidence::WriteFileBytes(documentPath, document.data(), document.size()).ok()) {
        std::fprintf(stderr, "bench_evidence: cannot write the document\n");
        return 1;
    }
    document = std::string();
    VlqxSignOptions byPath{};
    byPath.size = sizeof byPath;
    const std::u16string documentUtf16 = (dir / "document.bin").u16string();
    std::copy(documentUtf16.begin(),
              documentUtf16.begin() + std::min<std::size_t>(documentUtf16.size(), 259),
              byPath.documentFile);
    std::vector<double> onePass, carried, pathOnly;
    for (int i = 0; i < documentRuns; ++i) {
        std::string hex, why;
        SignRequestOptions library, companionSide;
        bench::Clock::time_point t0 = bench::Clock::now();
        evidence::Status s = evidence::HashFile(documentPath, "sha256", hex);
        bench::Clock::time_point t1 = bench::Clock::now();
        VlqxSignOptions sent = byPath;
        bool ok = s.ok() && CheckSignOptions(sent, &library, &why) == RC_OK;
        if (ok) CarryDigest(library, &sent);
        ok = ok && CheckSignOptions(sent, &companionSide, &why) == RC_OK;
        bench::Clock::time_point t2 = bench::Clock::now();
        ok = ok && CheckSignOptions(byPath, &library, &why) == RC_OK &&
             CheckSignOptions(byPath, &companionSide, &why) == RC_OK;
        bench::Clock::time_point t3 = bench::Clock::now();
        if (!ok || companionSide.digestHex != hex) {
            std::fprintf(stderr, "bench_evidence: the document's checks failed: %s\n", why.c_str());
            return 1;
        }
        onePass.push_back(bench::MsBetween(t0, t1));
        carried.push_back(bench::MsBetween(t1, t2));
        pathOnly.push_back(bench::MsBetween(t2, t3));
    }
    std::error_code error;
    fs::remove_all(dir, error);
    std::printf("%-34s %8s %10s %10s\n", "100 MB document", "runs", "median ms", "x one pass");
    const double pass = bench::Median(onePass);
    std::printf("%-34s %8d %10.3f %10.2f\n", "one sha256 pass", documentRuns, pass, 1.0);
    std::printf("%-34s %8d %10.3f %10.2f\n", "both checks, digest sent", documentRuns,
                bench::Median(carried), bench::Median(carried) / pass);
    std::printf("%-34s %8d %10.3f %10.2f\n", "both checks, path only sent", documentRuns,
                bench::Median(pathOnly), bench::Median(pathOnly) / pass);
    std::printf("%-34s %8d %10.3f %10.3f\n", "signing output, plain", runs, bench::Median(plain),
                bench::Percentile(plain, 0.99));
    std::printf("%-34s %8d %10.3f %10.3f\n", "signing output, manifest+sig+seal", runs,
                bench::Median(withEvidence), bench::Percentile(withEvidence, 0.99));
    std::printf("%-34s %8d %10.3f\n", "added by the evidence (medians)", runs,
                bench::Median(withEvidence) - bench::Median(plain));
    return 0;
}
