// c_api_pen.cpp: the C interface to the pen record: read into plain arrays of real values,
// write from them.
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "pen/pen_record.h"
#include "vlqx7310.h"

namespace {

static_assert(VLQX_PEN_CHANNELS == pen::kChannelCount, "one array per channel");
static_assert(VLQX_PEN_BIT(VLQX_PEN_F) == pen::ChannelBit(pen::Channel::F), "same channel bits");
static_assert(VLQX_PEN_BIT(VLQX_PEN_R) == pen::ChannelBit(pen::Channel::R), "same channel bits");
static_assert(VLQX_PEN_BAD_SCALING_VALUE == pen::kPenRecordErrorLast, "same error codes");
static_assert(VLQX_PEN_POINTS_PAST_END ==
                  static_cast<std::int32_t>(pen::PenRecordError::kPointsPastEnd),
              "same error codes");

// The record with the blocks its arrays live in; standard layout, so that the record's address
// is the block's.
struct OwnedRecord {
    VlqxPenRecord view;
    double* values;
    std::uint8_t* extendedData;
};
static_assert(std::is_standard_layout<OwnedRecord>::value, "view is found by its address");

void FreeOwned(OwnedRecord* owned) {
    if (!owned) return;
    std::free(owned->values);
    std::free(owned->extendedData);
    std::free(owned);
}

}  // namespace

extern "C" {

std::int32_t VLQX7310_CALL VLQX7310_PenRecordRead(const std::uint8_t* bytes, std::uint32_t size,
                                                  VlqxPenRecord** record) {
    if (!record) return VLQX_PEN_NO_BUFFER;
    *record = nullptr;
    pen::PenRecord read;
    pen::PenRecordError error = pen::PenRecordError::kNone;
    if (!pen::ReadPenRecord(bytes, size, &read, &error)) return static_cast<std::int32_t>(error);
    auto* owned = static_cast<OwnedRecord*>(std::calloc(1, sizeof(OwnedRecord)));
    if (!owned) return VLQX_PEN_NO_BUFFER;
    std::size_t included = 0;
    for (std::size_t i = 0; i < pen::kChannelCount; ++i)
        if (pen::Includes(read.channels, static_cast<pen::Channel>(i))) ++included;
    const std::size_t count = read.points.size();
    // At least one value, so that an included channel's array is never null.
    owned->values = static_cast<double*>(std::malloc(sizeof(double) * (included * count + 1)));
    if (!owned->values) {
        FreeOwned(owned);
        return VLQX_PEN_NO_BUFFER;
    }
    owned->view.channels = read.channels;
    owned->view.pointCount = static_cast<std::uint32_t>(count);
    const std::vector<pen::RealPoint> real = pen::RealPoints(read);
    double* column = owned->values;
    for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
        if (!pen::Includes(read.channels, static_cast<pen::Channel>(i))) continue;
        for (std::size_t n = 0; n < count; ++n) column[n] = real[n][i];
        owned->view.values[i] = column;
        column += count;
    }
    if (read.extendedData) {
        const std::size_t extended = read.extendedData->size();
        owned->extendedData = static_cast<std::uint8_t*>(std::malloc(extended + 1));
        if (!owned->extendedData) {
            FreeOwned(owned);
            return VLQX_PEN_NO_BUFFER;
        }
        if (extended) std::memcpy(owned->extendedData, read.extendedData->data(), extended);
        owned->view.extendedData = owned->extendedData;
        owned->view.extendedDataSize = static_cast<std::uint32_t>(extended);
    }
    *record = &owned->view;
    return VLQX_PEN_OK;
}

void VLQX7310_CALL VLQX7310_PenRecordFree(VlqxPenRecord* record) {
    FreeOwned(reinterpret_cast<OwnedRecord*>(record));
}

std::int32_t VLQX7310_CALL VLQX7310_PenRecordWrite(std::uint32_t channels, std::uint32_t pointCount,
                                                   const double* const* values,
                                                   std::uint8_t** bytes, std::uint32_t* size) {
    if (!bytes || !size) return VLQX_PEN_NO_BUFFER;
    *bytes = nullptr;
    *size = 0;
    if (channels > 0xFFFF) return VLQX_PEN_VALUE_OUT_OF_RANGE;
    const auto set = static_cast<pen::ChannelSet>(channels);
    if (pointCount > 0xFFFFFF) return VLQX_PEN_TOO_MANY_POINTS;
    if (pointCount && !values) return VLQX_PEN_NO_BUFFER;
    for (std::size_t i = 0; pointCount && i < pen::kChannelCount; ++i)
        if (pen::Includes(set, static_cast<pen::Channel>(i)) && !values[i])
            return VLQX_PEN_NO_BUFFER;
    std::vector<pen::RealPoint> points(pointCount, pen::RealPoint{});
    for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
        if (!pen::Includes(set, static_cast<pen::Channel>(i))) continue;
        for (std::uint32_t n = 0; n < pointCount; ++n) points[n][i] = values[i][n];
    }
    pen::PenRecord record;
    pen::PenRecordError error = pen::PenRecordError::kNone;
    if (!pen::BuildPenRecord(set, points, &record, &error)) return static_cast<std::int32_t>(error);
    const std::vector<std::uint8_t> written = pen::WritePenRecord(record);
    if (written.empty()) return static_cast<std::int32_t>(pen::CheckPenRecord(record));
    auto* out = static_cast<std::uint8_t*>(std::malloc(written.size()));
    if (!out) return VLQX_PEN_NO_BUFFER;
    std::memcpy(out, written.data(), written.size());
    *bytes = out;
    *size = static_cast<std::uint32_t>(written.size());
    return VLQX_PEN_OK;
}

void VLQX7310_CALL VLQX7310_PenRecordFreeBytes(std::uint8_t* bytes) { std::free(bytes); }

const char* VLQX7310_CALL VLQX7310_PenRecordErrorText(std::int32_t code) {
    if (code < 0 || code > pen::kPenRecordErrorLast) return "not a pen record error code";
    return pen::PenRecordErrorText(static_cast<pen::PenRecordError>(code));
}

}  // extern "C"
