// pen_record.cpp: the record's writer and reader (layout in pen_record.h).
#include "pen/pen_record.h"

#include <cmath>
#include <cstring>

namespace pen {

namespace {

const std::uint8_t kIdentifier[4] = {'S', 'D', 'I', 0};
const std::uint8_t kVersion[4] = {' ', '1', '0', 0};

constexpr std::uint8_t kHasScaling = 0x80, kHasMinimum = 0x40, kHasMaximum = 0x20, kHasMean = 0x10,
                       kHasDeviation = 0x08, kConstant = 0x04, kLinearRemoved = 0x02;
constexpr std::uint8_t kHasExtendedData = 0x80;
constexpr std::size_t kMaxPoints = 0xFFFFFF;
constexpr std::size_t kMaxExtendedData = 0xFFFF;

Channel ChannelAt(std::size_t i) { return static_cast<Channel>(i); }

std::size_t ValueWidth(Channel c) { return c == Channel::S ? 1 : 2; }

// The exponent is stored as its distance from -16, the smallest it may be.
constexpr std::int32_t kExponentBias = 16;

// Minimum, maximum and mean hold 16 bits whatever the channel's points hold.
bool FitsDescriptionValue(Channel c, std::int32_t v) {
    return IsSignedChannel(c) ? v >= -32768 && v <= 32767 : v >= 0 && v <= 65535;
}

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void PutValue(std::vector<std::uint8_t>& out, Channel c, std::int32_t v) {
    if (c == Channel::S)
        out.push_back(static_cast<std::uint8_t>(v));
    else
        PutU16(out, EncodeValue16(c, v));
}

struct Cursor {
    const std::uint8_t* p;
    std::size_t left;
    bool Take(std::size_t n, const std::uint8_t** at) {
        if (left < n) return false;
        *at = p;
        p += n;
        left -= n;
        return true;
    }
    bool U8(std::uint32_t* v) {
        const std::uint8_t* b;
        if (!Take(1, &b)) return false;
        *v = b[0];
        return true;
    }
    bool U16(std::uint32_t* v) {
        const std::uint8_t* b;
        if (!Take(2, &b)) return false;
        *v = (std::uint32_t{b[0]} << 8) | b[1];
        return true;
    }
    bool U24(std::uint32_t* v) {
        const std::uint8_t* b;
        if (!Take(3, &b)) return false;
        *v = (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
        return true;
    }
};

bool ReadDescription(Cursor& in, Channel c, ChannelDescription* d) {
    std::uint32_t preamble, v;
    if (!in.U8(&preamble)) return false;
    d->constant = (preamble & kConstant) != 0;
    d->linearComponentRemoved = (preamble & kLinearRemoved) != 0;
    if (preamble & kHasScaling) {
        if (!in.U16(&v)) return false;
        ScalingValue s;
        s.exponent = static_cast<std::int8_t>(static_cast<std::int32_t>(v >> 11) - kExponentBias);
        s.fraction = static_cast<std::uint16_t>(v & 0x7FF);
        d->scaling = s;
    }
    // Encoded as the points are; a 16-bit field for S as well.
    auto value = [&](std::optional<std::int32_t>* into) {
        if (!in.U16(&v)) return false;
        *into = DecodeValue16(c, v);
        return true;
    };
    if ((preamble & kHasMinimum) && !value(&d->minimum)) return false;
    if ((preamble & kHasMaximum) && !value(&d->maximum)) return false;
    if ((preamble & kHasMean) && !value(&d->mean)) return false;
    if (preamble & kHasDeviation) {
        if (!in.U16(&v)) return false;
        d->deviation = static_cast<std::uint16_t>(v);
    }
    return true;
}

bool Fail(PenRecordError e, PenRecordError* error) {
    if (error) *error = e;
    return false;
}

}  // namespace

bool IsSignedChannel(Channel c) {
    switch (c) {
        case Channel::X:
        case Channel::Y:
        case Channel::VX:
        case Channel::VY:
        case Channel::AX:
        case Channel::AY:
        case Channel::TX:
        case Channel::TY:
            return true;
        default:
            return false;
    }
}

std::int32_t ChannelMinimum(Channel c) { return IsSignedChannel(c) ? -32768 : 0; }

std::int32_t ChannelMaximum(Channel c) {
    if (c == Channel::S) return 255;
    return IsSignedChannel(c) ? 32767 : 65535;
}

double ScalingValue::Value() const { return std::ldexp(1.0 + fraction / 2048.0, exponent); }

bool ChannelDescription::operator==(const ChannelDescription& o) const {
    return scaling == o.scaling && minimum == o.minimum && maximum == o.maximum && mean == o.mean &&
           deviation == o.deviation && constant == o.constant &&
           linearComponentRemoved == o.linearComponentRemoved;
}

bool operator==(const PenRecord& a, const PenRecord& b) {
    if (a.channels != b.channels || a.points.size() != b.points.size() ||
        a.extendedData != b.extendedData)
        return false;
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        if (!Includes(a.channels, ChannelAt(i))) continue;
        if (!(a.descriptions[i] == b.descriptions[i])) return false;
        for (std::size_t n = 0; n < a.points.size(); ++n)
            if (a.points[n][i] != b.points[n][i]) return false;
    }
    return true;
}

PenRecordError CheckPenRecord(const PenRecord& record) {
    if ((record.channels & kRequiredChannels) != kRequiredChannels)
        return PenRecordError::kMissingXOrY;
    if (record.points.size() > kMaxPoints) return PenRecordError::kTooManyPoints;
    if (record.extendedData && record.extendedData->size() > kMaxExtendedData)
        return PenRecordError::kExtendedDataTooLong;
    if (StoredChannels(record.channels, record.descriptions) == 0)
        return PenRecordError::kBadConstantChannel;
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        const Channel c = ChannelAt(i);
        if (!Includes(record.channels, c)) continue;
        const ChannelDescription& d = record.descriptions[i];
        if (d.scaling &&
            (d.scaling->exponent < -16 || d.scaling->exponent > 15 || d.scaling->fraction > 2047))
            return PenRecordError::kBadScalingValue;
        for (const auto* v : {&d.minimum, &d.maximum, &d.mean})
            if (*v && !FitsDescriptionValue(c, **v)) return PenRecordError::kValueOutOfRange;
        if (d.constant) {
            const std::optional<std::int32_t> value = ConstantValue(d);
            if (!value) return PenRecordError::kBadConstantChannel;
            for (const RawPoint& p : record.points)
                if (p[i] != *value) return PenRecordError::kBadConstantChannel;
            continue;
        }
        for (const RawPoint& p : record.points)
            if (p[i] < ChannelMinimum(c) || p[i] > ChannelMaximum(c))
                return PenRecordError::kValueOutOfRange;
    }
    return PenRecordError::kNone;
}

