// The C interface's functions that need no companion: the texts of the call codes and of the
// signing outcomes, the checks of the stdcall functions' arguments, where the companion is
// looked for, and pen records read and written through plain arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "launch/launch.h"
#include "pen/pen_record.h"
#include "platform/platform.h"
#include "vlqx7310.h"

namespace {

std::string Ascii(const VlqxChar* text) {
    std::string ascii;
    for (const VlqxChar* p = text; *p != 0; ++p) ascii.push_back(static_cast<char>(*p));
    return ascii;
}

struct CodeWords {
    std::int32_t code;
    const char* words;
};

// Each text is static, and each of the table's own codes has a text no other code shares.
void CheckTexts(const VlqxChar*(VLQX7310_CALL* text)(std::int32_t),
                const std::vector<CodeWords>& cases, std::size_t ownTexts) {
    std::set<std::string> distinct;
    for (const CodeWords& c : cases) {
        SCOPED_TRACE(c.code);
        const VlqxChar* got = text(c.code);
        ASSERT_NE(got, nullptr);
        EXPECT_NE(Ascii(got).find(c.words), std::string::npos) << Ascii(got);
        EXPECT_EQ(text(c.code), got);
        distinct.insert(Ascii(got));
    }
    EXPECT_EQ(distinct.size(), ownTexts + 1);  // and the general one
}

TEST(CodeTextTest, EveryCallCodeHasItsText) {
    CheckTexts(VLQX7310_ResultText,
               {
                   {RC_OK, "success"},
                   {RC_NOT_INITIALIZED, "no session is open"},
                   {RC_ALREADY_INITIALIZED, "already open"},
                   {RC_WRAPPER_STATE, "could not be started"},
                   {RC_BUSY, "busy"},
                   {RC_NO_REPLY, "no reply"},
                   {RC_IN_CALLBACK, "inside a result handler"},
                   {RC_BAD_ARGUMENT, "null pointer"},
                   {RC_TRUNCATED, "did not fit"},
                   {101, "pad is not available"},
                   {102, "logo file was not found"},
                   {103, "already running"},
                   {RC_OPTIONS_UNKNOWN, "does not take signing options"},
                   {RC_BAD_OPTIONS, "record or one of its fields"},
                   {RC_DOCUMENT_UNREADABLE, "document file cannot be read"},
                   {RC_KEY_MISSING, "does not exist"},
                   {RC_KEY_WRONG_TYPE, "another kind of key"},
                   {RC_KEY_WRONG_LENGTH, "wrong length"},
                   {RC_KEY_UNUSABLE, "password-protected"},
                   {104, "options or their key files"},
                   {RC_NO_MEMORY, "not enough memory"},
                   {RC_NO_RESULT, "no sign result is queued"},
                   {1, "companion's own"},
                   {-1, "companion's own"},
                   {37, "companion's own"},
                   {INT32_MIN, "companion's own"},
               },
               22);
}

TEST(CodeTextTest, EverySigningOutcomeHasItsText) {
    CheckTexts(VLQX7310_OutcomeText,
               {
                   {0, "signed"},
                   {1, "cancelled by the signer"},
                   {2, "aborted by the host"},
                   {3, "nothing signed"},
                   {4, "pad failure"},
                   {5, "output failure"},
                   {6, "invalid parameters"},
                   {7, "outcome of the companion's own"},
                   {13, "outcome of the companion's own"},
                   {-1, "outcome of the companion's own"},
               },
               7);
}

// A number a host sees as a call's code and as a signing outcome reads differently in each.
TEST(CodeTextTest, CallCodesAndOutcomesNeverShareAText) {
    for (std::int32_t code : {0, 1, 2, 3, 4, 5, 6, 13, 20, 21, 22, 23, 101})
        EXPECT_NE(Ascii(VLQX7310_ResultText(code)), Ascii(VLQX7310_OutcomeText(code))) << code;
}

// Calls that are refused before they would talk to anyone.
TEST(StdcallSessionTest, ArgumentsAreCheckedFirst) {
    VlqxChar buffer[8] = {'x', 'x', 0};
    EXPECT_EQ(VLQX7310_ReadVersion(nullptr, 130), RC_BAD_ARGUMENT);
    EXPECT_EQ(VLQX7310_ReadSerial(buffer, 0), RC_BAD_ARGUMENT);
    EXPECT_EQ(VLQX7310_ReadSerial(buffer, -5), RC_BAD_ARGUMENT);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(VLQX7310_Sign(nullptr), RC_BAD_ARGUMENT);
    // No session: the refusal's code, and an empty text.
    EXPECT_EQ(VLQX7310_ReadVersion(buffer, 8), RC_NOT_INITIALIZED);
    EXPECT_EQ(buffer[0], 0);
    const VlqxString tooLong(32000, 'a');
    EXPECT_EQ(VLQX7310_SetCompanionFolder(tooLong.c_str()), RC_BAD_ARGUMENT);
    EXPECT_EQ(VLQX7310_SetCompanionFolder(tooLong.substr(1).c_str()), RC_OK);
    EXPECT_EQ(VLQX7310_SetCompanionFolder(nullptr), RC_OK);
}

VlqxString W(const char* ascii) { return VlqxString(ascii, ascii + std::strlen(ascii)); }

const char* g_libraryFile = nullptr;

bool FakeLibraryFile(VlqxChar* path, std::uint32_t capacity) {
    if (g_libraryFile == nullptr || std::strlen(g_libraryFile) + 1 > capacity) return false;
    const VlqxString text = W(g_libraryFile);
    std::copy(text.begin(), text.end(), path);
    path[text.size()] = 0;
    return true;
}

TEST(CompanionFileTest, NamedFolderElseCompanionBesideTheLibrary) {
    const struct {
        const char* folder;
        const char* library;
        const char* file;  // empty: none
    } cases[] = {
        {"", "/opt/vlqx/lib/libvlqx7310.so.1", "/opt/vlqx/lib/Wrapper/Velsig_WPF_Wrapper.exe"},
        {"", "C:\\Program Files\\V\\VLQX7310.dll",
         "C:\\Program Files\\V\\Wrapper\\Velsig_WPF_Wrapper.exe"},
        {"/srv/pad", "/opt/lib/x.so", "/srv/pad/Velsig_WPF_Wrapper.exe"},
        {"/srv/pad/", "/opt/lib/x.so", "/srv/pad/Velsig_WPF_Wrapper.exe"},
        {"D:\\Pad\\", nullptr, "D:\\Pad\\Velsig_WPF_Wrapper.exe"},
        {"Pad", nullptr, "Pad\\Velsig_WPF_Wrapper.exe"},
        {"", nullptr, ""},
    };
    g_platProcesses.LibraryFile = FakeLibraryFile;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " | " + (c.library ? c.library : "(unknown)"));
        g_libraryFile = c.library;
        EXPECT_EQ(CompanionFileFor(W(c.folder)), W(c.file));
    }
    g_platProcesses.LibraryFile = g_platProcessesDefault.LibraryFile;
}

