// The companion's core on its own: encodings, pen data, ink, the pad's model and a signing's
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pad_ink.h"
#include "pen/pen_record.h"
#include "pen_iso.h"
#include "sampling.h"
#include "signing.h"
#include "support/e2e_support.h"
#include "support/files.h"
#include "support/png_image.h"
#include "support/process.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace companion;

// The independent readers the build found; empty where it has none (Windows).
#ifndef VLQX_RSVG_CONVERT
#define VLQX_RSVG_CONVERT ""
#endif
#ifndef VLQX_IDENTIFY
#define VLQX_IDENTIFY ""
#endif

namespace {

TEST(Base64Test, EncodesTheRfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // Bytes above 0x7F must not sign-extend into the neighbouring digits.
        {"\xFF\xFE\xFD", "//79"},
        {std::string("\x00\x10\x83", 3), "ABCD"},
        {std::string("\x00\x80\x00", 3), "AIAA"},
        {std::string("\x00\x00\x80", 3), "AACA"},
    };
    for (const auto& [bytes, text] : vectors) EXPECT_EQ(Base64(bytes), text) << text;
}

using support::DecodePng;
using support::Image;

// A result over the limit leaves out its largest data entries first, keeps its files and its
// code, and is an output failure only when even that does not fit.
TEST(ResultSizeTest, LargestDataEntriesGoFirstUntilTheResultFits) {
    const std::string guid = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
    SignOutcome outcome;
    outcome.imageFile = {"a.png", "a.pen.txt"};
    outcome.imageData = {"png:" + std::string(300, 'p'), "pen:" + std::string(900, 'q'),
                         "x:" + std::string(500, 'r')};
    const auto fitted = [&](std::size_t limit) {
        return nlohmann::json::parse(FittedResultJson(guid, outcome, limit));
    };
    const std::size_t whole = 2 * (ResultJson(guid, outcome).size() + 1);
    EXPECT_EQ(fitted(whole), nlohmann::json::parse(ResultJson(guid, outcome))) << "fits as it is";
    const nlohmann::json one = fitted(whole - 2);
    EXPECT_EQ(one["ErrorCode"], 0);
    EXPECT_EQ(one["ImageFile"], nlohmann::json(outcome.imageFile));
    EXPECT_EQ(one["ImageData"], nlohmann::json({outcome.imageData[0], outcome.imageData[2]}));
    EXPECT_EQ(fitted(whole - 2 * 1000)["ImageData"], nlohmann::json({outcome.imageData[0]}));
    const nlohmann::json none = fitted(300);
    EXPECT_EQ(none["ImageData"], nlohmann::json::array());
    EXPECT_EQ(none["ImageFile"], nlohmann::json(outcome.imageFile));
    EXPECT_EQ(fitted(40)["ErrorCode"], SIGN_OUTPUT_FAILURE);
    // Characters beyond one UTF-16 unit count twice.
    outcome.imageData = {"t:" + std::string(100, 'a'), "u:\xF0\x9F\x96\x8A\xF0\x9F\x96\x8A"};
    const std::size_t ascii = 2 * (ResultJson(guid, outcome).size() + 1);
    EXPECT_EQ(fitted(ascii - 4)["ImageData"].size(), 2u) << "two 4-byte characters: 4 units";
}

TEST(PngTest, KeepsEveryPixelAndItsAlpha) {
    const int w = 7, h = 3;
    std::vector<unsigned char> rgba(w * h * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 37);
    const std::string png = EncodePng(rgba, w, h);
    ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
    const Image back = DecodePng(png);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.rgba, rgba);
}

TEST(PenSamplesTest, ReadBackWhatIsWrittenStrokeByStroke) {
    const std::vector<Stroke> strokes = {
        {{1.5, 2.25, 0.5, 0}, {10, 20, 1, 8}},
        {{30.75, 40, 0.125, 200}},
    };
    std::vector<Stroke> back;
    ASSERT_TRUE(ParsePenSamples(FormatPenSamples(strokes), &back));
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[0].size(), 2u);
    ASSERT_EQ(back[1].size(), 1u);
    EXPECT_DOUBLE_EQ(back[0][0].y, 2.25);
    EXPECT_DOUBLE_EQ(back[0][1].pressure, 1);
    EXPECT_EQ(back[1][0].timeMs, 200);
    EXPECT_DOUBLE_EQ(back[1][0].pressure, 0.125);
    // Exact halves round to even, as the C library's printf has always written them.
    EXPECT_EQ(FormatPenSamples({{{0.125, 2.675, 0.0625, 7}, {-0.005, 1e6, 1, 8}}}),
              "0.12 2.67 0.062 7\n-0.01 1000000.00 1.000 8\n");
}

TEST(PenSamplesTest, BlankLinesSeparateStrokesAndCrLfEndsALine) {
    std::vector<Stroke> strokes;
    ASSERT_TRUE(ParsePenSamples("\n1 2 0.5 0\r\n3 4 1 5\r\n \t\n\n5 6 0 9\n\n", &strokes));
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].size(), 2u);
    EXPECT_EQ(strokes[1].size(), 1u);
    EXPECT_EQ(strokes[1][0].timeMs, 9);
}

TEST(PenSamplesTest, RejectsMalformedLines) {
    const char* const bad[] = {
        "1 2 0.5\n",       // three fields
        "1 2 0.5 0 7\n",   // five
        "1 2 1.5 0\n",     // pressure above 1
        "1 2 -0.1 0\n",    // below 0
        "1 2 nan 0\n",     // not a number
        "inf 2 0.5 0\n",   // not finite
        "1 2 0.5 -1\n",    // time before the start
        "1 2 0.5 zero\n",  // not a number
        "1,5 2 0.5 0\n",   // a decimal comma
    };
    for (const char* text : bad) {
        std::vector<Stroke> strokes;
        EXPECT_FALSE(ParsePenSamples(text, &strokes)) << text;
    }
}

int Alpha(const std::vector<unsigned char>& rgba, int width, int x, int y) {
    return rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3];
}

// Inked pixels of column x.
int ColumnInk(const std::vector<unsigned char>& rgba, int width, int height, int x) {
    int n = 0;
    for (int y = 0; y < height; ++y) n += Alpha(rgba, width, x, y) > 0;
    return n;
}

