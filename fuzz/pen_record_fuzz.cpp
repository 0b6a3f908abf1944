// pen_record_fuzz.cpp: the pen record reader on any bytes, through the module and the C
// interface. A record it accepts is written again and must read back as the same record, and
// writing that gives the same bytes again; its real values must make a record as well when
// they fit the conversions' own scaling. The C interface's arrays hold the module's real values,
// and its writer gives the module's bytes for them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pen/pen_record.h"
#include "vlqx7310.h"

namespace {

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pen::PenRecord record;
    pen::PenRecordError error = pen::PenRecordError::kNone;
    const bool accepted = pen::ReadPenRecord(data, size, &record, &error);

    VlqxPenRecord* view = nullptr;
    const std::int32_t code = VLQX7310_PenRecordRead(data, static_cast<std::uint32_t>(size), &view);
    if (code != static_cast<std::int32_t>(error)) Fault("the C interface gave another reason");
    if ((view != nullptr) != accepted) Fault("the C interface disagrees on the record");
    std::vector<pen::RealPoint> real;
    if (accepted) {
        real = pen::RealPoints(record);
        for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
            if (!pen::Includes(record.channels, static_cast<pen::Channel>(i))) continue;
            for (std::size_t n = 0; n < real.size(); ++n)
                if (std::memcmp(&view->values[i][n], &real[n][i], sizeof(double)) != 0)
                    Fault("the C interface read another value");
        }
    }
    VLQX7310_PenRecordFree(view);

    if (!accepted) {
        if (error == pen::PenRecordError::kNone) Fault("refused without a reason");
        return 0;
    }
    const std::vector<std::uint8_t> written = pen::WritePenRecord(record);
    if (written.empty()) Fault("an accepted record could not be written");
    pen::PenRecord again;
    if (!pen::ReadPenRecord(written.data(), written.size(), &again, &error))
        Fault("a written record was refused");
    if (again != record) Fault("the record read back differs");
    if (pen::WritePenRecord(again) != written) Fault("writing the same record gave other bytes");

    pen::PenRecord rebuilt;
    const bool built = pen::BuildPenRecord(record.channels, real, &rebuilt, &error);
    const std::vector<std::uint8_t> rebuiltBytes = built ? pen::WritePenRecord(rebuilt) : written;
    if (built && rebuiltBytes.empty()) Fault("a built record could not be written");

    std::vector<std::vector<double>> columns(pen::kChannelCount);
    const double* arrays[pen::kChannelCount] = {};
    for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
        for (const pen::RealPoint& p : real) columns[i].push_back(p[i]);
        arrays[i] = columns[i].data();
    }
    std::uint8_t* bytes = nullptr;
    std::uint32_t count = 0;
    const std::int32_t wrote = VLQX7310_PenRecordWrite(
        record.channels, static_cast<std::uint32_t>(real.size()), arrays, &bytes, &count);
    if ((wrote == VLQX_PEN_OK) != built) Fault("the C writer disagrees on the values");
    if (built && std::vector<std::uint8_t>(bytes, bytes + count) != rebuiltBytes)
        Fault("the C writer wrote other bytes");
    if (!built && wrote != static_cast<std::int32_t>(error))
        Fault("the C writer gave another reason");
    VLQX7310_PenRecordFreeBytes(bytes);
    return 0;
}