// Taken at load: the program's own file here, which a change of directory does not move.
TEST(CompanionFileTest, TheLibrarysOwnFileIsAFullPath) {
    VlqxChar path[4096];
    ASSERT_TRUE(g_platProcesses.LibraryFile(path, 4096));
    const std::filesystem::path own(Ascii(path));
    EXPECT_TRUE(own.is_absolute()) << own;
    EXPECT_NE(own.filename().string().find("c_interface_test"), std::string::npos) << own;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(before.root_path());
    VlqxChar again[4096];
    ASSERT_TRUE(g_platProcesses.LibraryFile(again, 4096));
    std::filesystem::current_path(before);
    EXPECT_EQ(Ascii(again), Ascii(path));
    EXPECT_FALSE(g_platProcesses.LibraryFile(path, static_cast<std::uint32_t>(Ascii(path).size())));
}

// Pen down and up, pressure at its ends, a negative coordinate: through the C arrays and back.
TEST(PenRecordInterfaceTest, WrittenRecordReadsBackAsTheSameArrays) {
    const double x[] = {0.0, -12.5, 300.025};
    const double y[] = {1.0, 2.0, 3.0};
    const double f[] = {0.0, 0.25, 1.0};
    const double s[] = {1, 1, 0};
    const double* values[VLQX_PEN_CHANNELS] = {};
    values[VLQX_PEN_X] = x;
    values[VLQX_PEN_Y] = y;
    values[VLQX_PEN_F] = f;
    values[VLQX_PEN_S] = s;
    const uint32_t channels = VLQX_PEN_BIT(VLQX_PEN_X) | VLQX_PEN_BIT(VLQX_PEN_Y) |
                              VLQX_PEN_BIT(VLQX_PEN_F) | VLQX_PEN_BIT(VLQX_PEN_S);
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(VLQX7310_PenRecordWrite(channels, 3, values, &bytes, &size), VLQX_PEN_OK);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "SDI\0 10\0", 8), 0);
    EXPECT_EQ(bytes[8], 0xC0);  // X, Y
    EXPECT_EQ(bytes[9], 0x60);  // F, S

    VlqxPenRecord* record = nullptr;
    ASSERT_EQ(VLQX7310_PenRecordRead(bytes, size, &record), VLQX_PEN_OK);
    VLQX7310_PenRecordFreeBytes(bytes);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->channels, channels);
    ASSERT_EQ(record->pointCount, 3u);
    for (int c = 0; c < VLQX_PEN_CHANNELS; ++c) {
        SCOPED_TRACE(c);
        if (!values[c]) {
            EXPECT_EQ(record->values[c], nullptr);
            continue;
        }
        ASSERT_NE(record->values[c], nullptr);
        for (int n = 0; n < 3; ++n) EXPECT_NEAR(record->values[c][n], values[c][n], 0.0125);
    }
    EXPECT_DOUBLE_EQ(record->values[VLQX_PEN_F][2], 1.0);
    EXPECT_EQ(record->extendedData, nullptr);
    EXPECT_EQ(record->extendedDataSize, 0u);
    VLQX7310_PenRecordFree(record);
    VLQX7310_PenRecordFree(nullptr);
    VLQX7310_PenRecordFreeBytes(nullptr);
}

