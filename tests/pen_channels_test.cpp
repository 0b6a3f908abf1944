// The channels a signing states in its manifest, its record and its pen2 text, for each way
// strokes reach the companion.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pad_ink.h"
#include "pen/pen_record.h"
#include "pen_iso.h"
#include "signing.h"

using namespace companion;

namespace {

typedef std::set<std::string> Names;

struct Capture {
    std::vector<Stroke> strokes;
    std::vector<StrokeInfo> info;
};

// Strokes as the on-screen pad keeps them, from two recorded events of the given tool.
Capture ThroughThePad(PenTool tool, std::uint32_t has) {
    PadInk ink;
    InkStart(&ink, LayoutFor(400, 200), 400, 200, 4);
    for (PadInputKind kind : {PAD_INPUT_DOWN, PAD_INPUT_MOVE, PAD_INPUT_MOVE}) {
        PadInput input;
        input.kind = kind;
        input.tool = tool;
        PadPoint p;
        p.x = 10 + 20 * static_cast<double>(kind == PAD_INPUT_DOWN ? 0 : ink.strokes[0].size());
        p.y = 30;
        p.pressure = 0.5;
        p.tiltX = 10;
        p.has = has;
        input.points.push_back(p);
        InkInput(&ink, input);
    }
    InkInput(&ink, PadInput{PAD_INPUT_UP, tool, 0, {}});
    return {ink.strokes, ink.info};
}

Capture FromText(const std::string& text) {
    Capture c;
    EXPECT_TRUE(ParsePenText(text, &c.strokes, &c.info)) << text;
    return c;
}

Capture FromRecord() {
    const std::vector<Stroke> strokes = {{{10, 20, 0.5, 0}, {20, 20, 0.7, 5}}};
    const std::vector<StrokeInfo> info = {{TOOL_PEN, 7, PEN_PRESSURE | PEN_TILT_Y}};
    Capture c;
    EXPECT_TRUE(StrokesOfIsoRecord(IsoRecordOf(strokes, info, 0), 0, &c.strokes, &c.info, nullptr));
    return c;
}

// The record names the channels it includes; S it always writes, so only the others tell.
Names RecordNames(const std::string& record) {
    pen::PenRecord r;
    EXPECT_TRUE(pen::ReadPenRecord(reinterpret_cast<const std::uint8_t*>(record.data()),
                                   record.size(), &r, nullptr));
    Names names;
    const struct {
        pen::Channel channel;
        const char* name;
    } kNames[] = {{pen::Channel::X, "x"},       {pen::Channel::Y, "y"},
                  {pen::Channel::T, "timeMs"},  {pen::Channel::F, "pressure"},
                  {pen::Channel::TX, "tiltX"},  {pen::Channel::TY, "tiltY"},
                  {pen::Channel::R, "rotation"}};
    for (const auto& n : kNames)
        if (pen::Includes(r.channels, n.channel)) names.insert(n.name);
    return names;
}

// What every stroke of the pen2 text says it measured.
Names Pen2Names(const std::string& text) {
    const std::string key = " measured=";
    Names every;
    bool first = true;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t end = text.find('\n', at);
        Names stroke;
        std::string list = text.substr(at + key.size(), end - at - key.size()) + ",";
        for (std::size_t p = 0, q; (q = list.find(',', p)) != std::string::npos; p = q + 1)
            stroke.insert(list.substr(p, q - p));
        if (first) every = stroke;
        Names both;
        for (const std::string& n : every)
            if (stroke.count(n) != 0) both.insert(n);
        every = first ? stroke : both;
        first = false;
    }
    return every;
}

// The record can state only these; down and deviceTimeUs it has no channel for.
Names Recordable(const Names& names) {
    Names out;
    for (const std::string& n : names)
        if (n != "down" && n != "deviceTimeUs") out.insert(n);
    return out;
}

}  // namespace

TEST(PenChannelsTest, ManifestRecordAndPen2AgreeForEveryPad) {
    const struct {
        const char* pad;
        Capture capture;
        Names expected;  // what the manifest should say
    } kCases[] = {
        {"simulated built-in", {BuiltInSignature(400, 200), {}}, {"x", "y", "timeMs", "pressure"}},
        {"pen file, 4 columns",
         FromText("10 20 0.5 0\n20 20 0.6 5\n\n30 20 1 9\n40 20 1 12\n"),
         {"x", "y", "timeMs", "pressure"}},
        {"pen2 file",
         FromText("vlqx-pen 2\nchannels x y pressure timeMs tiltX tiltY rotation down "
                  "deviceTimeUs\nstroke tool=pen serial=3 measured=x,y,timeMs,pressure,tiltX\n"
                  "10 20 0.500 0 5.00 0.00 0.00 1 -1\n20 20 0.600 5 5.00 0.00 0.00 1 -1\n"
                  "\nstroke tool=pen serial=3 measured=x,y,timeMs,tiltX,down\n"
                  "30 20 1.000 9 5.00 0.00 0.00 1 -1\n40 20 1.000 12 5.00 0.00 0.00 1 -1\n"),
         {"x", "y", "timeMs", "tiltX"}},
        {"ISO record", FromRecord(), {"x", "y", "timeMs", "pressure", "tiltY", "down"}},
        {"on-screen mouse",
         ThroughThePad(TOOL_MOUSE, PEN_DEVICE_TIME),
         {"x", "y", "timeMs", "deviceTimeUs"}},
        {"on-screen pen",
         ThroughThePad(TOOL_PEN, PEN_PRESSURE | PEN_TILT_X | PEN_CONTACT | PEN_DEVICE_TIME),
         {"x", "y", "timeMs", "pressure", "tiltX", "down", "deviceTimeUs"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pad);
        ASSERT_FALSE(c.capture.strokes.empty());
        const std::vector<std::string> list =
            MeasuredChannelNames(c.capture.strokes.size(), c.capture.info);
        const Names manifest(list.begin(), list.end());
        EXPECT_EQ(manifest, c.expected);
        EXPECT_EQ(RecordNames(IsoRecordOf(c.capture.strokes, c.capture.info, 0)),
                  Recordable(manifest));
        EXPECT_EQ(Pen2Names(FormatPenChannels(c.capture.strokes, c.capture.info)), manifest);
    }
}