TEST(InkTest, WidthFollowsPressureAndInkWidth) {
    EXPECT_DOUBLE_EQ(InkWidthAt(10, 1.0), 10);
    EXPECT_DOUBLE_EQ(InkWidthAt(10, 0.0), 3);
    EXPECT_DOUBLE_EQ(InkWidthAt(10, 0.5), 6.5);

    // A level line whose pressure falls from 1 to 0.2: its ink narrows from ~10 to ~4.4 pixels.
    const int w = 100, h = 40;
    const std::vector<Stroke> line = {{{10, 20, 1.0, 0}, {90, 20, 0.2, 10}}};
    bool inked = false;
    const std::vector<unsigned char> rgba = RenderInk(line, w, h, 0xFF102030u, 10, &inked);
    EXPECT_TRUE(inked);
    EXPECT_NEAR(ColumnInk(rgba, w, h, 12), 10, 2);
    EXPECT_NEAR(ColumnInk(rgba, w, h, 88), 5, 2);
    const unsigned char* p = &rgba[(20 * w + 50) * 4];
    EXPECT_EQ(p[0], 0x10);
    EXPECT_EQ(p[1], 0x20);
    EXPECT_EQ(p[2], 0x30);
    EXPECT_EQ(p[3], 0xFF);
}

TEST(InkTest, OnlyTouchesWithPressureLeaveInk) {
    const int w = 40, h = 40;
    struct Case {
        const char* name;
        std::vector<Stroke> strokes;
        bool inked;
    };
    const Case cases[] = {
        {"no stroke", {}, false},
        {"no pressure at both ends", {{{5, 5, 0, 0}, {30, 30, 0, 5}}}, false},
        {"pressure at one end", {{{5, 5, 0, 0}, {30, 30, 0.5, 5}}}, true},
        {"a dot", {{{20, 20, 1, 0}}}, true},
        {"outside the image", {{{-50, -50, 1, 0}, {-40, -60, 1, 5}}}, false},
    };
    for (const Case& c : cases) {
        bool inked = !c.inked;
        RenderInk(c.strokes, w, h, 0xFF000000u, 4, &inked);
        EXPECT_EQ(inked, c.inked) << c.name;
    }
    // A colour without alpha leaves transparent pixels, yet the pen has inked.
    bool inked = false;
    const auto rgba = RenderInk({{{20, 20, 1, 0}}}, w, h, 0x00FF0000u, 4, &inked);
    EXPECT_TRUE(inked);
    EXPECT_EQ(Alpha(rgba, w, 20, 20), 0);
}

TEST(PadLayoutTest, FitsTheImageIntoTheLargestArea) {
    struct Case {
        int width, height, areaWidth, areaHeight;
    };
    const Case cases[] = {
        {400, 200, 400, 200}, {800, 400, 800, 400}, {1600, 400, 800, 200}, {400, 800, 200, 400},
        {4096, 1, 800, 1},    {1, 1, 1, 1},         {100, 4000, 10, 400},  {3000, 1001, 800, 267},
    };
    for (const Case& c : cases) {
        const PadLayout layout = LayoutFor(c.width, c.height);
        EXPECT_EQ(layout.areaWidth, c.areaWidth) << c.width << "x" << c.height;
        EXPECT_EQ(layout.areaHeight, c.areaHeight) << c.width << "x" << c.height;
    }
}

struct Box {
    std::string name;
    int x, y, w, h;
};

std::vector<Box> ParseLayout(const std::string& text) {
    std::vector<Box> boxes;
    std::istringstream lines(text);
    Box b;
    while (lines >> b.name >> b.x >> b.y >> b.w >> b.h) boxes.push_back(b);
    return boxes;
}

// A prompt wrapped to many lines (127 units in a narrow window) and a shown document push the
// area and the buttons down, never over each other.
TEST(PadLayoutTest, TextNamesEveryPartInsideTheWindowWithoutOverlaps) {
    for (const auto& [w, h] : {std::pair<int, int>{400, 200}, {1, 1}, {4096, 4096}}) {
        for (int promptHeight : {0, PadLayout::kLogoHeight, 400}) {
            for (bool document : {false, true}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " prompt " +
                             std::to_string(promptHeight) + (document ? " with document" : ""));
                PadLayout layout = LayoutFor(w, h);
                layout.promptHeight = promptHeight;
                layout.withDocument = document;
                const std::vector<Box> boxes = ParseLayout(LayoutText(layout));
                std::vector<std::string> names = {"client", "logo",  "prompt", "area",  "ok",
                                                  "undo",   "clear", "cancel", "status"};
                if (document) names.insert(names.begin() + 3, "document");
                ASSERT_EQ(boxes.size(), names.size());
                for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].name, names[i]);
                const Box& client = boxes[0];
                EXPECT_EQ(client.w, layout.ClientWidth());
                EXPECT_EQ(client.h, layout.ClientHeight());
                const Box& area = boxes[document ? 4 : 3];
                EXPECT_EQ(area.w, layout.areaWidth);
                EXPECT_EQ(area.h, layout.areaHeight);
                EXPECT_EQ(area.y, layout.AreaTop());
                EXPECT_GE(boxes[2].h, promptHeight) << "the prompt's box holds its lines";
                for (std::size_t i = 1; i < boxes.size(); ++i) {
                    const Box& a = boxes[i];
                    EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.w > 0 && a.h > 0 &&
                                a.x + a.w <= client.w && a.y + a.h <= client.h)
                        << a.name;
                    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                        const Box& b = boxes[j];
                        EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h &&
                                     b.y < a.y + a.h)
                            << a.name << " overlaps " << b.name;
                    }
                }
            }
        }
    }
}

// The ink of an open window, laid out for the image size each test names.
class PadInkTest : public ::testing::Test {
  protected:
    void Open(int width, int height, int inkWidth) {
        InkStart(&ink_, LayoutFor(width, height), width, height, inkWidth);
    }
    // One reading with its pressure, as a pen's event brings it.
    void Event(PadInputKind kind, double x, double y, double pressure) {
        PadInput input;
        input.kind = kind;
        PadPoint p;
        p.x = x;
        p.y = y;
        p.pressure = pressure;
        p.has = PEN_PRESSURE;
        input.points.push_back(p);
        InkInput(&ink_, input);
    }
    void Down(double x, double y, double pressure) { Event(PAD_INPUT_DOWN, x, y, pressure); }
    void Move(double x, double y, double pressure) { Event(PAD_INPUT_MOVE, x, y, pressure); }
    void Up() { InkInput(&ink_, PadInput{PAD_INPUT_UP, TOOL_UNKNOWN, 0, {}}); }
    PadInk ink_;
};