TEST(PenRecordInterfaceTest, ExtendedDataAndARecordWithoutPoints) {
    const uint8_t bytes[] = {'S', 'D', 'I', 0, ' ', '1', '0', 0, 0xC0, 0x00, 0x00, 0x00,
                             0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'};
    VlqxPenRecord* record = nullptr;
    ASSERT_EQ(VLQX7310_PenRecordRead(bytes, sizeof bytes, &record), VLQX_PEN_OK);
    EXPECT_EQ(record->pointCount, 0u);
    EXPECT_NE(record->values[VLQX_PEN_X], nullptr);  // included, with no values
    ASSERT_EQ(record->extendedDataSize, 3u);
    EXPECT_EQ(std::memcmp(record->extendedData, "abc", 3), 0);
    VLQX7310_PenRecordFree(record);
}

TEST(PenRecordInterfaceTest, RefusalsGiveTheirReasonAndNothingElse) {
    const uint8_t truncated[] = {'S', 'D', 'I', 0, ' ', '1'};
    VlqxPenRecord* record = reinterpret_cast<VlqxPenRecord*>(&record);
    EXPECT_EQ(VLQX7310_PenRecordRead(truncated, sizeof truncated, &record),
              VLQX_PEN_TRUNCATED_VERSION);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(VLQX7310_PenRecordRead(truncated, 4, nullptr), VLQX_PEN_NO_BUFFER);

    const double x[] = {1, 2};
    const double big[] = {1, 900};  // 900 mm does not fit
    const double* values[VLQX_PEN_CHANNELS] = {x, x};
    const uint32_t xy = VLQX_PEN_BIT(VLQX_PEN_X) | VLQX_PEN_BIT(VLQX_PEN_Y);
    const struct {
        uint32_t channels;
        uint32_t count;
        const double* x;
        const double* y;
        int32_t expected;
    } cases[] = {
        {VLQX_PEN_BIT(VLQX_PEN_X), 2, x, x, VLQX_PEN_MISSING_X_OR_Y},
        {xy, 2, big, x, VLQX_PEN_VALUE_OUT_OF_RANGE},
        {xy, 2, x, nullptr, VLQX_PEN_NO_BUFFER},
        {xy | VLQX_PEN_BIT(VLQX_PEN_T), 2, x, x, VLQX_PEN_NO_BUFFER},  // no array for T
        {xy, 0x1000000, x, x, VLQX_PEN_TOO_MANY_POINTS},
        {0x10000 | xy, 2, x, x, VLQX_PEN_VALUE_OUT_OF_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        values[VLQX_PEN_X] = c.x;
        values[VLQX_PEN_Y] = c.y;
        uint8_t sentinel = 0;
        uint8_t* bytes = &sentinel;
        uint32_t size = 99;
        EXPECT_EQ(VLQX7310_PenRecordWrite(c.channels, c.count, values, &bytes, &size), c.expected);
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(size, 0u);
    }

    std::set<std::string> texts;
    for (int32_t code = VLQX_PEN_OK; code <= VLQX_PEN_BAD_CONSTANT_CHANNEL; ++code)
        texts.insert(VLQX7310_PenRecordErrorText(code));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(VLQX_PEN_BAD_CONSTANT_CHANNEL + 1));
    EXPECT_EQ(std::string(VLQX7310_PenRecordErrorText(VLQX_PEN_EXTENDED_DATA_PAST_END)),
              "the extended data length reaches past the end of the record");
    EXPECT_EQ(std::string(VLQX7310_PenRecordErrorText(-1)), "not a pen record error code");
    EXPECT_EQ(std::string(VLQX7310_PenRecordErrorText(21)), "not a pen record error code");
    EXPECT_EQ(std::string(VLQX7310_PenRecordErrorText(VLQX_PEN_NO_MEMORY)),
              "not enough memory for the record or its values");
}

// The C calls convert straight between their arrays and the bytes, a block of points at a
// time; the record model's writer and reader are the reference. Values halfway between two
// raw ones, at the ends of each range, and past the first block.
TEST(PenRecordInterfaceTest, ArraysAndBytesAgreeWithTheRecordModel) {
    constexpr std::size_t kPoints = 9000;  // more than two blocks
    std::vector<pen::RealPoint> points(kPoints);
    for (std::size_t n = 0; n < kPoints; ++n)
        for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
            const auto c = static_cast<pen::Channel>(i);
            const double perUnit = pen::RawPerReal(pen::DefaultDescription(c), c);
            const std::int32_t low = pen::ChannelMinimum(c), high = pen::ChannelMaximum(c);
            const double raw = n % 7 == 0   ? low
                               : n % 7 == 1 ? high
                               : n % 7 == 2 ? (low + high) / 2 + 0.5  // halfway: away from 0
                               : n % 7 == 3 ? -0.5 * (low < 0)
                                            : static_cast<double>((n * 37 + i) % (high + 1));
            points[n][i] = raw / perUnit;
        }
    const struct {
        const char* name;
        std::uint32_t channels;
    } rows[] = {{"all", 0xFFFF},
                {"X Y", 0xC000},
                {"X Y S", 0xC020},
                {"X Y T F S", 0xC160},
                {"X Y and the angles", 0xC01F}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto set = static_cast<pen::ChannelSet>(row.channels);
        pen::PenRecord model;
        ASSERT_TRUE(pen::BuildPenRecord(set, points, &model, nullptr));
        const std::vector<std::uint8_t> expected = pen::WritePenRecord(model);
        std::vector<std::vector<double>> columns(pen::kChannelCount);
        const double* arrays[VLQX_PEN_CHANNELS] = {};
        for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
            for (const pen::RealPoint& p : points) columns[i].push_back(p[i]);
            arrays[i] = columns[i].data();
        }
        std::uint8_t* bytes = nullptr;
        std::uint32_t size = 0;
        ASSERT_EQ(VLQX7310_PenRecordWrite(row.channels, kPoints, arrays, &bytes, &size),
                  VLQX_PEN_OK);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), expected);
        VlqxPenRecord* record = nullptr;
        ASSERT_EQ(VLQX7310_PenRecordRead(bytes, size, &record), VLQX_PEN_OK);
        VLQX7310_PenRecordFreeBytes(bytes);
        const std::vector<pen::RealPoint> real = pen::RealPoints(model);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < pen::kChannelCount; ++i) {
            if (!(row.channels & VLQX_PEN_BIT(i))) continue;
            for (std::size_t n = 0; n < kPoints; ++n) differ += record->values[i][n] != real[n][i];
        }
        EXPECT_EQ(differ, 0u);
        VLQX7310_PenRecordFree(record);

        // A value that does not fit, in the third block, refuses the whole record.
        columns[VLQX_PEN_Y][8500] = 1e6;
        EXPECT_EQ(VLQX7310_PenRecordWrite(row.channels, kPoints, arrays, &bytes, &size),
                  VLQX_PEN_VALUE_OUT_OF_RANGE);
        EXPECT_EQ(bytes, nullptr);
    }
}

}  // namespace