std::optional<std::int32_t> ConstantValue(const ChannelDescription& d) {
    if (d.mean) return d.mean;
    if (d.minimum) return d.minimum;
    return d.maximum;
}

ChannelSet StoredChannels(ChannelSet channels,
                          const std::array<ChannelDescription, kChannelCount>& descriptions) {
    ChannelSet stored = channels;
    for (std::size_t i = 0; i < kChannelCount; ++i)
        if (descriptions[i].constant) stored &= static_cast<ChannelSet>(~ChannelBit(ChannelAt(i)));
    return stored;
}

std::uint32_t EncodeValue16(Channel c, std::int32_t v) {
    const std::uint32_t bits = static_cast<std::uint32_t>(v) & 0xFFFF;
    return IsSignedChannel(c) ? bits ^ 0x8000 : bits;
}

std::int32_t DecodeValue16(Channel c, std::uint32_t bits) {
    return IsSignedChannel(c) ? static_cast<std::int32_t>(bits & 0xFFFF) - 32768
                              : static_cast<std::int32_t>(bits & 0xFFFF);
}

std::size_t PointSize(ChannelSet channels) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < kChannelCount; ++i)
        if (Includes(channels, ChannelAt(i))) size += ValueWidth(ChannelAt(i));
    return size;
}

std::size_t ValueOffset(ChannelSet channels, Channel c) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(c); ++i)
        if (Includes(channels, ChannelAt(i))) offset += ValueWidth(ChannelAt(i));
    return offset;
}

void WritePenRecordHead(ChannelSet channels,
                        const std::array<ChannelDescription, kChannelCount>& descriptions,
                        std::size_t pointCount, bool extendedData, std::vector<std::uint8_t>& out) {
    out.insert(out.end(), kIdentifier, kIdentifier + 4);
    out.insert(out.end(), kVersion, kVersion + 4);
    PutU16(out, channels);
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        if (!Includes(channels, ChannelAt(i))) continue;
        const ChannelDescription& d = descriptions[i];
        std::uint8_t preamble = 0;
        if (d.scaling) preamble |= kHasScaling;
        if (d.minimum) preamble |= kHasMinimum;
        if (d.maximum) preamble |= kHasMaximum;
        if (d.mean) preamble |= kHasMean;
        if (d.deviation) preamble |= kHasDeviation;
        if (d.constant) preamble |= kConstant;
        if (d.linearComponentRemoved) preamble |= kLinearRemoved;
        out.push_back(preamble);
        if (d.scaling)
            PutU16(out, ((static_cast<std::uint32_t>(d.scaling->exponent + kExponentBias) & 0x1F)
                         << 11) |
                            d.scaling->fraction);
        for (const auto* v : {&d.minimum, &d.maximum, &d.mean})
            if (*v) PutU16(out, EncodeValue16(ChannelAt(i), **v));
        if (d.deviation) PutU16(out, *d.deviation);
    }
    out.push_back(0);  // reserved
    out.push_back(extendedData ? kHasExtendedData : 0);
    out.push_back(static_cast<std::uint8_t>(pointCount >> 16));
    out.push_back(static_cast<std::uint8_t>(pointCount >> 8));
    out.push_back(static_cast<std::uint8_t>(pointCount));
}