TEST_F(PadInkTest, KeepsStrokesInImagePixels) {
    Open(1600, 800, 4);  // shown at half size
    Down(10, 20, 0.5);
    Move(30, 40, 2.0);
    Up();
    Move(99, 99, 1);  // no stroke under way
    ASSERT_EQ(ink_.strokes.size(), 1u);
    ASSERT_EQ(ink_.strokes[0].size(), 2u);
    EXPECT_DOUBLE_EQ(ink_.strokes[0][0].x, 20);
    EXPECT_DOUBLE_EQ(ink_.strokes[0][0].y, 40);
    EXPECT_DOUBLE_EQ(ink_.strokes[0][1].x, 60);
    EXPECT_DOUBLE_EQ(ink_.strokes[0][1].pressure, 1.0) << "clamped";
    EXPECT_LE(ink_.strokes[0][0].timeMs, ink_.strokes[0][1].timeMs);
}

TEST_F(PadInkTest, SegmentsAreInAreaPixelsWithTheInkWidthScaled) {
    Open(1600, 800, 10);  // half size: 10 image pixels at full pressure are 5 on screen
    Down(10, 20, 1.0);
    Move(30, 20, 1.0);
    Move(50, 20, 0.0);
    Move(60, 20, 0.0);  // no pressure at either end: not drawn
    Up();
    Down(100, 100, 0.0);  // a lone touch without pressure
    Up();
    Down(5, 5, 0.1);
    Up();

    // On the smoothed stroke: the first stroke's dot, then pieces that chain from 10 to 50 (the
    // last sample with pressure at either end), then the light dot; the lone touch without
    // pressure leaves nothing.
    const std::vector<DrawSegment> segments = InkSegments(ink_);
    ASSERT_GE(segments.size(), 4u);
    EXPECT_DOUBLE_EQ(segments[0].x0, 10);
    EXPECT_DOUBLE_EQ(segments[0].x1, 10);
    EXPECT_DOUBLE_EQ(segments[0].width, 5);
    std::size_t last = 1;
    bool through30 = false;
    while (last + 1 < segments.size() && segments[last + 1].x0 == segments[last].x1) ++last;
    EXPECT_DOUBLE_EQ(segments[1].x0, 10);
    for (std::size_t i = 1; i <= last; ++i) {
        EXPECT_DOUBLE_EQ(segments[i].y0, 20);
        EXPECT_DOUBLE_EQ(segments[i].y1, 20);
        EXPECT_LT(segments[i].x0, segments[i].x1);
        through30 = through30 || segments[i].x1 == 30;
    }
    EXPECT_TRUE(through30) << "every sample stays on the drawn line";
    EXPECT_DOUBLE_EQ(segments[last].x1, 50);
    EXPECT_DOUBLE_EQ(segments[1].width, 5);
    EXPECT_EQ(last + 2, segments.size());
    EXPECT_DOUBLE_EQ(segments.back().x0, 5);
    EXPECT_DOUBLE_EQ(segments.back().width, InkWidthAt(10, 0.1) / 2);

    // A thin pen shown scaled down stays visible.
    Open(1600, 800, 1);
    Down(5, 5, 0.1);
    EXPECT_DOUBLE_EQ(InkSegments(ink_).at(0).width, 1.0);
}

TEST_F(PadInkTest, ButtonsEndTheSigningWithTheirCode) {
    struct Case {
        const char* name;
        bool ink;
        std::vector<PadButton> presses;
        std::int32_t code;
        std::size_t strokes;
    };
    const Case cases[] = {
        {"OK with ink", true, {PAD_OK}, SIGN_OK, 1},
        {"OK without ink", false, {PAD_OK}, SIGN_NOTHING, 0},
        {"Clear, then OK", true, {PAD_CLEAR, PAD_OK}, SIGN_NOTHING, 0},
        {"Cancel", true, {PAD_CANCEL}, SIGN_CANCELLED, 0},
        {"the window's close button", true, {PAD_CLOSE}, SIGN_CANCELLED, 0},
        {"a press after the end changes nothing", true, {PAD_CANCEL, PAD_OK}, SIGN_CANCELLED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(400, 200, 3);
        if (c.ink) {
            Down(10, 10, 1);
            Move(20, 20, 1);
            Up();
        }
        bool ended = false;
        for (PadButton b : c.presses) {
            const bool endedNow = InkPress(&ink_, b);
            EXPECT_FALSE(ended && endedNow) << "ended twice";
            ended = ended || endedNow;
        }
        EXPECT_TRUE(ended);
        PadOutcome outcome;
        ASSERT_TRUE(InkTakeOutcome(&ink_, &outcome));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.strokes.size(), c.strokes);
        EXPECT_FALSE(InkTakeOutcome(&ink_, &outcome)) << "one outcome per signing";
    }
}

TEST_F(PadInkTest, ClearKeepsTheSigningOpenAndAnAbortEndsIt) {
    Open(400, 200, 3);
    Down(10, 10, 1);
    EXPECT_FALSE(InkPress(&ink_, PAD_CLEAR));
    EXPECT_TRUE(ink_.strokes.empty());
    Move(20, 20, 1);  // the cleared stroke takes no more points
    EXPECT_TRUE(ink_.strokes.empty());
    PadOutcome outcome;
    EXPECT_FALSE(InkTakeOutcome(&ink_, &outcome));
    InkFinish(&ink_, SIGN_ABORTED);
    InkFinish(&ink_, SIGN_OK);  // once ended, it stays as it ended
    ASSERT_TRUE(InkTakeOutcome(&ink_, &outcome));
    EXPECT_EQ(outcome.code, SIGN_ABORTED);
}

