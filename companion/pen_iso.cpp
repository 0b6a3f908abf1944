// pen_iso.cpp: the bridge between the companion's strokes and the pen record module.
#include "pen_iso.h"

#include <cmath>

#include "pen/pen_record.h"
#include "pen_channels.h"

namespace companion {

namespace {

using pen::Channel;
using pen::ChannelBit;

}  // namespace

std::string IsoRecordOf(const std::vector<Stroke>& strokes, const std::vector<StrokeInfo>& info,
                        double dotsPerInch) {
    const double dpi = dotsPerInch > 0 ? dotsPerInch : kRecordDefaultDotsPerInch;
    const std::uint32_t measured = MeasuredByEvery(strokes.size(), info);
    pen::ChannelSet channels = ChannelBit(Channel::X) | ChannelBit(Channel::Y) |
                               ChannelBit(Channel::T) | ChannelBit(Channel::S);
    if (measured & PEN_PRESSURE) channels |= ChannelBit(Channel::F);
    if (measured & PEN_TILT_X) channels |= ChannelBit(Channel::TX);
    if (measured & PEN_TILT_Y) channels |= ChannelBit(Channel::TY);
    if (measured & PEN_ROTATION) channels |= ChannelBit(Channel::R);
    std::vector<pen::RealPoint> points;
    bool first = true;
    std::int64_t start = 0;
    for (const Stroke& stroke : strokes) {
        for (std::size_t i = 0; i < stroke.size(); ++i) {
            const PenSample& s = stroke[i];
            if (first) start = s.timeMs;
            first = false;
            pen::RealPoint p{};
            p[static_cast<std::size_t>(Channel::X)] = pen::PixelsToMm(s.x, dpi);
            p[static_cast<std::size_t>(Channel::Y)] = pen::PixelsToMm(s.y, dpi);
            p[static_cast<std::size_t>(Channel::T)] = static_cast<double>(s.timeMs - start);
            p[static_cast<std::size_t>(Channel::S)] = s.down ? 1 : 0;
            p[static_cast<std::size_t>(Channel::F)] = s.pressure;
            p[static_cast<std::size_t>(Channel::TX)] = s.tiltX;
            p[static_cast<std::size_t>(Channel::TY)] = s.tiltY;
            p[static_cast<std::size_t>(Channel::R)] = s.rotation;
            points.push_back(p);
            if (i + 1 == stroke.size()) {
                p[static_cast<std::size_t>(Channel::S)] = 0;
                p[static_cast<std::size_t>(Channel::F)] = 0;
                points.push_back(p);
            }
        }
    }
    pen::PenRecord record;
    if (!pen::BuildPenRecord(channels, points, &record, nullptr)) return std::string();
    const std::vector<std::uint8_t> bytes = pen::WritePenRecord(record);
    return std::string(bytes.begin(), bytes.end());
}

bool StrokesOfIsoRecord(const std::string& bytes, double dotsPerInch, std::vector<Stroke>* strokes,
                        std::vector<StrokeInfo>* info, std::string* reason) {
    pen::PenRecord record;
    pen::PenRecordError error = pen::PenRecordError::kNone;
    if (!pen::ReadPenRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                            &record, &error)) {
        if (reason != nullptr) *reason = pen::PenRecordErrorText(error);
        return false;
    }
    const double dpi = dotsPerInch > 0 ? dotsPerInch : kRecordDefaultDotsPerInch;
    const auto has = [&](Channel c) { return pen::Includes(record.channels, c); };
    std::uint32_t measured = 0;
    if (has(Channel::F)) measured |= PEN_PRESSURE;
    if (has(Channel::TX)) measured |= PEN_TILT_X;
    if (has(Channel::TY)) measured |= PEN_TILT_Y;
    if (has(Channel::R)) measured |= PEN_ROTATION;
    if (has(Channel::S)) measured |= PEN_CONTACT;
    strokes->clear();
    info->clear();
    // The pen is up where S is 0; a record without S tells it by pressure, and without either
    // is one stroke.
    bool inStroke = false;
    for (const pen::RealPoint& p : pen::RealPoints(record)) {
        const auto at = [&](Channel c) { return p[static_cast<std::size_t>(c)]; };
        const bool up =
            has(Channel::S) ? at(Channel::S) == 0 : has(Channel::F) && !(at(Channel::F) > 0);
        if (up) {
            inStroke = false;
            continue;
        }
        if (!inStroke) {
            strokes->emplace_back();
            info->push_back(StrokeInfo{TOOL_PEN, 0, measured});
            inStroke = true;
        }
        PenSample s{};
        s.x = at(Channel::X) * dpi / 25.4;
        s.y = at(Channel::Y) * dpi / 25.4;
        s.pressure = has(Channel::F) ? at(Channel::F) : 1.0;
        s.timeMs = has(Channel::T) ? static_cast<std::int64_t>(std::llround(at(Channel::T))) : 0;
        s.tiltX = at(Channel::TX);
        s.tiltY = at(Channel::TY);
        s.rotation = at(Channel::R);
        s.down = true;
        strokes->back().push_back(s);
    }
    return true;
}

bool LooksLikeIsoRecord(const std::string& bytes) {
    return bytes.compare(0, 4, std::string("SDI\0", 4)) == 0;
}

}  // namespace companion