std::vector<std::uint8_t> WritePenRecord(const PenRecord& record) {
    std::vector<std::uint8_t> out;
    if (CheckPenRecord(record) != PenRecordError::kNone) return out;
    out.reserve(16 + kChannelCount * 11 + record.points.size() * PointSize(record.channels) +
                (record.extendedData ? record.extendedData->size() + 2 : 0));
    WritePenRecordHead(record.channels, record.descriptions, record.points.size(),
                       record.extendedData.has_value(), out);
    const ChannelSet stored = StoredChannels(record.channels, record.descriptions);
    for (const RawPoint& p : record.points)
        for (std::size_t i = 0; i < kChannelCount; ++i)
            if (Includes(stored, ChannelAt(i))) PutValue(out, ChannelAt(i), p[i]);
    if (record.extendedData) {
        PutU16(out, static_cast<std::uint32_t>(record.extendedData->size()));
        out.insert(out.end(), record.extendedData->begin(), record.extendedData->end());
    }
    return out;
}

bool ReadPenRecordView(const std::uint8_t* bytes, std::size_t size, PenRecordView* view,
                       PenRecordError* error) {
    if (!bytes && size != 0) return Fail(PenRecordError::kNoBuffer, error);
    Cursor in{bytes, size};
    const std::uint8_t* field;
    if (!in.Take(4, &field)) return Fail(PenRecordError::kTruncatedIdentifier, error);
    if (std::memcmp(field, kIdentifier, 4) != 0) return Fail(PenRecordError::kBadIdentifier, error);
    if (!in.Take(4, &field)) return Fail(PenRecordError::kTruncatedVersion, error);
    if (std::memcmp(field, kVersion, 4) != 0) return Fail(PenRecordError::kBadVersion, error);

    PenRecordView r;
    std::uint32_t v;
    if (!in.U16(&v)) return Fail(PenRecordError::kTruncatedChannelInclusion, error);
    r.channels = static_cast<ChannelSet>(v);
    if ((r.channels & kRequiredChannels) != kRequiredChannels)
        return Fail(PenRecordError::kMissingXOrY, error);
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        const Channel c = ChannelAt(i);
        if (!Includes(r.channels, c)) continue;
        if (!ReadDescription(in, c, &r.descriptions[i]))
            return Fail(PenRecordError::kTruncatedChannelDescription, error);
        if (r.descriptions[i].constant && !ConstantValue(r.descriptions[i]))
            return Fail(PenRecordError::kBadConstantChannel, error);
    }
    r.stored = StoredChannels(r.channels, r.descriptions);
    r.pointSize = PointSize(r.stored);
    if (!in.U8(&v)) return Fail(PenRecordError::kTruncatedReserved, error);
    std::uint32_t flags;
    if (!in.U8(&flags)) return Fail(PenRecordError::kTruncatedBodyFlags, error);
    std::uint32_t count;
    if (!in.U24(&count)) return Fail(PenRecordError::kTruncatedPointCount, error);
    // Points of no bytes would let the count alone, from a few bytes, size the values read.
    if (r.pointSize == 0) return Fail(PenRecordError::kBadConstantChannel, error);
    if (in.left / r.pointSize < count) return Fail(PenRecordError::kPointsPastEnd, error);
    r.pointCount = count;
    in.Take(count * r.pointSize, &r.points);
    if (flags & kHasExtendedData) {
        if (!in.U16(&v)) return Fail(PenRecordError::kTruncatedExtendedDataLength, error);
        if (!in.Take(v, &r.extendedData)) return Fail(PenRecordError::kExtendedDataPastEnd, error);
        r.hasExtendedData = true;
        r.extendedDataSize = v;
    }
    if (in.left != 0) return Fail(PenRecordError::kTrailingBytes, error);
    if (view) *view = r;
    if (error) *error = PenRecordError::kNone;
    return true;
}

std::int32_t PointValue(const std::uint8_t* at, Channel c) {
    if (c == Channel::S) return at[0];
    return DecodeValue16(c, (std::uint32_t{at[0]} << 8) | at[1]);
}

bool ReadPenRecord(const std::uint8_t* bytes, std::size_t size, PenRecord* record,
                   PenRecordError* error) {
    PenRecordView view;
    if (!ReadPenRecordView(bytes, size, &view, error)) return false;
    // The view checked the count against the bytes: a count from the record alone allocates
    // nothing.
    PenRecord r;
    r.channels = view.channels;
    r.descriptions = view.descriptions;
    RawPoint constants{};
    for (std::size_t i = 0; i < kChannelCount; ++i)
        if (Includes(r.channels, ChannelAt(i)) && !Includes(view.stored, ChannelAt(i)))
            constants[i] = *ConstantValue(r.descriptions[i]);
    r.points.resize(view.pointCount, constants);
    const std::uint8_t* at = view.points;
    for (RawPoint& p : r.points) {
        for (std::size_t i = 0; i < kChannelCount; ++i) {
            if (!Includes(view.stored, ChannelAt(i))) continue;
            p[i] = PointValue(at, ChannelAt(i));
            at += ValueWidth(ChannelAt(i));
        }
    }
    if (view.hasExtendedData)
        r.extendedData.emplace(view.extendedData, view.extendedData + view.extendedDataSize);
    if (record) *record = std::move(r);
    return true;
}

}  // namespace pen