// A signing's files in a folder of its own.
class SignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::current_path() / ("companion-core-test-" + std::to_string(e2e::OwnPid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        block_ = SignBlock(folder_.u8string(), 120, 60, 0xFF336699u, 4);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::size_t FilesWritten() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    fs::path folder_;
    SignParamBlock block_{};
    const std::string guid_ = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";
    const std::vector<Stroke> strokes_ = {{{10, 30, 1, 0}, {110, 30, 1, 50}}};
};

TEST_F(SignTest, WritesThePngAndThePenSamplesItReports) {
    const SignOutcome outcome = SignWithStrokes(block_, guid_, strokes_);
    ASSERT_EQ(outcome.code, SIGN_OK);
    const fs::path png = folder_ / (guid_ + ".png");
    const fs::path pen = folder_ / (guid_ + ".pen.txt");
    EXPECT_EQ(outcome.imageFile, (std::vector<std::string>{png.u8string(), pen.u8string()}));
    EXPECT_EQ(FilesWritten(), 2u);

    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(outcome.imageData.size(), 2u);
    EXPECT_EQ(outcome.imageData[0], "png:" + Base64(bytes));
    EXPECT_EQ(outcome.imageData[1], "pen:" + FormatPenSamples(strokes_));
    const Image image = DecodePng(bytes);
    EXPECT_EQ(image.width, 120);
    EXPECT_EQ(image.height, 60);

    const nlohmann::json json = nlohmann::json::parse(ResultJson(guid_, outcome));
    EXPECT_EQ(json.at("ErrorCode"), 0);
    EXPECT_EQ(json.at("SessionId"), guid_);
    EXPECT_EQ(json.at("ImageFile"), outcome.imageFile);
    EXPECT_EQ(json.at("ImageData"), outcome.imageData);
}

// The record of a signing, read back: every sample in order, within the record's steps
// (0.025 mm, 1 ms, 1/65535 of full pressure), strokes told apart by the pen's lifts.
TEST(IsoRecordTest, StrokesComeBackFromTheirRecord) {
    const std::vector<Stroke> strokes = {
        {{10, 20, 0.25, 100, 12.5, -30, 90}, {11.5, 22, 0.75, 104, 13, -29, 91}},
        {{40, 41, 1.0, 180, 0, 0, 0}, {42, 45, 0.5, 180, 1, 2, 3}, {44, 49, 0.125, 190, 4, 5, 6}}};
    const std::uint32_t all = PEN_PRESSURE | PEN_TILT_X | PEN_TILT_Y | PEN_ROTATION;
    const std::vector<StrokeInfo> info = {{TOOL_PEN, 7, all}, {TOOL_PEN, 7, all}};
    const std::string record = IsoRecordOf(strokes, info, 0);
    ASSERT_FALSE(record.empty());
    std::vector<Stroke> back;
    std::vector<StrokeInfo> backInfo;
    std::string reason;
    ASSERT_TRUE(StrokesOfIsoRecord(record, 0, &back, &backInfo, &reason)) << reason;
    ASSERT_EQ(back.size(), strokes.size());
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        ASSERT_EQ(back[i].size(), strokes[i].size()) << i;
        EXPECT_EQ(backInfo[i].measured & all, all);
        for (std::size_t j = 0; j < strokes[i].size(); ++j) {
            const PenSample& a = strokes[i][j];
            const PenSample& b = back[i][j];
            EXPECT_NEAR(b.x, a.x, 0.1) << i << "," << j;
            EXPECT_NEAR(b.y, a.y, 0.1);
            EXPECT_NEAR(b.pressure, a.pressure, 1.0 / 65535);
            EXPECT_EQ(b.timeMs - back[0][0].timeMs, a.timeMs - strokes[0][0].timeMs);
            EXPECT_NEAR(b.tiltX, a.tiltX, 0.01);
            EXPECT_NEAR(b.tiltY, a.tiltY, 0.01);
            EXPECT_NEAR(b.rotation, a.rotation, 0.01);
        }
    }
}

// Only what every stroke measured goes into the record: a mouse stroke has no pressure, so the
// record has no pressure channel, and reads back at the drawing's default.
TEST(IsoRecordTest, AChannelNotMeasuredIsLeftOut) {
    const std::vector<Stroke> strokes = {{{10, 20, 0.5, 0}, {20, 20, 0.5, 5}},
                                         {{30, 20, 1, 9}, {40, 20, 1, 12}}};
    const std::vector<StrokeInfo> info = {{TOOL_PEN, 0, PEN_PRESSURE}, {TOOL_MOUSE, 0, 0}};
    std::vector<Stroke> back;
    std::vector<StrokeInfo> backInfo;
    ASSERT_TRUE(StrokesOfIsoRecord(IsoRecordOf(strokes, info, 0), 0, &back, &backInfo, nullptr));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(backInfo[0].measured & PEN_PRESSURE, 0u);
    EXPECT_EQ(back[0][0].pressure, 1.0);
}

// Records of other writers may have no tip switch: the pen is then down where it presses, and
// without pressure either the whole record is one stroke.
TEST(IsoRecordTest, WithoutTipSwitchStrokesFollowThePressure) {
    using pen::Channel;
    const pen::ChannelSet xy = pen::ChannelBit(Channel::X) | pen::ChannelBit(Channel::Y);
    struct Case {
        const char* name;
        pen::ChannelSet channels;
        std::vector<std::int32_t> pressure;  // per point, raw of 65535
        std::vector<std::size_t> strokeSizes;
    };
    const Case cases[] = {
        {"pressure: lifts where it is 0",
         xy | pen::ChannelBit(Channel::F),
         {0, 100, 200, 0, 0, 300, 65535},
         {2, 2}},
        {"pressure never 0: one stroke",
         xy | pen::ChannelBit(Channel::F),
         {1, 100, 200, 1, 1, 300, 65535},
         {7}},
        {"no pressure: one stroke", xy, {0, 0, 0, 0, 0, 0, 0}, {7}},
    };
    for (const Case& c : cases) {
        pen::PenRecord record;
        record.channels = c.channels;
        for (std::size_t n = 0; n < c.pressure.size(); ++n) {
            pen::RawPoint p{};
            p[static_cast<std::size_t>(Channel::X)] = static_cast<std::int32_t>(10 * n);
            p[static_cast<std::size_t>(Channel::F)] = c.pressure[n];
            record.points.push_back(p);
        }
        const std::vector<std::uint8_t> bytes = pen::WritePenRecord(record);
        std::vector<Stroke> back;
        std::vector<StrokeInfo> info;
        ASSERT_TRUE(StrokesOfIsoRecord(std::string(bytes.begin(), bytes.end()), 25.4, &back, &info,
                                       nullptr))
            << c.name;
        std::vector<std::size_t> sizes;
        for (const Stroke& s : back) sizes.push_back(s.size());
        EXPECT_EQ(sizes, c.strokeSizes) << c.name;
    }
}

