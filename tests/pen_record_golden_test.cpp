// Records as other writers make them, their bytes worked out by hand from the format's public
// description: each reads to the values below and is written again to the same bytes.
#include <gtest/gtest.h>

#include <vector>

#include "pen/pen_record.h"

namespace {

using pen::Channel;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t At(Channel c) { return static_cast<std::size_t>(c); }

// Pen position and pressure with a constant sampling interval and no tip switch: DT is given once
// in its description and takes no bytes in the points.
const Bytes kConstantIntervalWithoutS = {
    0x53, 0x44, 0x49, 0x00,  // 0: "SDI\0"
    0x20, 0x31, 0x30, 0x00,  // 4: " 10\0"
    0xC0, 0xC0,              // 8: X (bit 15), Y (14), DT (7), F (6)
    0x80, 0xEB, 0x89,        // 10: X: scaling; exponent 29 - 16 = 13, fraction 905: 11812 per m
    0x80, 0xEB, 0x89,        // 13: Y: the same
    0x94,                    // 16: DT: scaling, mean, constant
    0xCF, 0xA0,              // 17: exponent 25 - 16 = 9, fraction 1952: 1000 per second
    0x00, 0x05,              // 19: mean 5: every point 5 ms after the one before
    0x20, 0x03, 0xFF,        // 21: F: maximum 1023
    0x00,                    // 24: reserved
    0x00,                    // 25: body flags: no extended data
    0x00, 0x00, 0x04,        // 26: four points of X, Y, F (offset binary X, Y: 0x8000 is 0)
    0x80, 0x00, 0x80, 0x00, 0x00, 0x00,  // 29: (0, 0), no pressure: pen up
    0x80, 0x64, 0x7F, 0xCE, 0x02, 0x00,  // 35: (100, -50), 512
    0x80, 0x76, 0x7F, 0xD8, 0x03, 0xFF,  // 41: (118, -40), 1023
    0x80, 0xC8, 0x80, 0x0A, 0x00, 0x00,  // 47: (200, 10), no pressure
};                                       // 53 bytes

// Every kind of field with a tip switch: signed values below and above 0 at both ends of their
// range, a minimum and maximum of a signed channel, a negative exponent, extended data.
const Bytes kSignedValuesAndExponents = {
    0x53, 0x44, 0x49, 0x00,  // 0: "SDI\0"
    0x20, 0x31, 0x30, 0x00,  // 4: " 10\0"
    0xC1, 0x30,              // 8: X, Y, T (bit 8), S (5), TX (4)
    0xE0,                    // 10: X: scaling, minimum, maximum
    0xEB, 0x89,              // 11: 11812 per metre
    0x7F, 0x9C,              // 13: minimum -100
    0x81, 0xF4,              // 15: maximum 500
    0x80, 0xEB, 0x89,        // 17: Y: 11812 per metre
    0x80, 0xCF, 0xA0,        // 20: T: 1000 per second
    0x00,                    // 23: S: nothing
    0x80, 0x78, 0x00,        // 24: TX: exponent 15 - 16 = -1, fraction 0: 0.5 per degree
    0x00,                    // 27: reserved
    0x80,                    // 28: body flags: extended data follow
    0x00, 0x00, 0x03,        // 29: three points of X, Y, T, S, TX
    0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x01, 0x7F, 0xEC,  // 32: (0, 0), 0 ms, down, -20
    0x7F, 0xFE, 0x81, 0x2C, 0x00, 0x05, 0x01, 0x80, 0x00,  // 41: (-2, 300), 5 ms, down, 0
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x0A, 0x00, 0xFF, 0xFF,  // 50: (32767, -32768), 10 ms, up, 32767
    0x00, 0x02, 0xAB, 0xCD,                                // 59: two bytes of extended data
};                                                         // 63 bytes

pen::PenRecord Read(const Bytes& bytes) {
    pen::PenRecord record;
    pen::PenRecordError error = pen::PenRecordError::kNone;
    EXPECT_TRUE(pen::ReadPenRecord(bytes.data(), bytes.size(), &record, &error))
        << pen::PenRecordErrorText(error);
    return record;
}

TEST(PenRecordGoldenTest, AConstantIntervalAndNoTipSwitch) {
    const pen::PenRecord record = Read(kConstantIntervalWithoutS);
    ASSERT_EQ(record.points.size(), 4u);
    const auto& dt = record.descriptions[At(Channel::DT)];
    EXPECT_TRUE(dt.constant);
    EXPECT_EQ(dt.mean, 5);
    const auto& x = record.descriptions[At(Channel::X)];
    ASSERT_TRUE(x.scaling.has_value());
    EXPECT_EQ(x.scaling->exponent, 13);
    EXPECT_EQ(x.scaling->fraction, 905);
    EXPECT_DOUBLE_EQ(x.scaling->Value(), 11812.0);
    const std::int32_t want[4][3] = {{0, 0, 0}, {100, -50, 512}, {118, -40, 1023}, {200, 10, 0}};
    for (std::size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(record.points[n][At(Channel::X)], want[n][0]) << n;
        EXPECT_EQ(record.points[n][At(Channel::Y)], want[n][1]) << n;
        EXPECT_EQ(record.points[n][At(Channel::F)], want[n][2]) << n;
        EXPECT_EQ(record.points[n][At(Channel::DT)], 5) << n;
    }
    const std::vector<pen::RealPoint> real = pen::RealPoints(record);
    EXPECT_DOUBLE_EQ(real[1][At(Channel::X)], 100 / 11.812);  // mm
    EXPECT_DOUBLE_EQ(real[3][At(Channel::DT)], 5.0);          // ms
    EXPECT_DOUBLE_EQ(real[2][At(Channel::F)], 1.0);
    EXPECT_EQ(pen::WritePenRecord(record), kConstantIntervalWithoutS);
}

TEST(PenRecordGoldenTest, SignedValuesInOffsetBinaryAndBiasedExponents) {
    const pen::PenRecord record = Read(kSignedValuesAndExponents);
    ASSERT_EQ(record.points.size(), 3u);
    const auto& x = record.descriptions[At(Channel::X)];
    EXPECT_EQ(x.minimum, -100);
    EXPECT_EQ(x.maximum, 500);
    const auto& tx = record.descriptions[At(Channel::TX)];
    ASSERT_TRUE(tx.scaling.has_value());
    EXPECT_EQ(tx.scaling->exponent, -1);
    EXPECT_DOUBLE_EQ(tx.scaling->Value(), 0.5);
    const std::int32_t want[3][5] = {
        {0, 0, 0, 1, -20}, {-2, 300, 5, 1, 0}, {32767, -32768, 10, 0, 32767}};
    const Channel channels[5] = {Channel::X, Channel::Y, Channel::T, Channel::S, Channel::TX};
    for (std::size_t n = 0; n < 3; ++n)
        for (std::size_t c = 0; c < 5; ++c)
            EXPECT_EQ(record.points[n][At(channels[c])], want[n][c])
                << "point " << n << " channel " << At(channels[c]);
    const std::vector<pen::RealPoint> real = pen::RealPoints(record);
    EXPECT_DOUBLE_EQ(real[0][At(Channel::TX)], -40.0);  // degrees
    EXPECT_DOUBLE_EQ(real[1][At(Channel::T)], 5.0);     // ms
    EXPECT_EQ(record.extendedData, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(pen::WritePenRecord(record), kSignedValuesAndExponents);
}

// The C interface's real values and its writer agree with the module on the signed encoding.
TEST(PenRecordGoldenTest, RealColumnsReadTheSameValues) {
    for (const Bytes* bytes : {&kConstantIntervalWithoutS, &kSignedValuesAndExponents}) {
        pen::PenRecordView view;
        ASSERT_TRUE(pen::ReadPenRecordView(bytes->data(), bytes->size(), &view, nullptr));
        std::vector<std::vector<double>> columns(pen::kChannelCount,
                                                 std::vector<double>(view.pointCount, -7.0));
        double* out[pen::kChannelCount];
        for (std::size_t i = 0; i < pen::kChannelCount; ++i) out[i] = columns[i].data();
        pen::ReadRealColumns(view, out);
        const std::vector<pen::RealPoint> real = pen::RealPoints(Read(*bytes));
        for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
            if (!pen::Includes(view.channels, static_cast<Channel>(i))) continue;
            for (std::size_t n = 0; n < real.size(); ++n)
                // Within a few units of the last place: the 32-bit build's x87 divides the
                // module's values at a wider precision.
                EXPECT_DOUBLE_EQ(columns[i][n], real[n][i]) << "channel " << i << " point " << n;
        }
    }
}

}  // namespace
