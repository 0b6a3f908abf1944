// The on-screen pad's input step below the toolkit: events with the readings a toolkit merged
// into them, as GTK's backlog and history and Windows' pointer history deliver them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pad_ink.h"
#include "signing.h"

using namespace companion;

namespace {

constexpr std::uint32_t kPenChannels =
    PEN_PRESSURE | PEN_TILT_X | PEN_TILT_Y | PEN_ROTATION | PEN_CONTACT | PEN_DEVICE_TIME;

// Reading i of a pen drawing a wave at 240 Hz; every channel moves, so that a reading put in
// another's place shows.
PadPoint PenReading(int i) {
    PadPoint p;
    p.x = 10 + 0.25 * (i % 1000);
    p.y = 100 + (i % 40) - 20;
    p.pressure = (i % 1001) / 1000.0;
    p.tiltX = -60 + (i % 121);
    p.tiltY = 45 - (i % 91);
    p.rotation = (i * 7) % 360;
    p.down = true;
    p.deviceTimeUs = 5000000 + static_cast<std::int64_t>(i) * 1000000 / 240;
    p.has = kPenChannels;
    return p;
}

PadInk OpenInk(int width = 400, int height = 200) {
    PadInk ink;
    InkStart(&ink, LayoutFor(width, height), width, height, 3);
    return ink;
}

TEST(PenCaptureTest, ACoalescedBurstArrivesWholeInOrderWithItsChannels) {
    constexpr int kReadings = 1000;
    PadInk ink = OpenInk();
    PadInput input;
    input.tool = TOOL_PEN;
    input.serial = 0x8A0D2F31ull;
    // Events of 1 to 7 readings: what the toolkit merged, then the event's own.
    int next = 0;
    for (int event = 0; next < kReadings; ++event) {
        input.kind = event == 0 ? PAD_INPUT_DOWN : PAD_INPUT_MOVE;
        input.points.clear();
        for (int n = 1 + event % 7; n > 0 && next < kReadings; --n)
            input.points.push_back(PenReading(next++));
        InkInput(&ink, input);
    }
    input.kind = PAD_INPUT_UP;
    input.points.clear();
    InkInput(&ink, input);
    EXPECT_FALSE(ink.inStroke);

    ASSERT_EQ(ink.strokes.size(), 1u);
    ASSERT_EQ(ink.info.size(), 1u);
    EXPECT_EQ(ink.info[0].tool, TOOL_PEN);
    EXPECT_EQ(ink.info[0].serial, 0x8A0D2F31ull);
    EXPECT_EQ(ink.info[0].measured, kPenChannels);
    const Stroke& stroke = ink.strokes[0];
    ASSERT_EQ(stroke.size(), static_cast<std::size_t>(kReadings));
    for (int i = 0; i < kReadings; ++i) {
        SCOPED_TRACE("reading " + std::to_string(i));
        const PadPoint want = PenReading(i);
        const PenSample& got = stroke[static_cast<std::size_t>(i)];
        ASSERT_DOUBLE_EQ(got.x, want.x);
        ASSERT_DOUBLE_EQ(got.y, want.y);
        ASSERT_DOUBLE_EQ(got.pressure, want.pressure);
        ASSERT_DOUBLE_EQ(got.tiltX, want.tiltX);
        ASSERT_DOUBLE_EQ(got.tiltY, want.tiltY);
        ASSERT_DOUBLE_EQ(got.rotation, want.rotation);
        ASSERT_TRUE(got.down);
        ASSERT_EQ(got.deviceTimeUs, want.deviceTimeUs);
        // The device's clock, not the moment the burst arrived.
        ASSERT_EQ(got.timeMs - stroke[0].timeMs, (want.deviceTimeUs - 5000000) / 1000);
    }
}

TEST(PenCaptureTest, AMouseStrokeSaysItsPressureIsNotMeasured) {
    PadInk ink = OpenInk();
    PadInput input{PAD_INPUT_DOWN, TOOL_MOUSE, 0, {}};
    for (int i = 0; i < 3; ++i) {
        PadPoint p;
        p.x = 20 + 10 * i;
        p.y = 30;
        p.deviceTimeUs = 1000 * (i + 1);
        p.has = PEN_DEVICE_TIME;
        input.points = {p};
        InkInput(&ink, input);
        input.kind = i == 1 ? PAD_INPUT_UP : PAD_INPUT_MOVE;
    }
    // A pen stroke with one reading that lost its pressure: not measured for that stroke.
    input = PadInput{PAD_INPUT_DOWN, TOOL_PEN, 0, {PenReading(0), PenReading(1)}};
    input.points[1].has &= ~PEN_PRESSURE;
    InkInput(&ink, input);
    InkInput(&ink, PadInput{PAD_INPUT_UP, TOOL_PEN, 0, {}});

    ASSERT_EQ(ink.strokes.size(), 2u);
    EXPECT_EQ(ink.info[0].tool, TOOL_MOUSE);
    EXPECT_EQ(ink.info[0].measured, static_cast<std::uint32_t>(PEN_DEVICE_TIME));
    EXPECT_EQ(ink.info[1].measured, kPenChannels & ~PEN_PRESSURE);
    // The drawing's width for what the device did not say; the stroke's flags tell it apart.
    for (const PenSample& s : ink.strokes[0]) EXPECT_DOUBLE_EQ(s.pressure, 1.0);
    EXPECT_DOUBLE_EQ(ink.strokes[1][1].pressure, 1.0);

    std::vector<Stroke> strokes;
    std::vector<StrokeInfo> info;
    ASSERT_TRUE(ParsePenChannels(FormatPenChannels(ink.strokes, ink.info), &strokes, &info));
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].tool, TOOL_MOUSE);
    EXPECT_EQ(info[0].measured & PEN_PRESSURE, 0u);
}

