// The sampling a signing's manifest states, from recorded samples with known intervals.
#include "sampling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "evidence/manifest.h"
#include "evidence_output.h"
#include "pad_ink.h"
#include "signing.h"
#include "support/e2e_support.h"
#include "support/test_support.h"

using namespace companion;
namespace fs = std::filesystem;

namespace {

PadPoint At(double x, std::int64_t us) {
    PadPoint p;
    p.x = x;
    p.y = 20;
    p.deviceTimeUs = us;
    p.has = PEN_DEVICE_TIME;
    return p;
}

// One stroke through the pad's seam: the down, then a move whose event carries two readings
// of history before its own (three samples, one event), then a move after a 16 ms gap.
std::vector<Stroke> g_padStrokes;
std::vector<StrokeInfo> g_padInfo;
void RecordPad() {
    PadInk ink;
    InkStart(&ink, LayoutFor(400, 200), 400, 200, 4);
    InkInput(&ink, PadInput{PAD_INPUT_DOWN, TOOL_PEN, 42, {At(10, 1000000)}});
    InkInput(
        &ink,
        PadInput{
            PAD_INPUT_MOVE, TOOL_PEN, 42, {At(12, 1008000), At(14, 1016000), At(16, 1024000)}});
    InkInput(&ink, PadInput{PAD_INPUT_MOVE, TOOL_PEN, 42, {At(18, 1040000)}});
    InkInput(&ink, PadInput{PAD_INPUT_UP, TOOL_PEN, 42, {}});
    InkFinish(&ink, SIGN_OK);
    g_padStrokes = ink.outcome.strokes;
    g_padInfo = ink.outcome.info;
}

}  // namespace

TEST(SamplingTest, StatesTheIntervalsEventsAndResolutionOfRecordedSamples) {
    RecordPad();
    std::vector<Stroke> text;
    std::vector<StrokeInfo> textInfo;
    // Two strokes in whole ms: 5, 5, 20 and 1 ms apart; the gap between strokes is no interval.
    ASSERT_TRUE(ParsePenText("1 1 1 0\n2 1 1 5\n3 1 1 10\n4 1 1 30\n\n5 1 1 90\n6 1 1 91\n", &text,
                             &textInfo));
    const struct {
        const char* route;
        std::vector<Stroke> strokes;
        std::vector<StrokeInfo> info;
        double dpi;
        evidence::ManifestSampling expected;
    } kCases[] = {
        // Intervals 8, 8, 8, 16 ms by the device's clock: median 8 ms, 125 Hz.
        {"pad, merged history",
         g_padStrokes,
         g_padInfo,
         0,
         {true, 3, 5, 8000, 8000, 125, 96, "42"}},
        // 1, 5, 5, 20 ms: the lower middle is 5 ms, 200 Hz; a pen text has one event a sample.
        {"pen text", text, textInfo, 300, {true, 6, 6, 5000, 1000, 200, 300, ""}},
        // A lone sample has no interval: no rate can be stated.
        {"one sample", {{{1, 1, 1, 7}}}, {}, 254.4, {true, 1, 1, 0, 0, 0, 254, ""}},
        // Two samples within one ms: a zero interval, and no rate from it.
        {"same ms", {{{1, 1, 1, 7}, {2, 1, 1, 7}}}, {}, 0, {true, 2, 2, 0, 0, 0, 96, ""}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.route);
        const evidence::ManifestSampling s = SamplingOf(c.strokes, c.info, c.dpi);
        EXPECT_EQ(s.events, c.expected.events);
        EXPECT_EQ(s.samples, c.expected.samples);
        EXPECT_EQ(s.medianIntervalUs, c.expected.medianIntervalUs);
        EXPECT_EQ(s.minIntervalUs, c.expected.minIntervalUs);
        EXPECT_EQ(s.rateHz, c.expected.rateHz);
        EXPECT_EQ(s.dpi, c.expected.dpi);
        EXPECT_EQ(s.serial, c.expected.serial);
    }
}

// The signing writes it into the manifest it signs, and the manifest reads back with it.
TEST(SamplingTest, TheManifestCarriesItAndReadsItBack) {
    RecordPad();
    const fs::path folder = fs::current_path() / ("sampling-test-" + std::to_string(e2e::OwnPid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    EvidenceRequest request;
    request.options.digestAlg = "sha256";
    request.options.digestHex = std::string(64, 'a');
    request.captureStart = evidence::Rfc3339Utc(std::chrono::system_clock::now());
    request.companionVersion = "test";
    SignOptions options;
    options.evidence = &request;
    options.dotsPerInch = 300;
    options.penChannels = true;
    const SignOutcome outcome =
        SignWithStrokes(SignBlock(folder.u8string(), 400, 200, 0xFF000000u, 4),
                        "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", g_padStrokes, g_padInfo, options);
    fs::remove_all(folder);
    ASSERT_EQ(outcome.code, SIGN_OK);
    std::string text;
    for (const std::string& d : outcome.imageData)
        if (d.rfind("manifest:", 0) == 0) text = d.substr(9);
    EXPECT_NE(text.find("\"sampling\":{\"dpi\":300,\"events\":3,\"medianIntervalUs\":8000,"
                        "\"minIntervalUs\":8000,\"rateHz\":125,\"samples\":5,\"serial\":\"42\"}"),
              std::string::npos)
        << text;
    // pen2 states it after its header, and still reads as a pen text.
    std::string pen2;
    for (const std::string& d : outcome.imageData)
        if (d.rfind("pen2:", 0) == 0) pen2 = d.substr(5);
    EXPECT_NE(pen2.find("deviceTimeUs\nsampling events=3 samples=5 medianIntervalUs=8000 "
                        "minIntervalUs=8000 rateHz=125 dpi=300 serial=42\nstroke "),
              std::string::npos)
        << pen2;
    std::vector<Stroke> replayed;
    std::vector<StrokeInfo> replayedInfo;
    EXPECT_TRUE(ParsePenText(pen2, &replayed, &replayedInfo));
    EXPECT_EQ(replayed.size(), 1u);
    EXPECT_FALSE(ParsePenText(pen2 + "sampling events=1\n", &replayed, &replayedInfo))
        << "only right after the header";
    evidence::Manifest m;
    ASSERT_TRUE(evidence::ParseManifest(text, m).ok()) << text;
    EXPECT_TRUE(m.sampling.present);
    EXPECT_EQ(m.sampling.samples, 5);
    EXPECT_EQ(m.sampling.serial, "42");

    // An earlier build's manifest has no sampling and still reads; a sampling that is not
    // counts and text does not.
    m.sampling = {};
    std::string older;
    ASSERT_TRUE(evidence::ManifestJson(m, older).ok());
    evidence::Manifest back;
    EXPECT_TRUE(evidence::ParseManifest(older, back).ok()) << older;
    EXPECT_FALSE(back.sampling.present);
    const std::string good = "\"samples\":5,";
    ASSERT_NE(text.find(good), std::string::npos);
    for (const std::string bad : {"\"samples\":-5,", "\"samples\":\"5\",", "",
                                  "\"samples\":5,"
                                  "\"x\":1,"}) {
        std::string edited = text;
        edited.replace(edited.find(good), good.size(), bad);
        EXPECT_FALSE(evidence::ParseManifest(edited, back).ok()) << edited;
    }
}