// The bytes as the record module writes them from the raw values worked out by hand: 96 px at
// 96 dpi is 25.4 mm, 1016 steps of 0.025 mm; pressure 0.5 is 32768 of 65535; a lift closes the
// stroke at its last place.
TEST(IsoRecordTest, TheBytesAreTheModulesForTheValuesWorkedOutByHand) {
    const std::vector<Stroke> strokes = {{{0, 0, 1, 50}, {96, 48, 0.5, 60}}};
    const std::vector<StrokeInfo> info = {{TOOL_PEN, 0, PEN_PRESSURE}};
    pen::PenRecord want;
    want.channels = pen::ChannelBit(pen::Channel::X) | pen::ChannelBit(pen::Channel::Y) |
                    pen::ChannelBit(pen::Channel::T) | pen::ChannelBit(pen::Channel::F) |
                    pen::ChannelBit(pen::Channel::S);
    for (pen::Channel c :
         {pen::Channel::X, pen::Channel::Y, pen::Channel::T, pen::Channel::F, pen::Channel::S})
        want.descriptions[static_cast<std::size_t>(c)] = pen::DefaultDescription(c);
    const auto point = [](std::int32_t x, std::int32_t y, std::int32_t t, std::int32_t f,
                          std::int32_t s) {
        pen::RawPoint p{};
        p[static_cast<std::size_t>(pen::Channel::X)] = x;
        p[static_cast<std::size_t>(pen::Channel::Y)] = y;
        p[static_cast<std::size_t>(pen::Channel::T)] = t;
        p[static_cast<std::size_t>(pen::Channel::F)] = f;
        p[static_cast<std::size_t>(pen::Channel::S)] = s;
        return p;
    };
    want.points = {point(0, 0, 0, 65535, 1), point(1016, 508, 10, 32768, 1),
                   point(1016, 508, 10, 0, 0)};
    const std::vector<std::uint8_t> bytes = pen::WritePenRecord(want);
    EXPECT_EQ(IsoRecordOf(strokes, info, 96), std::string(bytes.begin(), bytes.end()));
}

