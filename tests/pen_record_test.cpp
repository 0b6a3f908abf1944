// The pen record: bytes worked out by hand from the format's public description, records of
// other writers, reading back what was written, refused records and their reasons, and the
// conversion of real values.
#include "pen/pen_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using pen::Channel;
using pen::ChannelBit;
using pen::ChannelSet;
using pen::PenRecord;
using pen::PenRecordError;
using Bytes = std::vector<std::uint8_t>;

constexpr ChannelSet kXY = ChannelBit(Channel::X) | ChannelBit(Channel::Y);

pen::ScalingValue Scaling(int exponent, int fraction) {
    pen::ScalingValue s;
    s.exponent = static_cast<std::int8_t>(exponent);
    s.fraction = static_cast<std::uint16_t>(fraction);
    return s;
}

pen::RawPoint Raw(std::initializer_list<std::pair<Channel, std::int32_t>> values) {
    pen::RawPoint p{};
    for (const auto& v : values) p[static_cast<std::size_t>(v.first)] = v.second;
    return p;
}

// X and Y, three points, X with minimum and maximum, extended data.
const Bytes kTwoChannels = {
    0x53, 0x44, 0x49, 0x00,  // 0: "SDI\0"
    0x20, 0x31, 0x30, 0x00,  // 4: " 10\0"
    0xC0, 0x00,              // 8: channels X (bit 15) and Y (bit 14)
    0xE0,                    // 10: X preamble: scaling, minimum, maximum
    0xF9, 0xC4,              // 11: exponent 31 - 16 = 15, fraction 452: 40000 per metre
    0x7F, 0x9C,              // 13: minimum -100 (offset binary, as X's points)
    0x81, 0xF4,              // 15: maximum 500
    0x80,                    // 17: Y preamble: scaling
    0xF9, 0xC4,              // 18: 40000 per metre
    0x00,                    // 20: reserved
    0x80,                    // 21: body flags: extended data follow
    0x00, 0x00, 0x03,        // 22: three points
    0x80, 0x00, 0x80, 0x00,  // 25: (0, 0)
    0x7F, 0xFE, 0x81, 0x2C,  // 29: (-2, 300)
    0xFF, 0xFF, 0x00, 0x00,  // 33: (32767, -32768)
    0x00, 0x02,              // 37: two bytes of extended data
    0xAB, 0xCD,              // 39
};                           // 41 bytes

PenRecord TwoChannelsRecord() {
    PenRecord r;
    r.channels = kXY;
    auto& x = r.descriptions[static_cast<std::size_t>(Channel::X)];
    x.scaling = Scaling(15, 452);
    x.minimum = -100;
    x.maximum = 500;
    r.descriptions[static_cast<std::size_t>(Channel::Y)].scaling = Scaling(15, 452);
    r.points = {Raw({{Channel::X, 0}, {Channel::Y, 0}}), Raw({{Channel::X, -2}, {Channel::Y, 300}}),
                Raw({{Channel::X, 32767}, {Channel::Y, -32768}})};
    r.extendedData = Bytes{0xAB, 0xCD};
    return r;
}

// X, Y, T, F and S from real values with the conversions' own descriptions; S is one byte.
const Bytes kWithTimePressureAndPenDown = {
    0x53, 0x44, 0x49, 0x00,  // "SDI\0"
    0x20, 0x31, 0x30, 0x00,  // " 10\0"
    0xC1, 0x60,              // X, Y, T (bit 8), F (bit 6), S (bit 5)
    0x80, 0xF9, 0xC4,        // X: 40000 per metre
    0x80, 0xF9, 0xC4,        // Y: the same
    0x80, 0xCF, 0xA0,        // T: exponent 25 - 16 = 9, fraction 1952: 1000 per s
    0x20, 0xFF, 0xFF,        // F: maximum 65535
    0x00,                    // S: nothing
    0x00,                    // reserved
    0x00,                    // body flags: no extended data
    0x00, 0x00, 0x02,        // two points
    0x80, 0x28, 0x80, 0x64, 0x00, 0x00, 0x80, 0x00, 0x01,  // 1 mm, 2.5 mm, 0 ms, 0.5, down
    0x7F, 0xFF, 0x80, 0x00, 0x00, 0x11, 0xFF, 0xFF, 0x00,  // -0.025 mm, 0 mm, 17 ms, 1, up
};

