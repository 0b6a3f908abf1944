// pen_convert.cpp: real values (mm, ms, degrees, pressure 0..1) to a record's 16-bit values and
// back.
#include <cmath>

#include "pen/pen_record.h"

namespace pen {

namespace {

constexpr double kFullPressure = 65535.0;

// The record's units per unit of the real values here: scaling values count per metre and per
// second, the real values are mm and ms.
double UnitFactor(Channel c) {
    switch (c) {
        case Channel::TX:
        case Channel::TY:
        case Channel::Az:
        case Channel::El:
        case Channel::R:
            return 1.0;
        default:
            return 1000.0;
    }
}

ScalingValue Scaling(std::int8_t exponent, std::uint16_t fraction) {
    ScalingValue s;
    s.exponent = exponent;
    s.fraction = fraction;
    return s;
}

}  // namespace

bool ToRaw(Channel c, double v, std::int32_t* raw) {
    // Bounded first, so that rounding cannot overflow.
    if (!std::isfinite(v) || std::fabs(v) > 1e9) return false;
    const long long r = std::llround(v);
    if (r < ChannelMinimum(c) || r > ChannelMaximum(c)) return false;
    *raw = static_cast<std::int32_t>(r);
    return true;
}

ChannelDescription DefaultDescription(Channel c) {
    ChannelDescription d;
    switch (c) {
        case Channel::X:
        case Channel::Y:
        case Channel::Z:
            d.scaling = Scaling(15, 452);  // 40000 per metre: 0.025 mm
            break;
        case Channel::VX:
        case Channel::VY:
            d.scaling = Scaling(13, 452);  // 10000 per m/s: 0.1 mm/s
            break;
        case Channel::AX:
        case Channel::AY:
        case Channel::T:
        case Channel::DT:
            d.scaling = Scaling(9, 1952);  // 1000 per m/s^2 or per second: 1 mm/s^2, 1 ms
            break;
        case Channel::F:
            d.maximum = static_cast<std::int32_t>(kFullPressure);
            break;
        case Channel::S:
            break;
        case Channel::TX:
        case Channel::TY:
        case Channel::Az:
        case Channel::El:
        case Channel::R:
            d.scaling = Scaling(6, 1152);  // 100 per degree
            break;
    }
    return d;
}

double RawPerReal(const ChannelDescription& description, Channel c) {
    if (description.scaling) return description.scaling->Value() / UnitFactor(c);
    if (c == Channel::F)
        return description.maximum && *description.maximum > 0
                   ? static_cast<double>(*description.maximum)
                   : kFullPressure;
    return 1.0;
}

double RealValue(const ChannelDescription& description, Channel c, std::int32_t raw) {
    return raw / RawPerReal(description, c);
}

std::vector<RealPoint> RealPoints(const PenRecord& record) {
    std::vector<RealPoint> out(record.points.size(), RealPoint{});
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        const Channel c = static_cast<Channel>(i);
        if (!Includes(record.channels, c)) continue;
        for (std::size_t n = 0; n < out.size(); ++n)
            out[n][i] = RealValue(record.descriptions[i], c, record.points[n][i]);
    }
    return out;
}

bool BuildPenRecord(ChannelSet channels, const std::vector<RealPoint>& points, PenRecord* record,
                    PenRecordError* error) {
    auto fail = [&](PenRecordError e) {
        if (error) *error = e;
        return false;
    };
    if ((channels & kRequiredChannels) != kRequiredChannels)
        return fail(PenRecordError::kMissingXOrY);
    if (points.size() > 0xFFFFFF) return fail(PenRecordError::kTooManyPoints);
    PenRecord r;
    r.channels = channels;
    std::array<double, kChannelCount> perUnit{};
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        const Channel c = static_cast<Channel>(i);
        if (!Includes(channels, c)) continue;
        r.descriptions[i] = DefaultDescription(c);
        perUnit[i] = RawPerReal(r.descriptions[i], c);
    }
    r.points.resize(points.size(), RawPoint{});
    for (std::size_t n = 0; n < points.size(); ++n) {
        for (std::size_t i = 0; i < kChannelCount; ++i) {
            const Channel c = static_cast<Channel>(i);
            if (!Includes(channels, c)) continue;
            std::int32_t raw;
            if (!ToRaw(c, points[n][i] * perUnit[i], &raw))
                return fail(PenRecordError::kValueOutOfRange);
            r.points[n][i] = raw;
        }
    }
    if (record) *record = std::move(r);
    if (error) *error = PenRecordError::kNone;
    return true;
}

double PixelsToMm(double pixels, double dotsPerInch) { return pixels * 25.4 / dotsPerInch; }

}  // namespace pen