// Asked for, the record is a file and an entry of its own beside the PNG and the pen text, and
// the simulated pad signs from it as from a pen text.
TEST_F(SignTest, TheRecordIsWrittenAndTheSimulatedPadSignsFromIt) {
    SignOptions options;
    options.isoRecord = true;
    const SignOutcome outcome = SignWithStrokes(block_, guid_, strokes_, {}, options);
    ASSERT_EQ(outcome.code, SIGN_OK);
    const fs::path iso = folder_ / (guid_ + ".iso19794-7");
    ASSERT_EQ(outcome.imageFile.size(), 3u);
    EXPECT_EQ(outcome.imageFile[2], iso.u8string());
    std::ifstream in(iso, std::ios::binary);
    const std::string record((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(outcome.imageData[2], "iso:" + Base64(record));
    EXPECT_EQ(outcome.imageData[1], "pen:" + FormatPenSamples(strokes_)) << "the pen text stays";

    const VlqxString path = U(iso.u8string());
    std::copy(path.begin(), path.end(), block_.penSamplesFile);
    const std::string replayGuid = "1a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";
    const SignOutcome replay = SignWithSimulatedPad(block_, replayGuid);
    ASSERT_EQ(replay.code, SIGN_OK);
    std::vector<Stroke> signedStrokes;
    ASSERT_TRUE(ParsePenSamples(replay.imageData[1].substr(4), &signedStrokes));
    ASSERT_EQ(signedStrokes.size(), 1u);
    ASSERT_EQ(signedStrokes[0].size(), 2u);
    EXPECT_NEAR(signedStrokes[0][1].x, 110, 0.1);
    EXPECT_EQ(signedStrokes[0][1].timeMs, 50);

    std::ofstream(iso, std::ios::binary) << std::string("SDI\0 10\0", 8);
    EXPECT_EQ(SignWithSimulatedPad(block_, replayGuid).code, SIGN_PAD_FAILURE) << "cut short";
}

TEST_F(SignTest, FailuresWriteNothing) {
    struct Case {
        const char* name;
        void (*change)(SignParamBlock*);
        std::vector<Stroke> strokes;
        std::int32_t code;
    };
    const std::vector<Stroke> line = strokes_;
    const Case cases[] = {
        {"zero width", [](SignParamBlock* b) { b->width = 0; }, line, SIGN_INVALID_PARAMS},
        {"too high", [](SignParamBlock* b) { b->height = kMaxImageSide + 1; }, line,
         SIGN_INVALID_PARAMS},
        {"ink too wide", [](SignParamBlock* b) { b->inkWidth = kMaxInkWidth + 1; }, line,
         SIGN_INVALID_PARAMS},
        {"no folder", [](SignParamBlock* b) { b->outputFolder[0] = 0; }, line, SIGN_OUTPUT_FAILURE},
        {"a folder that does not exist",
         [](SignParamBlock* b) {
             const VlqxString tail = U("/missing");
             std::copy(tail.begin(), tail.end(),
                       std::find(b->outputFolder, b->outputFolder + 200, VlqxChar(0)));
         },
         line, SIGN_OUTPUT_FAILURE},
        {"no ink", [](SignParamBlock*) {}, {}, SIGN_NOTHING},
    };
    for (const Case& c : cases) {
        SignParamBlock block = block_;
        c.change(&block);
        const SignOutcome outcome = SignWithStrokes(block, guid_, c.strokes);
        EXPECT_EQ(outcome.code, c.code) << c.name;
        EXPECT_TRUE(outcome.imageFile.empty() && outcome.imageData.empty()) << c.name;
        EXPECT_EQ(FilesWritten(), 0u) << c.name;
    }
}

TEST_F(SignTest, TheSimulatedPadSignsWithItsPenSamplesFile) {
    const fs::path file = folder_ / "samples.txt";
    std::ofstream(file, std::ios::binary) << "5 5 1 0\n50 5 1 10\n";
    const VlqxString path = U(file.u8string());
    std::copy(path.begin(), path.end(), block_.penSamplesFile);
    const SignOutcome outcome = SignWithSimulatedPad(block_, guid_);
    ASSERT_EQ(outcome.code, SIGN_OK);
    EXPECT_EQ(outcome.imageData[1], "pen:5.00 5.00 1.000 0\n50.00 5.00 1.000 10\n");

    fs::remove(folder_ / (guid_ + ".png"));
    fs::remove(folder_ / (guid_ + ".pen.txt"));
    std::ofstream(file, std::ios::binary) << "5 5 1\n";
    EXPECT_EQ(SignWithSimulatedPad(block_, guid_).code, SIGN_PAD_FAILURE);
    EXPECT_EQ(FilesWritten(), 1u) << "only the samples file";
}

using support::ReadAll;

TEST_F(SignTest, WhereTheHostAsksNothingTheFilesAreTheOnesItAlwaysGot) {
    // Written by the companion before the options and the pen's channels came in.
    block_.width = 400;
    block_.height = 200;
    block_.inkColor = 0xFF1A2B8Cu;
    block_.inkWidth = 3;
    const SignOutcome outcome = SignWithSimulatedPad(block_, guid_);
    ASSERT_EQ(outcome.code, SIGN_OK);
    ASSERT_EQ(FilesWritten(), 2u);
    const fs::path fixtures = VLQX_FIXTURES;
    EXPECT_TRUE(ReadAll(folder_ / (guid_ + ".png")) == ReadAll(fixtures / "builtin-400x200.png"));
    EXPECT_EQ(ReadAll(folder_ / (guid_ + ".pen.txt")),
              ReadAll(fixtures / "builtin-400x200.pen.txt"));
}

TEST_F(SignTest, WhatTheOptionsAskForComesAfterTodaysFiles) {
    const std::vector<StrokeInfo> info = {{TOOL_PEN, 77, PEN_PRESSURE | PEN_DEVICE_TIME}};
    SignOptions options;
    options.svg = true;
    options.penChannels = true;
    options.dotsPerInch = 300;
    const SignOutcome asked = SignWithStrokes(block_, guid_, strokes_, info, options);
    ASSERT_EQ(asked.code, SIGN_OK);
    const std::string stem = (folder_ / guid_).u8string();
    EXPECT_EQ(asked.imageFile, (std::vector<std::string>{stem + ".png", stem + ".pen.txt",
                                                         stem + ".svg", stem + ".pen2.txt"}));
    EXPECT_EQ(FilesWritten(), 4u);
    ASSERT_EQ(asked.imageData.size(), 4u);
    const std::string png = ReadAll(folder_ / (guid_ + ".png"));
    const std::string svg = ReadAll(folder_ / (guid_ + ".svg"));
    const std::string channels = ReadAll(folder_ / (guid_ + ".pen2.txt"));
    EXPECT_EQ(asked.imageData[0], "png:" + Base64(png));
    EXPECT_EQ(asked.imageData[1], "pen:" + FormatPenSamples(strokes_));
    EXPECT_EQ(asked.imageData[2], "svg:" + svg);
    EXPECT_EQ(asked.imageData[3], "pen2:" + channels);
    EXPECT_EQ(channels,
              WithSamplingLine(FormatPenChannels(strokes_, info), SamplingOf(strokes_, info, 300)));
    EXPECT_NE(svg.find("width=\"10.160mm\" height=\"5.080mm\" viewBox=\"0 0 120 60\""),
              std::string::npos)
        << svg;

    // The PNG is today's with the pHYs chunk and nothing else added.
    for (const std::string& name :
         {guid_ + ".png", guid_ + ".pen.txt", guid_ + ".svg", guid_ + ".pen2.txt"})
        fs::remove(folder_ / name);
    const SignOutcome plain = SignWithStrokes(block_, guid_, strokes_, info);
    ASSERT_EQ(plain.code, SIGN_OK);
    EXPECT_EQ(plain.imageFile.size(), 2u);
    const std::string plainPng = ReadAll(folder_ / (guid_ + ".png"));
    const std::size_t phys = png.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    EXPECT_EQ(png.substr(0, phys - 4) + png.substr(phys - 4 + 21), plainPng);
    EXPECT_LT(phys, png.find("IDAT")) << "pHYs must come before the image data";
    const Image image = DecodePng(png);
    EXPECT_EQ(image.rgba, DecodePng(plainPng).rgba);
}

TEST_F(SignTest, TheSimulatedPadReplaysThePenTextThatNamesItsChannels) {
    const std::vector<Stroke> strokes = {
        {{5, 5, 0.5, 0, 10, -20, 30, true, 1000}, {50, 5, 0.75, 10, 11, -21, 31, true, 11000}}};
    const fs::path file = folder_ / "samples.pen2.txt";
    const std::vector<StrokeInfo> info = {{TOOL_PEN, 9, kPenAllChannels}};
    std::ofstream(file, std::ios::binary)
        << WithSamplingLine(FormatPenChannels(strokes, info), SamplingOf(strokes, info, 0));
    const VlqxString path = U(file.u8string());
    std::copy(path.begin(), path.end(), block_.penSamplesFile);
    SignOptions options;
    options.penChannels = true;
    const SignOutcome outcome = SignWithSimulatedPad(block_, guid_, options);
    ASSERT_EQ(outcome.code, SIGN_OK);
    EXPECT_EQ(outcome.imageData[1], "pen:5.00 5.00 0.500 0\n50.00 5.00 0.750 10\n");
    EXPECT_EQ(outcome.imageData[2], "pen2:" + ReadAll(file)) << "what was read is what is sent";
}

TEST(PenChannelsTest, ReadBackWhatIsWrittenForEveryToolAndChannelSet) {
    const std::vector<Stroke> strokes = {
        {{1.5, 2.25, 0.5, 0, -45.5, 30.25, 359.75, true, 123456789},
         {10, 20, 1, 8, 0, 0, 0, false, 123460000}},
        {{30.75, 40, 1, 200}},
        {{-3, 4000.5, 0, 300, 90, -90, 0, true, 0}},
        {{7, 8, 0.125, 400, 1, 2, 3, true, 5}},
        {{9, 9, 0.25, 500}},
    };
    const std::vector<StrokeInfo> info = {
        {TOOL_PEN, 0xFFFFFFFFFFFFFFFFull, kPenAllChannels},
        {TOOL_MOUSE, 0, PEN_DEVICE_TIME},
        {TOOL_ERASER, 12345, PEN_PRESSURE | PEN_TILT_X | PEN_TILT_Y},
        {TOOL_TOUCH, 1, PEN_CONTACT | PEN_ROTATION},
        {TOOL_UNKNOWN, 0, 0},
    };
    std::vector<Stroke> back;
    std::vector<StrokeInfo> backInfo;
    const std::string text = FormatPenChannels(strokes, info);
    ASSERT_TRUE(ParsePenChannels(text, &back, &backInfo)) << text;
    ASSERT_EQ(back.size(), strokes.size());
    ASSERT_EQ(backInfo.size(), info.size());
    for (std::size_t s = 0; s < strokes.size(); ++s) {
        EXPECT_EQ(backInfo[s].tool, info[s].tool) << s;
        EXPECT_EQ(backInfo[s].serial, info[s].serial) << s;
        EXPECT_EQ(backInfo[s].measured, info[s].measured) << s;
        ASSERT_EQ(back[s].size(), strokes[s].size()) << s;
        for (std::size_t i = 0; i < strokes[s].size(); ++i) {
            const PenSample &a = strokes[s][i], &b = back[s][i];
            EXPECT_TRUE(a.x == b.x && a.y == b.y && a.pressure == b.pressure &&
                        a.timeMs == b.timeMs && a.tiltX == b.tiltX && a.tiltY == b.tiltY &&
                        a.rotation == b.rotation && a.down == b.down &&
                        a.deviceTimeUs == b.deviceTimeUs)
                << "stroke " << s << " sample " << i;
        }
    }
    EXPECT_EQ(text.rfind("vlqx-pen 2\nchannels x y pressure timeMs tiltX tiltY rotation down "
                         "deviceTimeUs\nstroke tool=pen serial=18446744073709551615 "
                         "measured=x,y,timeMs,pressure,tiltX,tiltY,rotation,down,deviceTimeUs\n"
                         "1.50 2.25 0.500 0 -45.50 30.25 359.75 1 123456789\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\n\nstroke tool=mouse serial=0 measured=x,y,timeMs,deviceTimeUs\n"
                        "30.75 40.00 1.000 200 0.00 0.00 0.00 1 -1\n"),
              std::string::npos)
        << text;

    // Both forms through one reader: the plain one has no stroke info.
    EXPECT_TRUE(ParsePenText(text, &back, &backInfo));
    EXPECT_EQ(backInfo.size(), info.size());
    EXPECT_TRUE(ParsePenText("1 2 0.5 0\n", &back, &backInfo));
    EXPECT_TRUE(backInfo.empty());
    EXPECT_EQ(back.size(), 1u);
}

TEST(PenChannelsTest, RejectsWhatItDoesNotWrite) {
    const std::string head =
        "vlqx-pen 2\nchannels x y pressure timeMs tiltX tiltY rotation down deviceTimeUs\n";
    const std::string stroke = "stroke tool=pen serial=1 measured=x,y,timeMs,pressure\n";
    const std::string sample = "1 2 0.5 0 0 0 0 1 -1\n";
    const std::pair<const char*, std::string> bad[] = {
        {"no header", stroke + sample},
        {"another version", "vlqx-pen 3\n" + head.substr(11) + stroke + sample},
        {"other columns", "vlqx-pen 2\nchannels x y pressure timeMs\n" + stroke + sample},
        {"a sample before any stroke", head + sample},
        {"an unknown tool", head + "stroke tool=brush serial=1 measured=x\n" + sample},
        {"an unknown channel", head + "stroke tool=pen serial=1 measured=x,speed\n" + sample},
        {"a serial that is not a number", head + "stroke tool=pen serial=-1 measured=x\n"},
        {"a stroke line without its serial", head + "stroke tool=pen measured=x\n"},
        {"eight fields", head + stroke + "1 2 0.5 0 0 0 0 1\n"},
        {"ten fields", head + stroke + "1 2 0.5 0 0 0 0 1 -1 7\n"},
        {"pressure above 1", head + stroke + "1 2 1.5 0 0 0 0 1 -1\n"},
        {"tilt past 90", head + stroke + "1 2 0.5 0 91 0 0 1 -1\n"},
        {"rotation past a turn", head + stroke + "1 2 0.5 0 0 0 361 1 -1\n"},
        {"down neither 0 nor 1", head + stroke + "1 2 0.5 0 0 0 0 2 -1\n"},
        {"a device time before -1", head + stroke + "1 2 0.5 0 0 0 0 1 -2\n"},
        {"x not finite", head + stroke + "inf 2 0.5 0 0 0 0 1 -1\n"},
        {"a stroke without samples", head + stroke + stroke + sample},
        {"a last stroke without samples", head + stroke + sample + stroke},
    };
    for (const auto& [name, text] : bad) {
        std::vector<Stroke> strokes;
        std::vector<StrokeInfo> info;
        EXPECT_FALSE(ParsePenChannels(text, &strokes, &info)) << name;
        EXPECT_FALSE(ParsePenText(text, &strokes, &info)) << name;
    }
    std::vector<Stroke> strokes;
    std::vector<StrokeInfo> info;
    EXPECT_TRUE(ParsePenChannels(head + stroke + sample, &strokes, &info)) << "the good one";
}

// Pixels with at least half the ink's alpha.
std::vector<bool> InkMask(const Image& image, int inkAlpha) {
    std::vector<bool> mask(image.rgba.size() / 4);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = image.rgba[i * 4 + 3] * 2 >= inkAlpha;
    return mask;
}

TEST(SvgTest, IsTheSameTextOnEveryTarget) {
    // Radii 5 and 3.25 (ink width 10 at pressure 1 and 0.5), 20 apart: the tangents touch the
    // circles at sin = 0.0875 along the piece, cos = 0.99616 across it.
    const std::string svg =
        EncodeSvg({{{10, 10, 1, 0}, {30, 10, 0.5, 8}}}, 40, 20, 0x80FF0000u, 10);
    EXPECT_EQ(svg,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"40\" "
              "height=\"20\" viewBox=\"0 0 40 20\">\n"
              "<g fill=\"#ff0000\" opacity=\"0.5020\">\n"
              "<path d=\"M10.44 14.98L30.28 13.24A3.250 3.250 0 0 0 30.28 6.76L10.44 5.02"
              "A5.000 5.000 0 1 0 10.44 14.98Z\"/>\n"
              "</g>\n</svg>\n");
}

TEST(SvgTest, RendersToTheShapeOfThePng) {
    if (std::string(VLQX_RSVG_CONVERT).empty()) GTEST_SKIP() << "no rsvg-convert in this build";
    const int w = 400, h = 200, inkWidth = 14;
    const std::uint32_t ink = 0x991A2B8Cu;  // translucent: crossing strokes must not darken
    std::vector<Stroke> strokes = BuiltInSignature(w, h);
    strokes.push_back({{300, 120, 0.0, 0}, {300, 121, 0.0, 8}});  // no pressure: no ink
    strokes.push_back({{40, 20, 1, 0}, {50, 20, 1, 8, 0, 0, 0, false}, {80, 20, 1, 16}});
    strokes.push_back({{200, 130, 1, 0}, {200, 195, 1, 8}});  // across the underline
    // Sharp presses and lifts: the round ends of a short piece are mostly the wide one's.
    strokes.push_back({{330, 40, 0, 0}, {338, 40, 1, 8}});
    strokes.push_back({{360, 60, 1, 0}, {366, 68, 0, 8}});
    const std::string svg = EncodeSvg(strokes, w, h, ink, inkWidth);
    EXPECT_EQ(svg, EncodeSvg(strokes, w, h, ink, inkWidth)) << "same input, same bytes";
    // Besides the declaration, <svg>, <g> and their ends.
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '<') - 5, 8) << "one path per inked stroke";

    const fs::path dir = fs::current_path() / ("svg-test-" + std::to_string(e2e::OwnPid()));
    fs::create_directories(dir);
    std::ofstream(dir / "ink.svg", std::ios::binary) << svg;
    const support::RunResult run = support::Run(
        {VLQX_RSVG_CONVERT, {"-o", (dir / "ink.png").string(), (dir / "ink.svg").string()}, {}, ""},
        30000);
    ASSERT_TRUE(run.finished && run.exitCode == 0) << run.output;
    const Image drawn = DecodePng(ReadAll(dir / "ink.png"));
    fs::remove_all(dir);
    ASSERT_EQ(drawn.width, w);
    ASSERT_EQ(drawn.height, h);

    Image painted;
    painted.width = w;
    painted.height = h;
    painted.rgba = RenderInk(strokes, w, h, ink, inkWidth);
    const std::vector<bool> a = InkMask(painted, ink >> 24), b = InkMask(drawn, ink >> 24);
    std::size_t both = 0, either = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        both += a[i] && b[i];
        either += a[i] || b[i];
    }
    ASSERT_GT(either, 0u);
    EXPECT_GT(static_cast<double>(both) / either, 0.97) << both << " of " << either;
    // Beyond the edges' shading, where one is solid ink the other has ink too.
    int gross = 0;
    const int alpha = static_cast<int>(ink >> 24);
    for (std::size_t i = 3; i < painted.rgba.size(); i += 4) {
        const int x = painted.rgba[i], y = drawn.rgba[i];
        gross += (x * 10 >= alpha * 9 && y * 10 < alpha) || (y * 10 >= alpha * 9 && x * 10 < alpha);
    }
    // A few where a sharp press tapers: the outline is the two circles' tangents, the image
    // narrows its radius along the piece.
    EXPECT_LE(gross, 8) << "pixels solid in one and empty in the other";
    // The ink's colour, and its alpha no deeper where two strokes cross.
    int deepest = 0;
    for (std::size_t i = 3; i < drawn.rgba.size(); i += 4)
        deepest = std::max<int>(deepest, drawn.rgba[i]);
    EXPECT_NEAR(deepest, 0x99, 2);
    const int underline = static_cast<int>(0.84 * h - 0.04 * h * std::sin(3.14159265 * 0.5625));
    const unsigned char* p = &drawn.rgba[static_cast<std::size_t>(underline * w + 200) * 4];
    EXPECT_NEAR(p[3], 0x99, 2);
    EXPECT_NEAR(p[0], 0x1A, 2);
    EXPECT_NEAR(p[1], 0x2B, 2);
    EXPECT_NEAR(p[2], 0x8C, 2);
    EXPECT_EQ(drawn.rgba[(20 * w + 65) * 4 + 3], 0) << "ink after a hovering sample";
}

