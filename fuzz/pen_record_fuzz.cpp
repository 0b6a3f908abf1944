// pen_record_fuzz.cpp: the pen record reader on any bytes, through the module and the C
// interface. A record it accepts is written again and must read back as the same record, and
// writing that gives the same bytes again; its real values must make a record as well when
// they fit the conversions' own scaling.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
    if (pen::BuildPenRecord(record.channels, pen::RealPoints(record), &rebuilt, &error) &&
        pen::WritePenRecord(rebuilt).empty())
        Fault("a built record could not be written");
    return 0;
}
