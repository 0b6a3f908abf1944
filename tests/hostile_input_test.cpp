// Hostile input at the exported calls, through the loaded library as a host calls it: lone
// surrogates in every text, sizes the calls cannot have, and allocations that fail. Each call
// answers with a code; none lets an exception reach the host, which would end it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "vlqx7310.h"

namespace {

// Allocations of this thread fail while armed: the replaceable global allocation functions
// are the seam, and they reach the library wherever it shares this program's runtime.
thread_local bool t_failAllocations = false;
thread_local int t_failed = 0;

void* Allocate(std::size_t n) {
    if (t_failAllocations) {
        ++t_failed;
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}

}  // namespace

// GCC pairs the inlined replacement new with the library's own delete and warns of a mismatch
// that cannot happen: both ends of every pair below are this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr VlqxChar kLoneHigh = 0xD800;
constexpr VlqxChar kLowLow = 0xDC00;

VlqxString Lone() { return VlqxString(VLQX_TEXT("C:/x")) + kLoneHigh + VLQX_TEXT("y"); }

struct Row {
    std::string name;
    std::function<std::int32_t()> call;
    std::set<std::int32_t> codes;  // any of them
};

// A text field filled with text that holds a lone surrogate: one before its NUL, or one as the
// field's last unit with no NUL at all.
template <std::size_t N>
void Spoil(VlqxChar (&field)[N], bool full) {
    const VlqxString text = Lone();
    std::memset(field, 0, sizeof field);
    if (full) {
        for (std::size_t i = 0; i < N; ++i) field[i] = VlqxChar('a');
        field[N - 1] = kLowLow;
    } else {
        std::copy(text.begin(), text.end(), field);
    }
}

std::vector<Row> SignWithRows() {
    using Field = std::function<void(VlqxSignOptions&, bool)>;
    const std::vector<std::pair<std::string, Field>> fields = {
        {"digestAlgorithm", [](VlqxSignOptions& o, bool f) { Spoil(o.digestAlgorithm, f); }},
        {"documentFile", [](VlqxSignOptions& o, bool f) { Spoil(o.documentFile, f); }},
        {"signingKeyFile", [](VlqxSignOptions& o, bool f) { Spoil(o.signingKeyFile, f); }},
        {"recipientsFile", [](VlqxSignOptions& o, bool f) { Spoil(o.recipientsFile, f); }},
    };
    std::vector<Row> rows;
    for (const auto& field : fields) {
        for (bool full : {false, true}) {
            for (std::uint32_t size : {std::uint32_t{sizeof(VlqxSignOptions)}, 0xFFFFFFFFu}) {
                const std::string name = "StartSignWith " + field.first +
                                         (full ? " without NUL" : "") +
                                         (size == 0xFFFFFFFFu ? ", size 2^32-1" : "");
                Field spoil = field.second;
                rows.push_back({name,
                                [spoil, full, size] {
                                    static SignParamBlock params{};
                                    static VlqxSignOptions options{};
                                    std::memset(&options, 0, sizeof options);
                                    spoil(options, full);
                                    options.size = size;
                                    return VLQX7310_StartSignWith(&params, &options);
                                },
                                {RC_BAD_OPTIONS}});
            }
        }
    }
    return rows;
}

std::vector<Row> PathRows() {
    std::vector<Row> rows;
    const VlqxChar* ok = VLQX_TEXT("x");
    for (int spoiled = 0; spoiled < 5; ++spoiled) {
        rows.push_back({"EvidenceVerify path " + std::to_string(spoiled),
                        [=] {
                            const VlqxString bad = Lone();
                            const VlqxChar* p[5] = {ok, ok, ok, ok, ok};
                            p[spoiled] = bad.c_str();
                            return VLQX7310_EvidenceVerify(p[0], p[1], p[2], p[3], p[4], nullptr,
                                                           nullptr);
                        },
                        {RC_BAD_ARGUMENT}});
    }
    for (int spoiled = 0; spoiled < 2; ++spoiled) {
        rows.push_back({"EvidenceOpen path " + std::to_string(spoiled),
                        [=] {
                            const VlqxString bad = Lone();
                            std::uint8_t* bytes = nullptr;
                            std::uint32_t size = 0;
                            return VLQX7310_EvidenceOpen(spoiled == 0 ? bad.c_str() : ok,
                                                         spoiled == 1 ? bad.c_str() : ok, &bytes,
                                                         &size);
                        },
                        {RC_BAD_ARGUMENT}});
    }
    for (int spoiled = 0; spoiled < 5; ++spoiled) {
        rows.push_back({"PdfSign path " + std::to_string(spoiled),
                        [=] {
                            const VlqxString bad = Lone();
                            VlqxPdfSignRequest r{};
                            r.size = sizeof r;
                            const VlqxChar** p[5] = {&r.input, &r.output, &r.certificateFile,
                                                     &r.keyFile, &r.penFile};
                            for (const VlqxChar** q : p) *q = ok;
                            *p[spoiled] = bad.c_str();
                            return VLQX7310_PdfSign(&r);
                        },
                        {VLQX_PDF_BAD_REQUEST}});
    }
    rows.push_back({"TestJson lone surrogate",
                    [] {
                        const VlqxString text =
                            VLQX_TEXT("{\"SessionId\":\"") + Lone() + VLQX_TEXT("\"}");
                        return TestJson(text.c_str());
                    },
                    {RC_BAD_ARGUMENT}});
    // No session: refused by the session's tests before the path is looked at.
    rows.push_back({"SetLogoImage lone surrogate",
                    [] { return VLQX7310_SetLogoImage(Lone().c_str()); },
                    {RC_NOT_INITIALIZED}});
    rows.push_back({"SetLogo lone surrogate",
                    [] { return VLQX7310_SetLogo(Lone().c_str()); },
                    {RC_NOT_INITIALIZED}});
    // A companion folder that does not exist: nothing is started, the opening fails with 21.
    rows.push_back(
        {"Open lone surrogate in the folder and the logo",
         [] {
             VLQX7310_SetCompanionFolder((VLQX_TEXT("/nonexistent/vlqx-hostile") + Lone()).c_str());
             const std::int32_t code = VLQX7310_Open(2, Lone().c_str(), nullptr, nullptr);
             VLQX7310_SetCompanionFolder(nullptr);
             return code;
         },
         {RC_WRAPPER_STATE}});
    // Copied as it is; only a conversion could refuse it.
    rows.push_back({"SetCompanionFolder lone surrogate",
                    [] {
                        const std::int32_t code = VLQX7310_SetCompanionFolder(Lone().c_str());
                        VLQX7310_SetCompanionFolder(nullptr);
                        return code;
                    },
                    {RC_OK}});
    return rows;
}

// A record of the channels without descriptions' values and points of 0x01 bytes.
std::vector<std::uint8_t> Record(std::uint32_t mask, std::uint32_t points) {
    std::size_t pointSize = 0, included = 0;
    for (int c = 0; c < VLQX_PEN_CHANNELS; ++c)
        if (mask & VLQX_PEN_BIT(c)) pointSize += c == VLQX_PEN_S ? 1 : 2, ++included;
    std::vector<std::uint8_t> out = {'S',
                                     'D',
                                     'I',
                                     0,
                                     ' ',
                                     '1',
                                     '0',
                                     0,
                                     static_cast<std::uint8_t>(mask >> 8),
                                     static_cast<std::uint8_t>(mask)};
    out.insert(out.end(), included, 0);
    out.insert(out.end(),
               {0, 0, static_cast<std::uint8_t>(points >> 16),
                static_cast<std::uint8_t>(points >> 8), static_cast<std::uint8_t>(points)});
    out.resize(out.size() + pointSize * points, 0x01);
    return out;
}

std::int32_t Read(const std::vector<std::uint8_t>& bytes) {
    VlqxPenRecord* record = nullptr;
    const std::int32_t code =
        VLQX7310_PenRecordRead(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &record);
    // 0x0101 in every X, offset binary: the values were read, not merely allocated.
    if (code == VLQX_PEN_OK && record->values[VLQX_PEN_X][record->pointCount - 1] != 257.0 - 32768)
        ADD_FAILURE() << "the last X is " << record->values[VLQX_PEN_X][record->pointCount - 1];
    VLQX7310_PenRecordFree(record);
    return code;
}

std::vector<Row> SizeRows() {
    constexpr std::uint32_t kMaxPoints = 0xFFFFFF;
    std::vector<Row> rows = {
        {"PenRecordRead 32 MB record",
         [] { return Read(Record(0xC000, 8u << 20)); },
         {VLQX_PEN_OK, VLQX_PEN_NO_MEMORY}},
        {"PenRecordRead count past the end",
         [] {
             std::vector<std::uint8_t> bytes = Record(0xFFFF, 0);
             bytes[bytes.size() - 3] = 0xFF;
             bytes[bytes.size() - 2] = 0xFF;
             bytes[bytes.size() - 1] = 0xFF;
             return Read(bytes);
         },
         {VLQX_PEN_POINTS_PAST_END}},
        {"PenRecordWrite 2^24-1 points in all channels",
         [] {
             const std::vector<double> values(kMaxPoints, 1.0);
             const double* columns[VLQX_PEN_CHANNELS];
             for (const double*& c : columns) c = values.data();
             std::uint8_t* bytes = nullptr;
             std::uint32_t size = 0;
             const std::int32_t code =
                 VLQX7310_PenRecordWrite(0xFFFF, kMaxPoints, columns, &bytes, &size);
             VLQX7310_PenRecordFreeBytes(bytes);
             return code;
         },
         {VLQX_PEN_OK, VLQX_PEN_NO_MEMORY}},
        {"PenRecordWrite 2^32-1 points",
         [] {
             const double* columns[VLQX_PEN_CHANNELS] = {};
             std::uint8_t* bytes = nullptr;
             std::uint32_t size = 0;
             return VLQX7310_PenRecordWrite(0xC000, 0xFFFFFFFFu, columns, &bytes, &size);
         },
         {VLQX_PEN_TOO_MANY_POINTS}},
    };
    // Its values (2 GiB) cannot fit a 32-bit process; in a 64-bit one they would be 2 GiB of
    // resident memory for a test.
    if (sizeof(void*) == 4)
        rows.push_back({"PenRecordRead 520 MB record of all channels",
                        [] { return Read(Record(0xFFFF, kMaxPoints)); },
                        {VLQX_PEN_NO_MEMORY}});
    return rows;
}

void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::int32_t code = -1;
        try {
            code = row.call();
        } catch (...) {
            ADD_FAILURE() << "an exception reached the host";
            continue;
        }
        EXPECT_EQ(row.codes.count(code), 1u) << "code " << code;
    }
}