TEST(PngTest, CarriesThePhysicalSizeItIsGiven) {
    if (std::string(VLQX_IDENTIFY).empty()) GTEST_SKIP() << "no ImageMagick identify in this build";
    const std::vector<unsigned char> rgba(8 * 4 * 4, 0x80);
    const fs::path dir = fs::current_path() / ("phys-test-" + std::to_string(e2e::OwnPid()));
    fs::create_directories(dir);
    struct Case {
        double dpi;
        double perMetre;
    };
    for (const Case& c : {Case{300, 11811}, Case{96, 3780}, Case{1, 39}, Case{2540.5, 100020}}) {
        SCOPED_TRACE(c.dpi);
        const std::string png = EncodePng(rgba, 8, 4, c.dpi);
        EXPECT_EQ(DecodePng(png).rgba, rgba);
        std::ofstream(dir / "phys.png", std::ios::binary) << png;
        const support::RunResult run = support::Run(
            {VLQX_IDENTIFY, {"-format", "%x %y %U", (dir / "phys.png").string()}, {}, ""}, 30000);
        EXPECT_TRUE(run.finished && run.exitCode == 0) << run.output;
        // ImageMagick reads the metre as pixels per centimetre.
        std::istringstream fields(run.output);
        double x = 0, y = 0;
        std::string unit;
        fields >> x >> y >> unit;
        EXPECT_NEAR(x, c.perMetre / 100, 1e-6) << run.output;
        EXPECT_NEAR(y, c.perMetre / 100, 1e-6) << run.output;
        EXPECT_EQ(unit, "PixelsPerCentimeter") << run.output;
    }
    fs::remove_all(dir);
}

}  // namespace