pen::RealPoint Real(std::initializer_list<std::pair<Channel, double>> values) {
    pen::RealPoint p{};
    for (const auto& v : values) p[static_cast<std::size_t>(v.first)] = v.second;
    return p;
}

const ChannelSet kTimePressurePenDown =
    kXY | ChannelBit(Channel::T) | ChannelBit(Channel::F) | ChannelBit(Channel::S);
const std::vector<pen::RealPoint> kTimePressurePenDownPoints = {
    Real({{Channel::X, 1.0},
          {Channel::Y, 2.5},
          {Channel::T, 0},
          {Channel::F, 0.5},
          {Channel::S, 1}}),
    Real({{Channel::X, -0.025},
          {Channel::Y, 0},
          {Channel::T, 17},
          {Channel::F, 1.0},
          {Channel::S, 0}}),
};

TEST(PenRecordGoldenTest, TwoChannelsWriteAndReadTheHandMadeBytes) {
    EXPECT_EQ(pen::WritePenRecord(TwoChannelsRecord()), kTwoChannels);
    PenRecord read;
    PenRecordError error = PenRecordError::kBadIdentifier;
    ASSERT_TRUE(pen::ReadPenRecord(kTwoChannels.data(), kTwoChannels.size(), &read, &error));
    EXPECT_EQ(error, PenRecordError::kNone);
    EXPECT_EQ(read, TwoChannelsRecord());
}

TEST(PenRecordGoldenTest, RealValuesBecomeTheHandMadeBytes) {
    PenRecord built;
    ASSERT_TRUE(
        pen::BuildPenRecord(kTimePressurePenDown, kTimePressurePenDownPoints, &built, nullptr));
    EXPECT_EQ(pen::WritePenRecord(built), kWithTimePressureAndPenDown);

    PenRecord read;
    ASSERT_TRUE(pen::ReadPenRecord(kWithTimePressureAndPenDown.data(),
                                   kWithTimePressureAndPenDown.size(), &read, nullptr));
    const std::vector<pen::RealPoint> real = pen::RealPoints(read);
    ASSERT_EQ(real.size(), 2u);
    const double expected[2][5] = {{1.0, 2.5, 0, 32768.0 / 65535, 1}, {-0.025, 0, 17, 1.0, 0}};
    const Channel channels[5] = {Channel::X, Channel::Y, Channel::T, Channel::F, Channel::S};
    for (int n = 0; n < 2; ++n)
        for (int c = 0; c < 5; ++c)
            EXPECT_DOUBLE_EQ(real[n][static_cast<std::size_t>(channels[c])], expected[n][c])
                << "point " << n << " channel " << static_cast<int>(channels[c]);
}

// A record another writer may make: every description field, flags set, reserved bits that are
// not ours, a scaling of its own and extended data this reader does not know.
TEST(PenRecordReaderTest, AcceptsAnotherWritersRecord) {
    const Bytes bytes = {
        0x53, 0x44, 0x49, 0x00, 0x20, 0x31, 0x30, 0x00, 0xC0, 0x01,  // X, Y, R
        0xFE,                    // X: every field, constant, linear component removed
        0xD0, 0x00,              // exponent 26 - 16 = 10, fraction 0: 1024 per metre
        0x00, 0x00,              // minimum -32768
        0xFF, 0xFF,              // maximum 32767
        0x84, 0x00,              // mean 1024: X's value at every point
        0xFF, 0xFF,              // standard deviation 65535
        0x01,                    // Y: only the reserved bit
        0x18,                    // R: mean and standard deviation, unsigned
        0xFF, 0xFF,              // mean 65535
        0x00, 0x07,              // standard deviation 7
        0x5A,                    // reserved, not 0
        0xFF,                    // body flags: extended data, and bits this reader leaves alone
        0x00, 0x00, 0x01,        // one point
        0x7F, 0xFF, 0xFF, 0xFF,  // Y -1, R 65535; X is constant
        0x00, 0x05, 'o',  't',  'h',  'e',  'r',  // five bytes of unknown extended data
    };
    PenRecord read;
    PenRecordError error = PenRecordError::kNone;
    ASSERT_TRUE(pen::ReadPenRecord(bytes.data(), bytes.size(), &read, &error))
        << pen::PenRecordErrorText(error);
    EXPECT_EQ(read.channels, kXY | ChannelBit(Channel::R));
    const auto& x = read.descriptions[static_cast<std::size_t>(Channel::X)];
    EXPECT_EQ(x.scaling, Scaling(10, 0));
    EXPECT_EQ(x.minimum, -32768);
    EXPECT_EQ(x.maximum, 32767);
    EXPECT_EQ(x.mean, 1024);
    EXPECT_EQ(x.deviation, 65535);
    EXPECT_TRUE(x.constant);
    EXPECT_TRUE(x.linearComponentRemoved);
    EXPECT_EQ(read.descriptions[static_cast<std::size_t>(Channel::Y)], pen::ChannelDescription{});
    const auto& r = read.descriptions[static_cast<std::size_t>(Channel::R)];
    EXPECT_EQ(r.mean, 65535);
    EXPECT_EQ(r.deviation, 7);
    ASSERT_EQ(read.points.size(), 1u);
    EXPECT_EQ(read.points[0], Raw({{Channel::X, 1024}, {Channel::Y, -1}, {Channel::R, 65535}}));
    EXPECT_EQ(read.extendedData, (Bytes{'o', 't', 'h', 'e', 'r'}));

    // By its own scaling: 1024 units of 1/1024 m are a metre; Y and R have none.
    const std::vector<pen::RealPoint> real = pen::RealPoints(read);
    EXPECT_DOUBLE_EQ(real[0][static_cast<std::size_t>(Channel::X)], 1000.0);
    EXPECT_DOUBLE_EQ(real[0][static_cast<std::size_t>(Channel::Y)], -1.0);
    EXPECT_DOUBLE_EQ(real[0][static_cast<std::size_t>(Channel::R)], 65535.0);
}

