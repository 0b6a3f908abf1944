// pen_record.h: pen data as an ISO/IEC 19794-7 (2007) signature time-series record in its full
// format: the data model, its writer and reader, and the conversion from and to real values.
//
// The record as written and read here, field by field; offsets in bytes, all integers big-endian,
// n and m as they come out of the variable parts:
//
//   offset width  field
//   0      4      format identifier "SDI\0"
//   4      4      version " 10\0"
//   8      2      channel inclusion field: bit 15 X, 14 Y, 13 Z, 12 VX, 11 VY, 10 AX, 9 AY, 8 T,
//                 7 DT, 6 F, 5 S, 4 TX, 3 TY, 2 Az, 1 El, 0 R; X and Y are always included
//   10     var    one channel description per included channel, in the order of the bits:
//                   1  preamble: bit 7 scaling value, 6 minimum, 5 maximum, 4 mean, 3 standard
//                      deviation follow; bit 2 the channel is constant; bit 1 its linear
//                      component was removed; bit 0 reserved (0)
//                   2  scaling value: bits 15..11 the exponent e plus 16 (0..31 for -16..15),
//                      bits 10..0 fraction f; the value is 2^e * (1 + f / 2048) units per unit
//                      (0xEB89: e 13, f 905, 11812 per metre, about 300 dpi)
//                   2  minimum, 2 maximum, 2 mean: encoded as the channel's points; 2 standard
//                      deviation, unsigned
//                   (each only when its preamble bit is set, in this order)
//   n      1      reserved (0)
//   n+1    1      body flags: bit 7 extended data follow; the other bits 0, not read
//   n+2    3      number of sample points, 0..16777215
//   n+5    var    the points: per point one value per included channel that is not constant,
//                 in the order of the bits, 2 bytes each except S, which is 1 byte; X, Y, VX,
//                 VY, AX, AY, TX, TY (-32768..32767) in offset binary, the value plus 32768
//                 (0x8000 is 0), the others (0..65535, S 0..255) plain
//   m      2      extended data length (only with body flag bit 7)
//   m+2    len    extended data: kept as they are, not interpreted
//
// Each field is a whole number in a range, stored as its distance from the range's lower end:
// hence the exponent's bias and the offset binary of the signed values.
//
// The record ends there: the 2007 format has no record length field and leaves delimiting the
// record to its carrier, so the reader takes the buffer as exactly one record and refuses bytes
// after its end. Choices where the public description leaves room:
//   - scaling values count units per metre (X, Y, Z), per m/s (VX, VY), per m/s^2 (AX, AY), per
//     second (T, DT) and per degree (TX, TY, Az, El, R); the conversions here give F and S
//     none (pressure is relative, its maximum stands for 1);
//   - the reader ignores reserved bits and bytes; the writer writes them as 0;
//   - a constant channel's value for every point is its description's mean, else its minimum,
//     else its maximum; one with none of them, or a record whose every channel is constant
//     (points of no bytes), is refused; the writer refuses a constant channel whose points
//     differ from that value;
//   - "linear component removed" is a flag only;
//   - a record is to hold only the channels that were measured: one that was not is left out,
//     not filled with a default, so the inclusion field says what was measured.
#ifndef VLQX_PEN_PEN_RECORD_H
#define VLQX_PEN_PEN_RECORD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pen {

// The channels in the order of the inclusion field.
enum class Channel : std::uint8_t { X, Y, Z, VX, VY, AX, AY, T, DT, F, S, TX, TY, Az, El, R };
constexpr std::size_t kChannelCount = 16;

// A set of channels laid out as the inclusion field.
using ChannelSet = std::uint16_t;
constexpr ChannelSet ChannelBit(Channel c) {
    return static_cast<ChannelSet>(0x8000u >> static_cast<unsigned>(c));
}
constexpr bool Includes(ChannelSet set, Channel c) { return (set & ChannelBit(c)) != 0; }
constexpr ChannelSet kAllChannels = 0xFFFF;
constexpr ChannelSet kRequiredChannels = ChannelBit(Channel::X) | ChannelBit(Channel::Y);

