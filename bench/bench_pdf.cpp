// bench_pdf.cpp: the cost of signing a large PDF (10 MB by default): the signing's time against
// one SHA-256 pass over the same bytes and against a plain copy of them, and how far the process's
// peak resident memory grows with it. The PDF is written here, in pieces, so that making it raises
// no peak of its own. Prints medians; asserts nothing.
//   bench_pdf [--mb N] [--runs N] [--cert FILE --key FILE]
#include <gcrypt.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bench_os.h"
#include "pdf/pdf_sign.h"

namespace {

// A one-page PDF whose page content is one stream of about mb megabytes (an uncompressed
// comment, so that a reader has nothing to draw), with its classic cross-reference table.
bool WritePdf(const std::filesystem::path& path, int mb) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::size_t> at;
    std::size_t written = 0;
    auto put = [&](const std::string& s) {
        out << s;
        written += s.size();
    };
    put("%PDF-1.7\n");
    at.push_back(written);
    put("1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n");
    at.push_back(written);
    put("2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n");
    at.push_back(written);
    put("3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >> "
        "endobj\n");
    std::string line(1023, 'x');
    line[0] = '%';
    line += '\n';
    const std::size_t lines = static_cast<std::size_t>(mb) * 1024;
    at.push_back(written);
    put("4 0 obj << /Length " + std::to_string(lines * line.size()) + " >> stream\n");
    for (std::size_t i = 0; i < lines; ++i) put(line);
    put("\nendstream endobj\n");
    const std::size_t xref = written;
    put("xref\n0 5\n0000000000 65535 f \n");
    for (std::size_t o : at) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
        put(entry);
    }
    put("trailer << /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The process's peak resident set (VmHWM), kB; 0 where the system does not tell it.
std::uint64_t PeakKb() {
    std::ifstream status(bench::ProcRoot() + "/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            std::uint64_t kb = 0;
            status >> kb;
            return kb;
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int mb = 10, runs = 5;
    std::string cert = VLQX_FIXTURES "/pdf-signer.crt", key = VLQX_FIXTURES "/pdf-signer.key";
    CLI::App app{"Times signing a large PDF and measures its peak memory"};
    app.add_option("--mb", mb, "the PDF's size in megabytes")->check(CLI::Range(1, 1024));
    app.add_option("--runs", runs, "signings")->check(CLI::PositiveNumber);
    app.add_option("--cert", cert, "the signer's certificate");
    app.add_option("--key", key, "its PKCS#8 key");
    CLI11_PARSE(app, argc, argv);

    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "vlqx-bench-pdf";
    fs::create_directories(dir);
    const fs::path in = dir / "large.pdf", out = dir / "signed.pdf";
    if (!WritePdf(in, mb)) {
        std::fprintf(stderr, "bench_pdf: cannot write %s\n", in.u8string().c_str());
        return 1;
    }
    pdf::SignerKey signer;
    std::string why;
    if (signer.Load(ReadFile(cert), ReadFile(key), &why) != pdf::Code::Ok) {
        std::fprintf(stderr, "bench_pdf: the key: %s\n", why.c_str());
        return 1;
    }
    pdf::UpdateRequest request;
    request.rect = {50, 50, 250, 130};
    request.ink = {{{0, 0, 0.5}, {100, 40, 1}, {200, 0, 0.7}}};
    request.when = 1800000000;

    const std::uint64_t peakBefore = PeakKb();
    std::vector<double> sign, hash, copy;
    for (int i = 0; i < runs; ++i) {
        bench::Clock::time_point t0 = bench::Clock::now();
        const pdf::Code c =
            pdf::SignFile(in.u8string(), out.u8string(), request, signer, nullptr, &why);
        sign.push_back(bench::MsSince(t0));
        if (c != pdf::Code::Ok) {
            std::fprintf(stderr, "bench_pdf: %s: %s\n", pdf::CodeText(c), why.c_str());
            return 1;
        }
    }
    const std::uint64_t peakAfter = PeakKb();
    // One SHA-256 pass over the file's bytes as they lie in memory, for the scale.
    {
        const std::string bytes = ReadFile(in.u8string());
        unsigned char digest[32];
        for (int i = 0; i < runs; ++i) {
            bench::Clock::time_point t0 = bench::Clock::now();
            gcry_md_hash_buffer(GCRY_MD_SHA256, digest, bytes.data(), bytes.size());
            hash.push_back(bench::MsSince(t0));
        }
    }
    // And the file read and written again, what any signer that keeps the input must do.
    for (int i = 0; i < runs; ++i) {
        bench::Clock::time_point t0 = bench::Clock::now();
        const std::string bytes = ReadFile(in.u8string());
        std::ofstream(out, std::ios::binary | std::ios::trunc) << bytes;
        copy.push_back(bench::MsSince(t0));
    }
    const double fileMb = static_cast<double>(fs::file_size(in)) / (1 << 20);
    std::printf("bench_pdf: %.1f MiB PDF, %d signings\n", fileMb, runs);
    std::printf("  sign (read, hash, CMS, write, rename): median %.1f ms\n", bench::Median(sign));
    std::printf("  one SHA-256 pass over it:              median %.1f ms (sign = %.2f passes)\n",
                bench::Median(hash), bench::Median(sign) / bench::Median(hash));
    std::printf("  read and write it again:               median %.1f ms\n", bench::Median(copy));
    std::printf("  peak resident set: %llu kB before, %llu kB after (+%.1f MiB, %.2f x the file)\n",
                static_cast<unsigned long long>(peakBefore),
                static_cast<unsigned long long>(peakAfter), (peakAfter - peakBefore) / 1024.0,
                (peakAfter - peakBefore) / 1024.0 / fileMb);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