TEST(PenRecordReaderTest, NegativeScalingExponentAndNoPoints) {
    const Bytes bytes = {0x53, 0x44, 0x49, 0x00, 0x20, 0x31, 0x30,
                         0x00, 0xC0, 0x00, 0x80, 0x00, 0x00,  // X: exponent -16, fraction 0
                         0x80, 0x7F, 0xFF,                    // Y: exponent -1, fraction 2047
                         0x00, 0x00, 0x00, 0x00, 0x00};
    PenRecord read;
    ASSERT_TRUE(pen::ReadPenRecord(bytes.data(), bytes.size(), &read, nullptr));
    EXPECT_EQ(read.descriptions[0].scaling, Scaling(-16, 0));
    EXPECT_EQ(read.descriptions[1].scaling, Scaling(-1, 2047));
    EXPECT_DOUBLE_EQ(read.descriptions[0].scaling->Value(), std::ldexp(1.0, -16));
    EXPECT_DOUBLE_EQ(read.descriptions[1].scaling->Value(), 0.5 * (1 + 2047 / 2048.0));
    EXPECT_TRUE(read.points.empty());
    EXPECT_FALSE(read.extendedData.has_value());
    EXPECT_EQ(pen::WritePenRecord(read), bytes);
}

// Channel sets a pen may give, each with values at the ends of its channels' ranges.
struct ChannelSetCase {
    const char* name;
    ChannelSet channels;
    bool extendedData;
};

class PenRecordRoundTripTest : public ::testing::TestWithParam<ChannelSetCase> {};

PenRecord RecordOf(const ChannelSetCase& c) {
    PenRecord r;
    r.channels = c.channels;
    for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
        const auto ch = static_cast<Channel>(i);
        r.descriptions[i] = pen::DefaultDescription(ch);
        if (i % 3 == 0) {  // every field on some channels
            r.descriptions[i].minimum = pen::IsSignedChannel(ch) ? -5 : 5;
            r.descriptions[i].mean = 7;
            r.descriptions[i].deviation = 9;
            r.descriptions[i].constant = true;
        }
    }
    const std::int32_t picks[] = {0, 1, -1, 12345, -32768, 32767, 65535, 255};
    for (std::size_t n = 0; n < 40; ++n) {
        pen::RawPoint p{};
        for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
            const auto ch = static_cast<Channel>(i);
            if (!pen::Includes(c.channels, ch)) continue;
            std::int32_t v = picks[(n + i) % 8];
            if (v < pen::ChannelMinimum(ch) || v > pen::ChannelMaximum(ch))
                v = pen::ChannelMaximum(ch);
            if (r.descriptions[i].constant) v = *r.descriptions[i].mean;
            p[i] = v;
        }
        r.points.push_back(p);
    }
    if (c.extendedData) r.extendedData = Bytes{1, 2, 3};
    return r;
}

