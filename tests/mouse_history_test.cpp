// The mouse readings recovered from a move message's history, from recorded histories.
#include "mouse_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace companion;

namespace {

std::string Text(const std::vector<MouseSample>& samples) {
    std::string out;
    for (const MouseSample& s : samples)
        out +=
            std::to_string(s.x) + "," + std::to_string(s.y) + "@" + std::to_string(s.timeMs) + " ";
    return out;
}

}  // namespace

TEST(MouseHistoryTest, TakesEachMergedReadingOnceOldestFirst) {
    const std::int64_t kWrap = 4294967296;  // the 32-bit ms clock's period
    const struct {
        const char* name;
        MouseSample last;
        std::vector<MouseMove> history;  // most recent first, [0] the message's own
        const char* want;
    } cases[] = {
        {"readings between the last taken and the message",
         {10, 5, 100},
         {{14, 5, 108}, {13, 5, 106}, {12, 5, 104}, {11, 5, 102}, {10, 5, 100}, {9, 5, 98}},
         "11,5@102 12,5@104 13,5@106 14,5@108 "},
        {"no history kept: the message alone", {10, 5, 100}, {{14, 5, 108}}, "14,5@108 "},
        {"a release where the mouse stopped is kept",
         {14, 5, 108},
         {{14, 5, 140}, {14, 5, 108}},
         "14,5@140 "},
        {"the history recorded the last taken later than its message said",
         {10, 5, 100},
         {{12, 5, 104}, {11, 5, 102}, {10, 5, 101}, {9, 5, 98}},
         "11,5@102 12,5@104 "},
        {"a reading recorded twice",
         {10, 5, 100},
         {{13, 5, 106}, {12, 5, 104}, {12, 5, 104}, {11, 5, 102}, {10, 5, 100}},
         "11,5@102 12,5@104 13,5@106 "},
        {"the history ends at the message's place",
         {10, 5, 100},
         {{12, 5, 109}, {12, 5, 104}, {11, 5, 102}, {10, 5, 100}},
         "11,5@102 12,5@104 "},
        {"a reading older than the one before it",
         {10, 5, 100},
         {{13, 5, 106}, {12, 5, 103}, {20, 5, 101}, {11, 5, 104}, {10, 5, 100}},
         "11,5@104 13,5@106 "},
        {"the last taken out of the history's reach: all of it counts",
         {10, 5, 100},
         {{13, 5, 106}, {12, 5, 104}, {11, 5, 102}},
         "11,5@102 12,5@104 13,5@106 "},
        {"the ms clock wraps within the history",
         {10, 5, kWrap - 8},
         {{13, 5, 6}, {12, 5, 2}, {11, 5, 0xFFFFFFFC}, {10, 5, 0xFFFFFFF8}},
         "11,5@4294967292 12,5@4294967298 13,5@4294967302 "},
        {"the clock carried past an earlier wrap",
         {10, 5, kWrap + 100},
         {{12, 5, 104}, {11, 5, 102}, {10, 5, 100}},
         "11,5@4294967398 12,5@4294967400 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text(MovesSince(c.last, c.history.data(), static_cast<int>(c.history.size()))),
                  c.want);
    }
}

TEST(MouseHistoryTest, AMessageWithoutHistoryKeepsTheClockInOrder) {
    const struct {
        MouseSample last;
        MouseMove now;
        std::int64_t wantMs;
    } cases[] = {
        {{0, 0, 100}, {1, 1, 140}, 140},
        {{0, 0, 4294967290}, {1, 1, 4}, 4294967300},
        // A press late in the clock's first half, then a move past its half.
        {{0, 0, 2147483000}, {1, 1, 2147484000}, 2147484000},
        // A message stamped before the reading taken last: not earlier than it.
        {{0, 0, 100}, {1, 1, 90}, 100},
    };
    for (const auto& c : cases) {
        const std::vector<MouseSample> got = MovesSince(c.last, &c.now, 1);
        ASSERT_EQ(got.size(), 1u) << c.now.timeMs;
        EXPECT_EQ(got[0].timeMs, c.wantMs) << c.now.timeMs;
    }
}
