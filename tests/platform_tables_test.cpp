// platform_tables_test.cpp: each backend fills every entry of every platform table, so that an
// entry added to a table but not to a backend's fill shows here rather than as a call through null.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/companion_ops.h"
#include "platform/platform.h"

namespace {

using AnyEntry = void (*)();

// The tables hold function pointers only, all of one size.
template <typename Table>
std::size_t NullEntries(const Table& table) {
    static_assert(sizeof(Table) % sizeof(AnyEntry) == 0, "a table of function pointers only");
    AnyEntry entries[sizeof(Table) / sizeof(AnyEntry)];
    std::memcpy(entries, &table, sizeof entries);
    std::size_t nulls = 0;
    for (AnyEntry entry : entries)
        if (entry == nullptr) ++nulls;
    return nulls;
}

TEST(PlatformTablesTest, EveryEntryOfEveryTableIsFilled) {
    EXPECT_EQ(NullEntries(g_platThreadsDefault), 0u) << "threads";
    EXPECT_EQ(NullEntries(g_platWindowsDefault), 0u) << "windows";
    EXPECT_EQ(NullEntries(g_platProcessesDefault), 0u) << "processes";
    EXPECT_EQ(NullEntries(g_platTextDefault), 0u) << "text";
    EXPECT_EQ(NullEntries(g_platCompanionDefault), 0u) << "companion";
    // The tables in use start as the defaults.
    EXPECT_EQ(std::memcmp(&g_platWindows, &g_platWindowsDefault, sizeof g_platWindows), 0);
    EXPECT_EQ(std::memcmp(&g_platCompanion, &g_platCompanionDefault, sizeof g_platCompanion), 0);
}

TEST(PlatformTablesTest, RestoringPutsBackWhatATestReplacedInEveryTable) {
    g_platThreads.TickMs = []() -> std::uint64_t { return 7; };
    g_platWindows.Post = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) { return false; };
    g_platProcesses.LibraryFile = [](VlqxChar*, std::uint32_t) { return false; };
    g_platText.GuidFromString = [](const VlqxChar*) { return VlqxGuid{}; };
    g_platCompanion.Peek = [](PlatMsg*) { return false; };
    RestorePlatformDefaults();
    EXPECT_EQ(g_platThreads.TickMs, g_platThreadsDefault.TickMs);
    EXPECT_EQ(g_platWindows.Post, g_platWindowsDefault.Post);
    EXPECT_EQ(g_platProcesses.LibraryFile, g_platProcessesDefault.LibraryFile);
    EXPECT_EQ(g_platText.GuidFromString, g_platTextDefault.GuidFromString);
    EXPECT_EQ(g_platCompanion.Peek, g_platCompanionDefault.Peek);
}

}  // namespace
