// bench_evidence.cpp: what the evidence adds to a signing: hashing 1 MB of result files,
// building and signing the manifest, sealing 1 MB of pen data. Prints medians; asserts nothing.
//   bench_evidence [--runs N]
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.h"
#include "evidence/age.h"
#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "evidence/manifest.h"
#include "evidence/minisign.h"
#include "evidence/session_id.h"

int main(int argc, char** argv) {
    int runs = 50;
    CLI::App app{"Times hashing, signing and sealing of one signing result"};
    app.add_option("--runs", runs, "repetitions of each step")->check(CLI::PositiveNumber);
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
    return 0;
}
