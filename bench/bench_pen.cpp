// bench_pen.cpp: the pen record's C calls against memcpy: writing a record from real values and
// reading it back, and the peak memory of one write or one read beside the record's size.
//
//   bench_pen [--points N] [--runs N] [--channels MASK]           timings against memcpy
//   bench_pen --only write|read [--points N] [--channels MASK]    one call, for peak RSS
// Run the second form under /usr/bin/time -v: its "@bench pen-size" record gives the record's
// and the samples' bytes to set the maximum resident size against.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "vlqx7310.h"

namespace {

using bench::Clock;

std::vector<int> Included(std::uint32_t mask) {
    std::vector<int> channels;
    for (int i = 0; i < VLQX_PEN_CHANNELS; ++i)
        if (mask & VLQX_PEN_BIT(i)) channels.push_back(i);
    return channels;
}

// Values that every included channel's range holds: a slow curve in mm, ms, 0..1, 0 or 1.
std::vector<std::vector<double>> Samples(std::uint32_t mask, std::uint32_t points) {
    std::vector<std::vector<double>> values(VLQX_PEN_CHANNELS);
    for (int c : Included(mask)) {
        values[c].resize(points);
        for (std::uint32_t n = 0; n < points; ++n) {
            const double phase = static_cast<double>(n % 4000) / 4000.0;
            values[c][n] = c == VLQX_PEN_S ? n % 2 : c == VLQX_PEN_F ? phase : 100.0 * phase;
        }
    }
    return values;
}

std::vector<const double*> Columns(const std::vector<std::vector<double>>& values) {
    std::vector<const double*> columns(VLQX_PEN_CHANNELS, nullptr);
    for (int c = 0; c < VLQX_PEN_CHANNELS; ++c)
        if (!values[c].empty()) columns[c] = values[c].data();
    return columns;
}

// A fresh block each time, as the calls' own results are.
double MemcpyMs(const void* from, std::size_t bytes) {
    const Clock::time_point start = Clock::now();
    void* to = std::malloc(bytes);
    std::memcpy(to, from, bytes);
    const double ms = bench::MsSince(start);
    volatile unsigned char keep = static_cast<unsigned char*>(to)[bytes / 2];
    (void)keep;
    std::free(to);
    return ms;
}

bool Write(std::uint32_t mask, std::uint32_t points, const double* const* columns,
           std::uint8_t** bytes, std::uint32_t* size) {
    const std::int32_t code = VLQX7310_PenRecordWrite(mask, points, columns, bytes, size);
    if (code == VLQX_PEN_OK) return true;
    bench::Record("error pen-write " + std::to_string(code));
    return false;
}

int Timings(std::uint32_t mask, std::uint32_t points, int runs) {
    const std::vector<std::vector<double>> values = Samples(mask, points);
    const std::vector<const double*> columns = Columns(values);
    std::vector<double> write, read, copyRecord, copySamples;
    std::uint32_t recordBytes = 0;
    const std::size_t sampleBytes = Included(mask).size() * points * sizeof(double);
    std::vector<std::uint8_t> samplesFlat(sampleBytes, 1);
    for (int r = 0; r < runs; ++r) {
        std::uint8_t* bytes = nullptr;
        Clock::time_point start = Clock::now();
        if (!Write(mask, points, columns.data(), &bytes, &recordBytes)) return 1;
        write.push_back(bench::MsSince(start));
        VlqxPenRecord* record = nullptr;
        start = Clock::now();
        const std::int32_t code = VLQX7310_PenRecordRead(bytes, recordBytes, &record);
        read.push_back(bench::MsSince(start));
        if (code != VLQX_PEN_OK || record->pointCount != points) {
            bench::Record("error pen-read " + std::to_string(code));
            return 1;
        }
        VLQX7310_PenRecordFree(record);
        copyRecord.push_back(MemcpyMs(bytes, recordBytes));
        copySamples.push_back(MemcpyMs(samplesFlat.data(), sampleBytes));
        VLQX7310_PenRecordFreeBytes(bytes);
    }
    const double floor = bench::Median(copyRecord);
    bench::Record("pen points " + std::to_string(points) + " record-bytes " +
                  std::to_string(recordBytes) + " sample-bytes " + std::to_string(sampleBytes));
    bench::Record("pen memcpy-record-ms " + bench::Fixed(floor, 3) + " memcpy-samples-ms " +
                  bench::Fixed(bench::Median(copySamples), 3));
    for (const auto& row : {std::make_pair("write", &write), std::make_pair("read", &read)}) {
        const double median = bench::Median(*row.second);
        bench::Record(std::string("pen ") + row.first + "-ms " + bench::Fixed(median, 3) +
                      " x-memcpy-record " + bench::Fixed(floor > 0 ? median / floor : 0, 2) +
                      " x-memcpy-samples " + bench::Fixed(median / bench::Median(copySamples), 2));
    }
    return 0;
}

// A record laid out here, without the library's writer: channels without descriptions' values.
std::vector<std::uint8_t> RecordBytes(std::uint32_t mask, std::uint32_t points) {
    const std::vector<int> channels = Included(mask);
    std::size_t pointSize = 0;
    for (int c : channels) pointSize += c == VLQX_PEN_S ? 1 : 2;
    std::vector<std::uint8_t> out = {'S', 'D', 'I', 0, ' ', '1', '0', 0};
    out.push_back(static_cast<std::uint8_t>(mask >> 8));
    out.push_back(static_cast<std::uint8_t>(mask));
    out.insert(out.end(), channels.size(), 0);  // preambles: nothing follows
    out.insert(out.end(),
               {0, 0, static_cast<std::uint8_t>(points >> 16),
                static_cast<std::uint8_t>(points >> 8), static_cast<std::uint8_t>(points)});
    const std::size_t body = out.size();
    out.resize(body + pointSize * points);
    for (std::size_t i = body; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i % 100);
    return out;
}

int Only(const std::string& op, std::uint32_t mask, std::uint32_t points) {
    const std::size_t sampleBytes = Included(mask).size() * points * sizeof(double);
    if (op == "write") {
        const std::vector<std::vector<double>> values = Samples(mask, points);
        const std::vector<const double*> columns = Columns(values);
        std::uint8_t* bytes = nullptr;
        std::uint32_t size = 0;
        if (!Write(mask, points, columns.data(), &bytes, &size)) return 1;
        bench::Record("pen-size write record-bytes " + std::to_string(size) + " sample-bytes " +
                      std::to_string(sampleBytes));
        VLQX7310_PenRecordFreeBytes(bytes);
        return 0;
    }
    const std::vector<std::uint8_t> bytes = RecordBytes(mask, points);
    VlqxPenRecord* record = nullptr;
    const std::int32_t code =
        VLQX7310_PenRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &record);
    if (code != VLQX_PEN_OK) {
        bench::Record("error pen-read " + std::to_string(code));
        return 1;
    }
    bench::Record("pen-size read record-bytes " + std::to_string(bytes.size()) + " sample-bytes " +
                  std::to_string(sampleBytes));
    VLQX7310_PenRecordFree(record);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"VLQX7310 pen record benchmark"};
    std::uint32_t points = 1000000, mask = 0xC160;  // X, Y, T, F, S: what the companion writes
    int runs = 9;
    std::string only;
    app.add_option("--points", points, "points per record (at most 16777215)");
    app.add_option("--runs", runs, "writes and reads timed");
    app.add_option("--channels", mask, "channel mask (VLQX_PEN_BIT of each)");
    app.add_option("--only", only, "one write or one read, for peak memory")
        ->check(CLI::IsMember({"write", "read"}));
    CLI11_PARSE(app, argc, argv);
    VLQX7310_SetTrace(VLQX_TRACE_OFF, nullptr, nullptr);
    return only.empty() ? Timings(mask, points, runs) : Only(only, mask, points);
}