// Whether the channel's values (and minimum, maximum, mean) are signed 16-bit.
bool IsSignedChannel(Channel c);
// The smallest and largest value a point may hold in the channel.
std::int32_t ChannelMinimum(Channel c);
std::int32_t ChannelMaximum(Channel c);

struct ScalingValue {
    std::int8_t exponent = 0;    // -16..15
    std::uint16_t fraction = 0;  // 0..2047
    double Value() const;
    bool operator==(const ScalingValue& o) const {
        return exponent == o.exponent && fraction == o.fraction;
    }
};

struct ChannelDescription {
    std::optional<ScalingValue> scaling;
    std::optional<std::int32_t> minimum, maximum, mean;  // in the channel's signedness
    std::optional<std::uint16_t> deviation;
    bool constant = false;
    bool linearComponentRemoved = false;
    bool operator==(const ChannelDescription& o) const;
};

// One value per channel; only the record's included channels are written or compared.
using RawPoint = std::array<std::int32_t, kChannelCount>;

struct PenRecord {
    ChannelSet channels = kRequiredChannels;
    std::array<ChannelDescription, kChannelCount> descriptions{};
    std::vector<RawPoint> points;
    std::optional<std::vector<std::uint8_t>> extendedData;
};
// Equal when the same channels are included with the same descriptions and values, and the
// extended data are the same; what belongs to channels not included is not compared.
bool operator==(const PenRecord& a, const PenRecord& b);
inline bool operator!=(const PenRecord& a, const PenRecord& b) { return !(a == b); }

enum class PenRecordError : std::int32_t {
    kNone = 0,
    kNoBuffer = 1,
    kTruncatedIdentifier = 2,
    kBadIdentifier = 3,
    kTruncatedVersion = 4,
    kBadVersion = 5,
    kTruncatedChannelInclusion = 6,
    kMissingXOrY = 7,
    kTruncatedChannelDescription = 8,
    kTruncatedReserved = 9,
    kTruncatedBodyFlags = 10,
    kTruncatedPointCount = 11,
    kPointsPastEnd = 12,
    kTruncatedExtendedDataLength = 13,
    kExtendedDataPastEnd = 14,
    kTrailingBytes = 15,
    kValueOutOfRange = 16,
    kTooManyPoints = 17,
    kExtendedDataTooLong = 18,
    kBadScalingValue = 19,
    kBadConstantChannel = 20,
};
constexpr std::int32_t kPenRecordErrorLast = 20;

// A short English text for the error; never null, static.
const char* PenRecordErrorText(PenRecordError error);

// Whether the record can be written, and if not why (kNone when it can).
PenRecordError CheckPenRecord(const PenRecord& record);
// The record's bytes; empty when CheckPenRecord refuses it.
std::vector<std::uint8_t> WritePenRecord(const PenRecord& record);
// Reads exactly one record from the buffer. On failure returns false, leaves *record as it was
// and stores the reason in *error (either may be null).
bool ReadPenRecord(const std::uint8_t* bytes, std::size_t size, PenRecord* record,
                   PenRecordError* error);

// A record as the reader finds it, its points left in the buffer it was read from (valid as
// long as that buffer is): pointCount points of pointSize bytes each at points, holding the
// channels in stored (the included ones that are not constant).
struct PenRecordView {
    ChannelSet channels = kRequiredChannels;
    ChannelSet stored = kRequiredChannels;
    std::array<ChannelDescription, kChannelCount> descriptions{};
    std::size_t pointCount = 0;
    std::size_t pointSize = 0;
    const std::uint8_t* points = nullptr;
    bool hasExtendedData = false;
    const std::uint8_t* extendedData = nullptr;
    std::size_t extendedDataSize = 0;
};
// ReadPenRecord's checks and refusals, without copying a point.
bool ReadPenRecordView(const std::uint8_t* bytes, std::size_t size, PenRecordView* view,
                       PenRecordError* error);