// A reading in a table row: its x tells it apart, t is its device time in ms (-1: none).
struct Reading {
    double x;
    std::int64_t t;
};
struct Event {
    PadInputKind kind;
    std::vector<Reading> readings;
};

PadInput InputOf(const Event& event) {
    PadInput input;
    input.kind = event.kind;
    input.tool = TOOL_PEN;
    for (const Reading& r : event.readings) {
        PadPoint p;
        p.x = r.x;
        p.y = 50;
        p.pressure = 0.5;
        p.has = PEN_PRESSURE | PEN_CONTACT;
        if (r.t >= 0) {
            p.deviceTimeUs = r.t * 1000;
            p.has |= PEN_DEVICE_TIME;
        }
        input.points.push_back(p);
    }
    return input;
}

TEST(PenCaptureTest, EveryReadingArrivesOnceInTheOrderOfArrival) {
    const PadInputKind D = PAD_INPUT_DOWN, M = PAD_INPUT_MOVE, U = PAD_INPUT_UP,
                       L = PAD_INPUT_LEAVE;
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::vector<Reading>> strokes;
    };
    const Case cases[] = {
        {"the event's own reading repeats its history's last",
         {{D, {{1, 10}}}, {M, {{2, 14}, {3, 18}, {3, 18}}}, {U, {}}},
         {{{1, 10}, {2, 14}, {3, 18}}}},
        {"a history that repeats what the previous event delivered",
         {{D, {{1, 10}}},
          {M, {{2, 14}, {3, 18}}},
          {M, {{2, 14}, {3, 18}, {4, 22}, {5, 26}}},
          {U, {{5, 26}}}},
         {{{1, 10}, {2, 14}, {3, 18}, {4, 22}, {5, 26}}}},
        {"readings with the same time at other places are all kept",
         {{D, {{1, 10}}}, {M, {{2, 10}, {3, 10}}}, {U, {}}},
         {{{1, 10}, {2, 10}, {3, 10}}}},
        {"a new reading with an earlier time stays where it arrived",
         {{D, {{1, 10}}}, {M, {{3, 18}, {2, 14}}}, {U, {}}},
         {{{1, 10}, {3, 18}, {2, 14}}}},
        {"a late copy of a reading already held is dropped",
         {{D, {{1, 10}}}, {M, {{2, 14}, {3, 18}}}, {M, {{2, 14}}}, {U, {}}},
         {{{1, 10}, {2, 14}, {3, 18}}}},
        {"without a device time equal readings are not taken for copies",
         {{D, {{1, -1}}}, {M, {{1, -1}, {2, -1}}}, {U, {}}},
         {{{1, -1}, {1, -1}, {2, -1}}}},
        {"hover before the first touch is not a stroke",
         {{M, {{1, 10}}}, {D, {{2, 14}}}, {U, {}}},
         {{{2, 14}}}},
        {"outside the area while touching: kept where the pen was",
         {{D, {{390, 10}}}, {M, {{410, 14}, {-15, 18}}}, {U, {{-30, 22}}}},
         {{{390, 10}, {410, 14}, {-15, 18}, {-30, 22}}}},
        {"leaving ends the stroke; motion after it waits for the next touch",
         {{D, {{1, 10}}}, {M, {{2, 14}}}, {L, {}}, {M, {{3, 18}}}, {D, {{4, 22}}}, {U, {}}},
         {{{1, 10}, {2, 14}}, {{4, 22}}}},
        {"a touch without the previous lift begins a new stroke",
         {{D, {{1, 10}}}, {D, {{2, 14}}}, {U, {}}},
         {{{1, 10}}, {{2, 14}}}},
        {"the same reading in a new stroke is new",
         {{D, {{1, 10}}}, {U, {}}, {D, {{1, 10}}}, {U, {}}},
         {{{1, 10}}, {{1, 10}}}},
        {"a touch without readings and its lift leave no stroke", {{D, {}}, {U, {}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PadInk ink = OpenInk();
        for (const Event& e : c.events) InkInput(&ink, InputOf(e));
        EXPECT_EQ(ink.strokes.size(), ink.info.size());
        ASSERT_EQ(ink.strokes.size(), c.strokes.size());
        for (std::size_t s = 0; s < c.strokes.size(); ++s) {
            ASSERT_EQ(ink.strokes[s].size(), c.strokes[s].size()) << "stroke " << s;
            for (std::size_t i = 0; i < c.strokes[s].size(); ++i) {
                const PenSample& got = ink.strokes[s][i];
                const Reading& want = c.strokes[s][i];
                EXPECT_DOUBLE_EQ(got.x, want.x) << "stroke " << s << " reading " << i;
                EXPECT_EQ(got.deviceTimeUs, want.t < 0 ? -1 : want.t * 1000)
                    << "stroke " << s << " reading " << i;
            }
        }
    }
}

TEST(PenCaptureTest, TimesFollowTheDeviceClockAndNeverGoBackBetweenStrokes) {
    PadInk ink = OpenInk();
    // Two seconds of device time delivered at once: the first stroke runs ahead of the clock
    // of the window, and the second must still begin after it.
    InkInput(&ink, InputOf({PAD_INPUT_DOWN, {{1, 0}, {2, 1000}, {3, 2000}}}));
    InkInput(&ink, InputOf({PAD_INPUT_UP, {}}));
    InkInput(&ink, InputOf({PAD_INPUT_DOWN, {{4, 50}, {5, 40}, {6, 60}}}));
    InkInput(&ink, InputOf({PAD_INPUT_UP, {}}));
    ASSERT_EQ(ink.strokes.size(), 2u);
    const Stroke& a = ink.strokes[0];
    const Stroke& b = ink.strokes[1];
    EXPECT_EQ(a[1].timeMs - a[0].timeMs, 1000);
    EXPECT_EQ(a[2].timeMs - a[0].timeMs, 2000);
    EXPECT_GE(b[0].timeMs, a[2].timeMs);
    // A reading older than its stroke's first lands before it; then the clock goes on.
    EXPECT_EQ(b[0].timeMs - b[1].timeMs, 10);
    EXPECT_EQ(b[2].timeMs - b[0].timeMs, 10);
}

TEST(PenCaptureTest, HoveringReadingsInsideAStrokeLeaveNoInk) {
    PadInk ink = OpenInk();
    PadInput input = InputOf({PAD_INPUT_DOWN, {{10, 10}, {50, 14}, {90, 18}}});
    input.points[1].down = false;  // lifted for one frame inside the burst
    InkInput(&ink, input);
    InkInput(&ink, InputOf({PAD_INPUT_UP, {}}));
    ASSERT_EQ(ink.strokes.size(), 1u);
    ASSERT_EQ(ink.strokes[0].size(), 3u);
    EXPECT_FALSE(ink.strokes[0][1].down);

    // Both touches are dots, in the window and in the image; nothing joins them.
    const std::vector<DrawSegment> segments = InkSegments(ink);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_TRUE(segments[0].x0 == 10 && segments[0].x1 == 10);
    EXPECT_TRUE(segments[1].x0 == 90 && segments[1].x1 == 90);
    const std::vector<unsigned char> rgba = RenderInk(ink.strokes, 400, 200, 0xFF000000u, 3);
    auto alpha = [&](int x) { return rgba[(50 * 400 + x) * 4 + 3]; };
    EXPECT_GT(alpha(10), 0);
    EXPECT_GT(alpha(90), 0);
    for (int x : {30, 50, 70}) EXPECT_EQ(alpha(x), 0) << "ink at " << x;
}

}  // namespace
