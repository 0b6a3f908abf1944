// bench_common.h: what the benchmark programs share: a clock, the statistics of a sample and
// the records they print for scripts/bench.sh to lay out as a table.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

/// The value below which the given share of the sample lies (nearest rank).
inline double Percentile(std::vector<double> sample, double share) {
    if (sample.empty()) return 0.0;
    std::sort(sample.begin(), sample.end());
    std::size_t rank =
        static_cast<std::size_t>(share * static_cast<double>(sample.size()) + 0.999999);
    rank = std::min(std::max<std::size_t>(rank, 1), sample.size());
    return sample[rank - 1];
}

inline double Median(const std::vector<double>& sample) {
    if (sample.empty()) return 0.0;
    std::vector<double> sorted = sample;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

/// One record for the table: "@bench KIND FIELDS...", flushed at once. The output it goes to
/// is chosen once (the host sends the library's trace lines elsewhere).
inline FILE*& RecordStream() {
    static FILE* stream = stdout;
    return stream;
}

inline void Record(const std::string& fields) {
    std::fprintf(RecordStream(), "@bench %s\n", fields.c_str());
    std::fflush(RecordStream());
}

inline std::string Fixed(double value, int digits = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

/// A latency row: label, calls, median and p99 in milliseconds.
inline void RecordLatency(const char* kind, const std::string& label,
                          const std::vector<double>& ms) {
    Record(std::string(kind) + " " + label + " " + std::to_string(ms.size()) + " " +
           Fixed(Median(ms), 4) + " " + Fixed(Percentile(ms, 0.99), 4));
}

}  // namespace bench