class HostileInputTest : public ::testing::Test {
  protected:
    void SetUp() override { VLQX7310_SetTrace(VLQX_TRACE_OFF, nullptr, nullptr); }
    void TearDown() override { VLQX7310_SetTrace(VLQX_TRACE_STDOUT, nullptr, nullptr); }
};

TEST_F(HostileInputTest, LoneSurrogatesInEveryTextAreRefusedWithACode) {
    RunRows(SignWithRows());
    RunRows(PathRows());
}

TEST_F(HostileInputTest, SizesTheCallsCannotHaveAreRefusedWithACode) { RunRows(SizeRows()); }

// Every call that allocates, with each of its allocations failing.
TEST_F(HostileInputTest, FailedAllocationsGiveTheNoMemoryCode) {
    const SignParamBlock params{};
    VlqxSignOptions options{};
    options.size = sizeof options;
    const std::vector<std::uint8_t> record = Record(0xC000, 3);
    const double xs[3] = {1, 2, 3};
    const double* columns[VLQX_PEN_CHANNELS] = {xs, xs};
    const std::vector<std::pair<const char*, std::function<std::int32_t()>>> calls = {
        {"StartSignWith", [&] { return VLQX7310_StartSignWith(&params, &options); }},
        {"SetCompanionFolder",
         [] {
             return VLQX7310_SetCompanionFolder(
                 VLQX_TEXT("/tmp/a folder name past any short string"));
         }},
        {"EvidenceVerify",
         [] {
             const VlqxChar* x = VLQX_TEXT("x");
             return VLQX7310_EvidenceVerify(x, x, x, x, x, nullptr, nullptr);
         }},
        {"PdfSign",
         [] {
             VlqxPdfSignRequest r{};
             r.size = sizeof r;
             r.input = r.output = r.certificateFile = r.keyFile = r.penFile = VLQX_TEXT("x");
             return VLQX7310_PdfSign(&r);
         }},
        {"TestJson", [] { return TestJson(VLQX_TEXT("{\"SessionId\":\"abc\"}")); }},
        {"PenRecordRead",
         [&] {
             VlqxPenRecord* read = nullptr;
             return VLQX7310_PenRecordRead(record.data(), static_cast<std::uint32_t>(record.size()),
                                           &read);
         }},
        {"PenRecordWrite",
         [&] {
             std::uint8_t* bytes = nullptr;
             std::uint32_t size = 0;
             return VLQX7310_PenRecordWrite(0xC000, 3, columns, &bytes, &size);
         }},
    };
    // Whether this program's allocation functions reach the library at all.
    t_failed = 0;
    t_failAllocations = true;
    try {
        VLQX7310_SetCompanionFolder(VLQX_TEXT("/tmp/a folder name past any short string"));
    } catch (...) {
        t_failAllocations = false;
        ADD_FAILURE() << "an exception reached the host";
    }
    t_failAllocations = false;
    if (t_failed == 0)
        GTEST_SKIP() << "the library allocates with a runtime of its own (a DLL that carries "
                        "it), out of this program's reach";
    for (const auto& call : calls) {
        SCOPED_TRACE(call.first);
        std::int32_t code = -1;
        t_failed = 0;
        t_failAllocations = true;
        try {
            code = call.second();
        } catch (...) {
            t_failAllocations = false;
            ADD_FAILURE() << "an exception reached the host";
            continue;
        }
        t_failAllocations = false;
        EXPECT_GT(t_failed, 0);
        EXPECT_EQ(code, RC_NO_MEMORY);
    }
    VLQX7310_SetCompanionFolder(nullptr);
}

}  // namespace
