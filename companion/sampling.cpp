// sampling.cpp: the sampling a manifest states.
#include "sampling.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "pen_iso.h"

namespace companion {

evidence::ManifestSampling SamplingOf(const std::vector<Stroke>& strokes,
                                      const std::vector<StrokeInfo>& info, double dotsPerInch) {
    evidence::ManifestSampling out;
    out.present = true;
    std::vector<long long> intervals;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        const Stroke& stroke = strokes[i];
        out.samples += static_cast<long long>(stroke.size());
        const std::uint32_t events = i < info.size() ? info[i].events : 0;
        out.events += events > 0 ? events : static_cast<long long>(stroke.size());
        for (std::size_t k = 1; k < stroke.size(); ++k) {
            const PenSample& a = stroke[k - 1];
            const PenSample& b = stroke[k];
            const long long us = a.deviceTimeUs >= 0 && b.deviceTimeUs >= 0
                                     ? b.deviceTimeUs - a.deviceTimeUs
                                     : (b.timeMs - a.timeMs) * 1000;
            intervals.push_back(std::max(0LL, us));
        }
    }
    if (!intervals.empty()) {
        std::sort(intervals.begin(), intervals.end());
        out.minIntervalUs = intervals.front();
        out.medianIntervalUs = intervals[(intervals.size() - 1) / 2];
        if (out.medianIntervalUs > 0)
            out.rateHz = (1000000 + out.medianIntervalUs / 2) / out.medianIntervalUs;
    }
    out.dpi = std::llround(dotsPerInch > 0 ? dotsPerInch : kRecordDefaultDotsPerInch);
    std::uint64_t serial = 0;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        const std::uint64_t s = i < info.size() ? info[i].serial : 0;
        if (s == 0 || (serial != 0 && s != serial)) {
            serial = 0;
            break;
        }
        serial = s;
    }
    if (serial != 0) out.serial = std::to_string(serial);
    return out;
}

std::string WithSamplingLine(const std::string& pen2, const evidence::ManifestSampling& s) {
    const std::size_t columns = pen2.find('\n');
    const std::size_t end = columns == std::string::npos ? columns : pen2.find('\n', columns + 1);
    if (end == std::string::npos) return pen2;
    const std::string line = "sampling events=" + std::to_string(s.events) +
                             " samples=" + std::to_string(s.samples) +
                             " medianIntervalUs=" + std::to_string(s.medianIntervalUs) +
                             " minIntervalUs=" + std::to_string(s.minIntervalUs) +
                             " rateHz=" + std::to_string(s.rateHz) +
                             " dpi=" + std::to_string(s.dpi) + " serial=" + s.serial + "\n";
    return pen2.substr(0, end + 1) + line + pen2.substr(end + 1);
}

}  // namespace companion