TEST_P(PenRecordRoundTripTest, ReadingWhatWasWrittenGivesTheRecord) {
    const PenRecord record = RecordOf(GetParam());
    const Bytes bytes = pen::WritePenRecord(record);
    ASSERT_FALSE(bytes.empty()) << pen::PenRecordErrorText(pen::CheckPenRecord(record));
    PenRecord read;
    PenRecordError error = PenRecordError::kNone;
    ASSERT_TRUE(pen::ReadPenRecord(bytes.data(), bytes.size(), &read, &error))
        << pen::PenRecordErrorText(error);
    EXPECT_EQ(read, record);
    EXPECT_EQ(pen::WritePenRecord(read), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    ChannelSets, PenRecordRoundTripTest,
    ::testing::Values(ChannelSetCase{"OnlyXY", kXY, false},
                      ChannelSetCase{"XYWithTime", kXY | ChannelBit(Channel::T), false},
                      ChannelSetCase{"XYWithTimeDifferences", kXY | ChannelBit(Channel::DT), true},
                      ChannelSetCase{"PressureAndPenDownWithoutTime",
                                     kXY | ChannelBit(Channel::F) | ChannelBit(Channel::S), false},
                      ChannelSetCase{"Tilt",
                                     kXY | ChannelBit(Channel::T) | ChannelBit(Channel::F) |
                                         ChannelBit(Channel::TX) | ChannelBit(Channel::TY),
                                     false},
                      ChannelSetCase{"AzimuthElevationRotation",
                                     kXY | ChannelBit(Channel::T) | ChannelBit(Channel::Az) |
                                         ChannelBit(Channel::El) | ChannelBit(Channel::R),
                                     true},
                      ChannelSetCase{"Motion",
                                     kXY | ChannelBit(Channel::Z) | ChannelBit(Channel::VX) |
                                         ChannelBit(Channel::VY) | ChannelBit(Channel::AX) |
                                         ChannelBit(Channel::AY),
                                     false},
                      ChannelSetCase{"AllChannels", pen::kAllChannels, true}),
    [](const ::testing::TestParamInfo<ChannelSetCase>& info) { return info.param.name; });

// Refused records, from the two-channel bytes: cut after a given length, or one byte changed.
constexpr std::size_t kWhole = ~std::size_t{0};

struct MalformedCase {
    const char* name;
    std::size_t size;  // the bytes kept: kWhole for all
    std::size_t at;    // the byte to change, with value; at == 0: none
    std::uint8_t value;
    PenRecordError expected;
};

class PenRecordMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(PenRecordMalformedTest, RefusedWithItsReason) {
    const MalformedCase& c = GetParam();
    Bytes bytes = kTwoChannels;
    if (c.at) bytes[c.at] = c.value;
    if (c.size != kWhole) bytes.resize(c.size);
    // A buffer of exactly that size, so that a read past its end is seen by the sanitizers.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    exact.shrink_to_fit();
    PenRecord untouched = TwoChannelsRecord();
    PenRecordError error = PenRecordError::kNone;
    EXPECT_FALSE(pen::ReadPenRecord(exact.data(), exact.size(), &untouched, &error));
    EXPECT_EQ(error, c.expected) << pen::PenRecordErrorText(error);
    EXPECT_EQ(untouched, TwoChannelsRecord());
}

INSTANTIATE_TEST_SUITE_P(
    Records, PenRecordMalformedTest,
    ::testing::Values(
        MalformedCase{"Empty", 0, 0, 0, PenRecordError::kTruncatedIdentifier},
        MalformedCase{"InIdentifier", 3, 0, 0, PenRecordError::kTruncatedIdentifier},
        MalformedCase{"WrongIdentifier", kWhole, 2, 'J', PenRecordError::kBadIdentifier},
        MalformedCase{"IdentifierWithoutNul", kWhole, 3, ' ', PenRecordError::kBadIdentifier},
        MalformedCase{"BeforeVersion", 4, 0, 0, PenRecordError::kTruncatedVersion},
        MalformedCase{"InVersion", 7, 0, 0, PenRecordError::kTruncatedVersion},
        MalformedCase{"LaterVersion", kWhole, 5, '2', PenRecordError::kBadVersion},
        MalformedCase{"BeforeChannelInclusion", 8, 0, 0,
                      PenRecordError::kTruncatedChannelInclusion},
        MalformedCase{"InChannelInclusion", 9, 0, 0, PenRecordError::kTruncatedChannelInclusion},
        MalformedCase{"WithoutY", kWhole, 8, 0x80, PenRecordError::kMissingXOrY},
        MalformedCase{"WithoutX", kWhole, 8, 0x40, PenRecordError::kMissingXOrY},
        MalformedCase{"BeforeFirstDescription", 10, 0, 0,
                      PenRecordError::kTruncatedChannelDescription},
        MalformedCase{"InScalingValue", 12, 0, 0, PenRecordError::kTruncatedChannelDescription},
        MalformedCase{"InMaximum", 16, 0, 0, PenRecordError::kTruncatedChannelDescription},
        MalformedCase{"InSecondDescription", 19, 0, 0,
                      PenRecordError::kTruncatedChannelDescription},
        MalformedCase{"BeforeReserved", 20, 0, 0, PenRecordError::kTruncatedReserved},
        MalformedCase{"BeforeBody", 21, 0, 0, PenRecordError::kTruncatedBodyFlags},
        MalformedCase{"InPointCount", 24, 0, 0, PenRecordError::kTruncatedPointCount},
        MalformedCase{"BeforePoints", 25, 0, 0, PenRecordError::kPointsPastEnd},
        MalformedCase{"InLastPoint", 36, 0, 0, PenRecordError::kPointsPastEnd},
        MalformedCase{"PointCountOverflow", kWhole, 22, 0xFF, PenRecordError::kPointsPastEnd},
        // Descriptions for a channel more than the record holds: the body is read one byte
        // late and its point count is then too large.
        MalformedCase{"ChannelMoreThanDescribed", kWhole, 9, 0x01, PenRecordError::kPointsPastEnd},
        MalformedCase{"BeforeExtendedDataLength", 37, 0, 0,
                      PenRecordError::kTruncatedExtendedDataLength},
        MalformedCase{"InExtendedDataLength", 38, 0, 0,
                      PenRecordError::kTruncatedExtendedDataLength},
        MalformedCase{"InExtendedData", 40, 0, 0, PenRecordError::kExtendedDataPastEnd},
        MalformedCase{"ExtendedDataLengthPastEnd", kWhole, 38, 0x03,
                      PenRecordError::kExtendedDataPastEnd},
        MalformedCase{"ExtendedDataLengthFar", kWhole, 37, 0xFF,
                      PenRecordError::kExtendedDataPastEnd},
        // No extended data announced: the two length bytes and the data are left over.
        MalformedCase{"ExtendedDataNotAnnounced", kWhole, 21, 0x00, PenRecordError::kTrailingBytes},
        MalformedCase{"ConstantWithoutAValue", kWhole, 17, 0x84,
                      PenRecordError::kBadConstantChannel},
        // Y constant, its scaling bytes taken for a minimum: X alone is then in the points,
        // and the bytes after its three points for a long extended data length.
        MalformedCase{"ConstantShiftsThePoints", kWhole, 17, 0x44,
                      PenRecordError::kExtendedDataPastEnd}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(PenRecordReaderTest, RefusesBytesAfterTheRecordAndChannelsFewerThanThePointsHold) {
    Bytes longer = kTwoChannels;
    longer.push_back(0);
    PenRecordError error = PenRecordError::kNone;
    EXPECT_FALSE(pen::ReadPenRecord(longer.data(), longer.size(), nullptr, &error));
    EXPECT_EQ(error, PenRecordError::kTrailingBytes);

    // Without S (bit 5) its description byte is taken for the reserved byte, the body starts
    // one byte early with no points, and the points are left over.
    Bytes fewer = kWithTimePressureAndPenDown;
    fewer[9] = 0x40;
    EXPECT_FALSE(pen::ReadPenRecord(fewer.data(), fewer.size(), nullptr, &error));
    EXPECT_EQ(error, PenRecordError::kTrailingBytes);

    EXPECT_FALSE(pen::ReadPenRecord(nullptr, 10, nullptr, &error));
    EXPECT_EQ(error, PenRecordError::kNoBuffer);

    // X and Y constant: points of no bytes, so that 16777215 of them would cost nothing here
    // and gigabytes to read.
    const Bytes constant = {0x53, 0x44, 0x49, 0x00, 0x20, 0x31, 0x30,
                            0x00, 0xC0, 0x00, 0x14, 0x80, 0x00,  // X: mean 0, constant
                            0x14, 0x80, 0x00,                    // Y: the same
                            0x00, 0x00, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(pen::ReadPenRecord(constant.data(), constant.size(), nullptr, &error));
    EXPECT_EQ(error, PenRecordError::kBadConstantChannel);
}

TEST(PenRecordReaderTest, EveryReasonHasItsOwnText) {
    std::set<std::string> texts;
    for (std::int32_t e = 0; e <= pen::kPenRecordErrorLast; ++e) {
        const std::string text = pen::PenRecordErrorText(static_cast<PenRecordError>(e));
        EXPECT_NE(text, "unknown error") << e;
        EXPECT_TRUE(texts.insert(text).second) << "the same text twice: " << text;
    }
}

// Records the writer refuses, each with its reason and no bytes.
struct UnwritableCase {
    const char* name;
    void (*change)(PenRecord&);
    PenRecordError expected;
};

class PenRecordWriterTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(PenRecordWriterTest, RefusesWithItsReason) {
    PenRecord record = TwoChannelsRecord();
    record.channels |= ChannelBit(Channel::T) | ChannelBit(Channel::S);
    GetParam().change(record);
    EXPECT_EQ(pen::CheckPenRecord(record), GetParam().expected);
    EXPECT_TRUE(pen::WritePenRecord(record).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Records, PenRecordWriterTest,
    ::testing::Values(
        UnwritableCase{"WithoutY", [](PenRecord& r) { r.channels &= ~ChannelBit(Channel::Y); },
                       PenRecordError::kMissingXOrY},
        UnwritableCase{"XAboveSigned16", [](PenRecord& r) { r.points[1][0] = 32768; },
                       PenRecordError::kValueOutOfRange},
        UnwritableCase{"NegativeTime", [](PenRecord& r) { r.points[0][7] = -1; },
                       PenRecordError::kValueOutOfRange},
        UnwritableCase{"PenStateAboveOneByte", [](PenRecord& r) { r.points[2][10] = 256; },
                       PenRecordError::kValueOutOfRange},
        UnwritableCase{"UnsignedMinimumBelowZero",
                       [](PenRecord& r) { r.descriptions[7].minimum = -1; },
                       PenRecordError::kValueOutOfRange},
        UnwritableCase{"ExponentAbove15",
                       [](PenRecord& r) { r.descriptions[0].scaling = Scaling(16, 0); },
                       PenRecordError::kBadScalingValue},
        UnwritableCase{"FractionAbove2047",
                       [](PenRecord& r) { r.descriptions[1].scaling = Scaling(0, 2048); },
                       PenRecordError::kBadScalingValue},
        UnwritableCase{"ExtendedDataOver65535",
                       [](PenRecord& r) { r.extendedData = Bytes(65536, 0); },
                       PenRecordError::kExtendedDataTooLong},
        UnwritableCase{"ConstantWithoutAValue",
                       [](PenRecord& r) { r.descriptions[1].constant = true; },
                       PenRecordError::kBadConstantChannel},
        UnwritableCase{"ConstantPointsDiffer",
                       [](PenRecord& r) {
                           r.descriptions[1].constant = true;
                           r.descriptions[1].mean = 300;  // the second point's Y, not the others'
                       },
                       PenRecordError::kBadConstantChannel},
        UnwritableCase{"EveryChannelConstant",
                       [](PenRecord& r) {
                           r.channels = kXY;
                           for (auto& p : r.points) p[0] = p[1] = 4;
                           for (int i : {0, 1}) {
                               r.descriptions[i].constant = true;
                               r.descriptions[i].mean = 4;
                           }
                       },
                       PenRecordError::kBadConstantChannel}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

TEST(PenRecordWriterTest, LongestExtendedDataAndAChannelNotIncludedAreWritten) {
    PenRecord record = TwoChannelsRecord();
    record.extendedData = Bytes(65535, 0x5A);
    record.points[0][7] = -99;  // T is not included: never written
    const Bytes bytes = pen::WritePenRecord(record);
    ASSERT_EQ(bytes.size(), kTwoChannels.size() - 2 + 65535);
    PenRecord read;
    ASSERT_TRUE(pen::ReadPenRecord(bytes.data(), bytes.size(), &read, nullptr));
    EXPECT_EQ(read, record);
}

// Real values to the record's values and back, within half a unit of each channel.
TEST(PenRecordConversionTest, RealValuesComeBackWithinTheirResolution) {
    const double halfUnit[pen::kChannelCount] = {0.0125, 0.0125, 0.0125, 0.05,        0.05, 0.5,
                                                 0.5,    0.5,    0.5,    0.5 / 65535, 0,    0.005,
                                                 0.005,  0.005,  0.005,  0.005};
    std::vector<pen::RealPoint> points;
    for (int n = 0; n < 50; ++n) {
        const double t = n / 49.0;
        points.push_back(pen::RealPoint{-800 + 1600 * t, 300 * t - 100, 10 * t,  // mm
                                        -3000 + 6000 * t, 100 * t,               // mm/s
                                        -30000 + 60000 * t, 5 * t,               // mm/s^2
                                        65000 * t, 4.1667 * t,                   // ms
                                        t,                                       // pressure
                                        static_cast<double>(n % 2),              // pen down
                                        -90 + 180 * t, 60 * t,                   // tilt, degrees
                                        359.99 * t, 90 * t,
                                        359.99 * (1 - t)});  // azimuth, elevation, rotation
    }
    PenRecord record;
    PenRecordError error = PenRecordError::kNone;
    ASSERT_TRUE(pen::BuildPenRecord(pen::kAllChannels, points, &record, &error))
        << pen::PenRecordErrorText(error);
    const Bytes bytes = pen::WritePenRecord(record);
    PenRecord read;
    ASSERT_TRUE(pen::ReadPenRecord(bytes.data(), bytes.size(), &read, &error));
    const std::vector<pen::RealPoint> back = pen::RealPoints(read);
    ASSERT_EQ(back.size(), points.size());
    for (std::size_t n = 0; n < points.size(); ++n)
        for (std::size_t i = 0; i < pen::kChannelCount; ++i)
            EXPECT_NEAR(back[n][i], points[n][i], halfUnit[i] * 1.0001)
                << "point " << n << " channel " << i;
}

TEST(PenRecordConversionTest, RefusesValuesThatDoNotFit) {
    struct Case {
        Channel channel;
        double value;
    };
    const Case cases[] = {
        {Channel::X, 819.2},  // 32768 units of 0.025 mm
        {Channel::Y, -819.3}, {Channel::X, std::nan("")}, {Channel::Y, HUGE_VAL},
        {Channel::F, 1.01},   {Channel::F, -0.01},        {Channel::T, 65535.6},
        {Channel::T, -0.6},   {Channel::S, 256},          {Channel::Az, 655.36},
        {Channel::X, 1e300},
    };
    const ChannelSet channels = pen::kAllChannels;
    for (const Case& c : cases) {
        std::vector<pen::RealPoint> points(2, pen::RealPoint{});
        points[1][static_cast<std::size_t>(c.channel)] = c.value;
        PenRecord untouched = TwoChannelsRecord();
        PenRecordError error = PenRecordError::kNone;
        EXPECT_FALSE(pen::BuildPenRecord(channels, points, &untouched, &error))
            << static_cast<int>(c.channel) << " " << c.value;
        EXPECT_EQ(error, PenRecordError::kValueOutOfRange);
        EXPECT_EQ(untouched, TwoChannelsRecord());
    }
    // The largest that still fit.
    std::vector<pen::RealPoint> edge(1, pen::RealPoint{});
    edge[0][static_cast<std::size_t>(Channel::X)] = 819.175;
    edge[0][static_cast<std::size_t>(Channel::Y)] = -819.2;
    edge[0][static_cast<std::size_t>(Channel::T)] = 65535;
    edge[0][static_cast<std::size_t>(Channel::F)] = 1.0;
    PenRecord record;
    ASSERT_TRUE(pen::BuildPenRecord(channels, edge, &record, nullptr));
    EXPECT_EQ(record.points[0][0], 32767);
    EXPECT_EQ(record.points[0][1], -32768);
    EXPECT_EQ(record.points[0][7], 65535);
    EXPECT_EQ(record.points[0][9], 65535);

    PenRecordError error = PenRecordError::kNone;
    EXPECT_FALSE(pen::BuildPenRecord(ChannelBit(Channel::X), edge, &record, &error));
    EXPECT_EQ(error, PenRecordError::kMissingXOrY);
}

TEST(PenRecordConversionTest, PixelsAtAResolution) {
    EXPECT_DOUBLE_EQ(pen::PixelsToMm(96, 96), 25.4);
    EXPECT_DOUBLE_EQ(pen::PixelsToMm(150, 300), 12.7);
}

}  // namespace