// The value every point has in a constant channel of this description, if it gives one.
std::optional<std::int32_t> ConstantValue(const ChannelDescription& description);
// The channels whose values the points hold: those not marked constant.
ChannelSet StoredChannels(ChannelSet channels,
                          const std::array<ChannelDescription, kChannelCount>& descriptions);
// A 16-bit field of the channel from its value and back (offset binary for the signed ones).
std::uint32_t EncodeValue16(Channel c, std::int32_t v);
std::int32_t DecodeValue16(Channel c, std::uint32_t bits);
// The bytes of one point holding the channels, and where the channel's value lies within it.
std::size_t PointSize(ChannelSet channels);
std::size_t ValueOffset(ChannelSet channels, Channel c);
// The value that starts at `at`, in the channel's width and signedness.
std::int32_t PointValue(const std::uint8_t* at, Channel c);
// Appends everything before the points: identifier, version, channels, descriptions, reserved
// byte, body flags and the number of points.
void WritePenRecordHead(ChannelSet channels,
                        const std::array<ChannelDescription, kChannelCount>& descriptions,
                        std::size_t pointCount, bool extendedData, std::vector<std::uint8_t>& out);

// Real values, one per channel, in the units the conversions use: mm (X, Y, Z), mm/s (VX, VY),
// mm/s^2 (AX, AY), ms (T, DT), 0..1 (F), 0 or 1 (S: pen down), degrees (TX, TY, Az, El, R).
using RealPoint = std::array<double, kChannelCount>;

// The descriptions the conversions write: scaling of 0.025 mm, 0.1 mm/s, 1 mm/s^2, 1 ms,
// 0.01 degree; F with maximum 65535 for a pressure of 1; S without a description's values.
ChannelDescription DefaultDescription(Channel c);

// A record of the given channels from real points, with DefaultDescription for each. Fails
// (kMissingXOrY, kValueOutOfRange for a value that is not finite or does not fit,
// kTooManyPoints) without touching *record.
bool BuildPenRecord(ChannelSet channels, const std::vector<RealPoint>& points, PenRecord* record,
                    PenRecordError* error);

// The real value of a raw one by the record's description of the channel: by its scaling value
// when it has one; F without one as a share of its maximum (65535 when none is given); any
// other channel without one as the raw value itself.
double RealValue(const ChannelDescription& description, Channel c, std::int32_t raw);
std::vector<RealPoint> RealPoints(const PenRecord& record);
// The raw units per real unit that RealValue divides by.
double RawPerReal(const ChannelDescription& description, Channel c);
// A value in raw units, rounded, as the channel's raw value; false when it is not finite or
// does not fit the channel.
bool ToRaw(Channel c, double rawUnits, std::int32_t* raw);

// The C interface's conversions, straight between one array of real values per channel and
// the record's bytes, in the units of RealPoint.
// The bytes WriteRealColumns writes for the channels and points.
std::size_t RealColumnsRecordSize(ChannelSet channels, std::size_t pointCount);
// The record that BuildPenRecord and WritePenRecord make of the same values, into out, which
// holds RealColumnsRecordSize bytes; values[i] is read for each included channel i. Refuses
// as BuildPenRecord does; out's content is then undefined.
PenRecordError WriteRealColumns(ChannelSet channels, std::size_t pointCount,
                                const double* const* values, std::uint8_t* out);
// The view's channels as real values (RealValue of each point; a constant channel's value
// repeated): out[i] receives pointCount values for each included channel i; the others are not
// touched.
void ReadRealColumns(const PenRecordView& view, double* const* out);

// Pixels at the given resolution to mm.
double PixelsToMm(double pixels, double dotsPerInch);

}  // namespace pen

#endif  // VLQX_PEN_PEN_RECORD_H
