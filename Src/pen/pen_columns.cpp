// pen_columns.cpp: a record written straight from one array of real values per channel, and a
// channel read straight into one: no point of all sixteen channels is ever made, so a call
// holds its input and its output and little else.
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

struct Column {
    Channel channel;
    const double* values;
    double perUnit;
    bool oneByte;
};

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
    Column columns[kChannelCount];
    std::size_t included = 0;
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        const Channel c = static_cast<Channel>(i);
        if (!Includes(channels, c)) continue;
        columns[included++] =
            Column{c, values[i], RawPerReal(DefaultDescription(c), c), c == Channel::S};
    }
    // Point by point, so that the record is written once from its start to its end.
    std::uint8_t* at = out + head.size();
    for (std::size_t n = 0; n < pointCount; ++n) {
        for (std::size_t k = 0; k < included; ++k) {
            const Column& col = columns[k];
            std::int32_t raw;
            if (!ToRaw(col.channel, col.values[n] * col.perUnit, &raw))
                return PenRecordError::kValueOutOfRange;
            const auto bits = static_cast<std::uint32_t>(raw);
            if (col.oneByte) {
                *at++ = static_cast<std::uint8_t>(bits);
            } else {
                *at++ = static_cast<std::uint8_t>(bits >> 8);
                *at++ = static_cast<std::uint8_t>(bits);
            }
        }
    }
    return PenRecordError::kNone;
}

void ReadRealColumn(const PenRecordView& view, Channel c, double* out) {
    const double perUnit = RawPerReal(view.descriptions[static_cast<std::size_t>(c)], c);
    const std::uint8_t* at = view.points + ValueOffset(view.channels, c);
    const std::size_t step = view.pointSize;
    // One loop per width and signedness, so that the loop itself decides nothing.
    if (c == Channel::S) {
        for (std::size_t n = 0; n < view.pointCount; ++n, at += step) out[n] = at[0] / perUnit;
    } else if (IsSignedChannel(c)) {
        for (std::size_t n = 0; n < view.pointCount; ++n, at += step)
            out[n] = static_cast<std::int16_t>((at[0] << 8) | at[1]) / perUnit;
    } else {
        for (std::size_t n = 0; n < view.pointCount; ++n, at += step)
            out[n] = ((at[0] << 8) | at[1]) / perUnit;
    }
}

}  // namespace pen
