// pen_columns.cpp: a record written straight from one array of real values per channel, and
// read straight back into such arrays: no point of all sixteen channels is ever made, so a call
// holds its input and its output and little else.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pen/pen_record.h"

namespace pen {

namespace {

std::vector<std::uint8_t> DefaultHead(ChannelSet channels, std::size_t pointCount) {
    std::array<ChannelDescription, kChannelCount> descriptions{};
    for (std::size_t i = 0; i < kChannelCount; ++i)
        if (Includes(channels, static_cast<Channel>(i)))
            descriptions[i] = DefaultDescription(static_cast<Channel>(i));
    std::vector<std::uint8_t> head;
    WritePenRecordHead(channels, descriptions, pointCount, false, head);
    return head;
}

// Points converted a block at a time, channel by channel: each channel's loop decides nothing
// per value, and the block's bytes stay in the cache for the next channel.
constexpr std::size_t kBlockPoints = 4096;

// llround for the values ToRaw lets through (|v| <= 1e9): v minus its truncation is exact,
// so the halfway cases go away from zero as llround's do, without its call.
inline bool RoundedRaw(double v, std::int32_t least, std::int32_t most, std::int32_t* raw) {
    if (!(std::fabs(v) <= 1e9)) return false;  // not finite, or rounding could overflow
    long long r = static_cast<long long>(v);
    const double rest = v - static_cast<double>(r);
    if (rest >= 0.5) ++r;
    if (rest <= -0.5) --r;
    if (r < least || r > most) return false;
    *raw = static_cast<std::int32_t>(r);
    return true;
}

bool WriteBlock(Channel c, const double* values, std::size_t count, double perUnit,
                std::uint8_t* at, std::size_t step) {
    const std::int32_t least = ChannelMinimum(c), most = ChannelMaximum(c);
    std::int32_t raw;
    if (c == Channel::S) {
        for (std::size_t n = 0; n < count; ++n, at += step) {
            if (!RoundedRaw(values[n] * perUnit, least, most, &raw)) return false;
            at[0] = static_cast<std::uint8_t>(raw);
        }
        return true;
    }
    // Offset binary for the signed channels: the sign bit flipped. A loop of its own, so that
    // neither decides per value.
    if (IsSignedChannel(c)) {
        for (std::size_t n = 0; n < count; ++n, at += step) {
            if (!RoundedRaw(values[n] * perUnit, least, most, &raw)) return false;
            at[0] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(raw) >> 8) ^ 0x80);
            at[1] = static_cast<std::uint8_t>(raw);
        }
        return true;
    }
    for (std::size_t n = 0; n < count; ++n, at += step) {
        if (!RoundedRaw(values[n] * perUnit, least, most, &raw)) return false;
        at[0] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(raw) >> 8);
        at[1] = static_cast<std::uint8_t>(raw);
    }
    return true;
}

void ReadBlock(Channel c, const std::uint8_t* at, std::size_t step, std::size_t count,
               double perUnit, double* out) {
    if (c == Channel::S) {
        for (std::size_t n = 0; n < count; ++n, at += step) out[n] = at[0] / perUnit;
    } else if (IsSignedChannel(c)) {
        for (std::size_t n = 0; n < count; ++n, at += step)
            out[n] = (((at[0] << 8) | at[1]) - 32768) / perUnit;
    } else {
        for (std::size_t n = 0; n < count; ++n, at += step)
            out[n] = ((at[0] << 8) | at[1]) / perUnit;
    }
}

}  // namespace

std::size_t RealColumnsRecordSize(ChannelSet channels, std::size_t pointCount) {
    return DefaultHead(channels, pointCount).size() + pointCount * PointSize(channels);
}

PenRecordError WriteRealColumns(ChannelSet channels, std::size_t pointCount,
                                const double* const* values, std::uint8_t* out) {
    if ((channels & kRequiredChannels) != kRequiredChannels) return PenRecordError::kMissingXOrY;
    if (pointCount > 0xFFFFFF) return PenRecordError::kTooManyPoints;
    const std::vector<std::uint8_t> head = DefaultHead(channels, pointCount);
    std::memcpy(out, head.data(), head.size());
    std::uint8_t* points = out + head.size();
    const std::size_t step = PointSize(channels);
    for (std::size_t first = 0; first < pointCount; first += kBlockPoints) {
        const std::size_t count = std::min(kBlockPoints, pointCount - first);
        for (std::size_t i = 0; i < kChannelCount; ++i) {
            const Channel c = static_cast<Channel>(i);
            if (!Includes(channels, c)) continue;
            if (!WriteBlock(c, values[i] + first, count, RawPerReal(DefaultDescription(c), c),
                            points + first * step + ValueOffset(channels, c), step))
                return PenRecordError::kValueOutOfRange;
        }
    }
    return PenRecordError::kNone;
}

void ReadRealColumns(const PenRecordView& view, double* const* out) {
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        const Channel c = static_cast<Channel>(i);
        if (!Includes(view.channels, c) || Includes(view.stored, c)) continue;
        const double value =
            RealValue(view.descriptions[i], c, *ConstantValue(view.descriptions[i]));
        std::fill(out[i], out[i] + view.pointCount, value);
    }
    for (std::size_t first = 0; first < view.pointCount; first += kBlockPoints) {
        const std::size_t count = std::min(kBlockPoints, view.pointCount - first);
        for (std::size_t i = 0; i < kChannelCount; ++i) {
            const Channel c = static_cast<Channel>(i);
            if (!Includes(view.stored, c)) continue;
            ReadBlock(c, view.points + first * view.pointSize + ValueOffset(view.stored, c),
                      view.pointSize, count, RawPerReal(view.descriptions[i], c), out[i] + first);
        }
    }
}

}  // namespace pen
