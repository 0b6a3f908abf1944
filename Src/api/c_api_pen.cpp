// c_api_pen.cpp: the C interface to the pen record: read into plain arrays of real values,
// write from them, each straight into one block sized up front.
#include <cstring>
#include <memory>
#include <type_traits>

#include "pen/pen_record.h"
#include "session/guard.h"
#include "vlqx7310.h"

namespace {

static_assert(VLQX_PEN_CHANNELS == pen::kChannelCount, "one array per channel");
static_assert(VLQX_PEN_BIT(VLQX_PEN_F) == pen::ChannelBit(pen::Channel::F), "same channel bits");
static_assert(VLQX_PEN_BIT(VLQX_PEN_R) == pen::ChannelBit(pen::Channel::R), "same channel bits");
static_assert(VLQX_PEN_BAD_CONSTANT_CHANNEL == pen::kPenRecordErrorLast, "same error codes");
static_assert(VLQX_PEN_NO_MEMORY == RC_NO_MEMORY, "one code for no memory");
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
    delete[] owned->values;
    delete[] owned->extendedData;
    delete owned;
}

std::int32_t ReadRecord(const std::uint8_t* bytes, std::uint32_t size, VlqxPenRecord** record) {
    if (!record) return VLQX_PEN_NO_BUFFER;
    *record = nullptr;
    pen::PenRecordView read;
    pen::PenRecordError error = pen::PenRecordError::kNone;
    if (!pen::ReadPenRecordView(bytes, size, &read, &error))
        return static_cast<std::int32_t>(error);
    std::size_t included = 0;
    for (std::size_t i = 0; i < pen::kChannelCount; ++i)
        if (pen::Includes(read.channels, static_cast<pen::Channel>(i))) ++included;
    const std::size_t count = read.pointCount;
    std::unique_ptr<OwnedRecord, void (*)(OwnedRecord*)> owned(new OwnedRecord{}, FreeOwned);
    // At least one value, so that an included channel's array is never null; left unset, as
    // each is written once.
    owned->values = new double[included * count + 1];
    owned->view.channels = read.channels;
    owned->view.pointCount = static_cast<std::uint32_t>(count);
    double* columns[pen::kChannelCount] = {};
    double* column = owned->values;
    for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
        if (!pen::Includes(read.channels, static_cast<pen::Channel>(i))) continue;
        columns[i] = column;
        owned->view.values[i] = column;
        column += count;
    }
    pen::ReadRealColumns(read, columns);
    if (read.hasExtendedData) {
        owned->extendedData = new std::uint8_t[read.extendedDataSize + 1];
        if (read.extendedDataSize)
            std::memcpy(owned->extendedData, read.extendedData, read.extendedDataSize);
        owned->view.extendedData = owned->extendedData;
        owned->view.extendedDataSize = static_cast<std::uint32_t>(read.extendedDataSize);
    }
    *record = &owned.release()->view;
    return VLQX_PEN_OK;
}

std::int32_t WriteRecord(std::uint32_t channels, std::uint32_t pointCount,
                         const double* const* values, std::uint8_t** bytes, std::uint32_t* size) {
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
    if ((set & pen::kRequiredChannels) != pen::kRequiredChannels) return VLQX_PEN_MISSING_X_OR_Y;
    // The record's size is known before a value is read: one block, written once.
    const std::size_t recordSize = pen::RealColumnsRecordSize(set, pointCount);
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[recordSize]);
    const pen::PenRecordError error = pen::WriteRealColumns(set, pointCount, values, out.get());
    if (error != pen::PenRecordError::kNone) return static_cast<std::int32_t>(error);
    *bytes = out.release();
    *size = static_cast<std::uint32_t>(recordSize);
    return VLQX_PEN_OK;
}

}  // namespace

extern "C" {

std::int32_t VLQX7310_CALL VLQX7310_PenRecordRead(const std::uint8_t* bytes, std::uint32_t size,
                                                  VlqxPenRecord** record) {
    return Guarded<std::int32_t>("VLQX7310_PenRecordRead", VLQX_PEN_NO_BUFFER, VLQX_PEN_NO_MEMORY,
                                 [&] { return ReadRecord(bytes, size, record); });
}

void VLQX7310_CALL VLQX7310_PenRecordFree(VlqxPenRecord* record) {
    FreeOwned(reinterpret_cast<OwnedRecord*>(record));
}

std::int32_t VLQX7310_CALL VLQX7310_PenRecordWrite(std::uint32_t channels, std::uint32_t pointCount,
                                                   const double* const* values,
                                                   std::uint8_t** bytes, std::uint32_t* size) {
    return Guarded<std::int32_t>(
        "VLQX7310_PenRecordWrite", VLQX_PEN_NO_BUFFER, VLQX_PEN_NO_MEMORY,
        [&] { return WriteRecord(channels, pointCount, values, bytes, size); });
}

void VLQX7310_CALL VLQX7310_PenRecordFreeBytes(std::uint8_t* bytes) { delete[] bytes; }

const char* VLQX7310_CALL VLQX7310_PenRecordErrorText(std::int32_t code) {
    if (code == VLQX_PEN_NO_MEMORY) return "not enough memory for the record or its values";
    if (code < 0 || code > pen::kPenRecordErrorLast) return "not a pen record error code";
    return pen::PenRecordErrorText(static_cast<pen::PenRecordError>(code));
}

}  // extern "C"
