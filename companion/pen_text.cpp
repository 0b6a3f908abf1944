// pen_text.cpp: the pen texts, plain (x y pressure timeMs) and with every channel, written and
// read.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "decimal_text.h"
#include "pen_channels.h"
#include "signing.h"

namespace companion {

namespace {

const char* const kToolNames[] = {"unknown", "pen", "eraser", "mouse", "touch"};

struct ChannelName {
    std::uint32_t bit;
    const char* name;
};

const ChannelName kChannelNames[] = {
    {PEN_PRESSURE, "pressure"}, {PEN_TILT_X, "tiltX"}, {PEN_TILT_Y, "tiltY"},
    {PEN_ROTATION, "rotation"}, {PEN_CONTACT, "down"}, {PEN_DEVICE_TIME, "deviceTimeUs"},
};

const char kPenChannelsHeader[] = "vlqx-pen 2";
const char kPenChannelsColumns[] =
    "channels x y pressure timeMs tiltX tiltY rotation down deviceTimeUs";

bool ParseStrokeLine(const std::string& line, StrokeInfo* info) {
    std::istringstream fields(line);
    std::string word, tool, serial, measured;
    if (!(fields >> word) || word != "stroke" || !(fields >> tool >> serial >> measured) ||
        (fields >> word))
        return false;
    if (tool.rfind("tool=", 0) != 0 || serial.rfind("serial=", 0) != 0 ||
        measured.rfind("measured=", 0) != 0)
        return false;
    *info = StrokeInfo{};
    const std::string toolName = tool.substr(5);
    const auto named = std::find(std::begin(kToolNames), std::end(kToolNames), toolName);
    if (named == std::end(kToolNames)) return false;
    info->tool = static_cast<PenTool>(named - std::begin(kToolNames));
    const std::string digits = serial.substr(7);
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), info->serial);
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return false;
    std::istringstream names(measured.substr(9));
    std::string name;
    while (std::getline(names, name, ',')) {
        if (name == "x" || name == "y" || name == "timeMs") continue;
        const auto channel = std::find_if(std::begin(kChannelNames), std::end(kChannelNames),
                                          [&](const ChannelName& c) { return name == c.name; });
        if (channel == std::end(kChannelNames)) return false;
        info->measured |= channel->bit;
    }
    return true;
}

bool ParseChannelSample(const std::string& line, PenSample* s) {
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    int down = 0;
    std::string extra;
    if (!(fields >> s->x >> s->y >> s->pressure >> s->timeMs >> s->tiltX >> s->tiltY >>
          s->rotation >> down >> s->deviceTimeUs) ||
        (fields >> extra))
        return false;
    s->down = down == 1;
    return std::isfinite(s->x) && std::isfinite(s->y) && s->pressure >= 0 && s->pressure <= 1 &&
           s->timeMs >= 0 && s->tiltX >= -90 && s->tiltX <= 90 && s->tiltY >= -90 &&
           s->tiltY <= 90 && s->rotation >= 0 && s->rotation <= 360 && (down == 0 || down == 1) &&
           s->deviceTimeUs >= -1;
}

}  // namespace

bool ParsePenSamples(const std::string& text, std::vector<Stroke>* strokes) {
    strokes->clear();
    Stroke current;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) {
            if (!current.empty()) strokes->push_back(current);
            current.clear();
            continue;
        }
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        PenSample s{};
        std::string extra;
        if (!(fields >> s.x >> s.y >> s.pressure >> s.timeMs) || (fields >> extra)) return false;
        if (!std::isfinite(s.x) || !std::isfinite(s.y) || !(s.pressure >= 0 && s.pressure <= 1) ||
            s.timeMs < 0)
            return false;
        current.push_back(s);
    }
    if (!current.empty()) strokes->push_back(current);
    return true;
}

namespace {

// The four values of a plain pen text's line: x y pressure timeMs.
void AppendPlainSample(std::string* out, const PenSample& s) {
    AppendFixed(out, s.x, 2);
    *out += ' ';
    AppendFixed(out, s.y, 2);
    *out += ' ';
    AppendFixed(out, s.pressure, 3);
    *out += ' ';
    AppendInt(out, s.timeMs);
}

}  // namespace

std::string FormatPenSamples(const std::vector<Stroke>& strokes) {
    // Not printf: the on-screen pad's toolkit sets the signer's locale, whose decimal mark may
    // be a comma.
    std::string out;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        if (i > 0) out += "\n";
        for (const PenSample& s : strokes[i]) {
            AppendPlainSample(&out, s);
            out += '\n';
        }
    }
    return out;
}

std::vector<std::string> MeasuredChannelNames(std::size_t strokes,
                                              const std::vector<StrokeInfo>& info) {
    const std::uint32_t every = MeasuredByEvery(strokes, info);
    std::vector<std::string> names = {"x", "y", "timeMs"};
    for (const ChannelName& c : kChannelNames)
        if ((every & c.bit) != 0) names.push_back(c.name);
    return names;
}

std::string FormatPenChannels(const std::vector<Stroke>& strokes,
                              const std::vector<StrokeInfo>& info) {
    std::string out = std::string(kPenChannelsHeader) + "\n" + kPenChannelsColumns + "\n";
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        const StrokeInfo stroke = i < info.size() ? info[i] : StrokeInfo{};
        const int tool = stroke.tool >= TOOL_UNKNOWN && stroke.tool <= TOOL_TOUCH ? stroke.tool : 0;
        out += i > 0 ? "\nstroke tool=" : "stroke tool=";
        out += kToolNames[tool];
        out += " serial=";
        char serial[24];
        out.append(serial, std::to_chars(serial, serial + sizeof serial, stroke.serial).ptr);
        out += " measured=x,y,timeMs";
        const std::uint32_t measured = StrokeMeasured(info, i);
        for (const ChannelName& c : kChannelNames)
            if ((measured & c.bit) != 0) out += std::string(",") + c.name;
        out += "\n";
        for (const PenSample& s : strokes[i]) {
            AppendPlainSample(&out, s);
            out += ' ';
            AppendFixed(&out, s.tiltX, 2);
            out += ' ';
            AppendFixed(&out, s.tiltY, 2);
            out += ' ';
            AppendFixed(&out, s.rotation, 2);
            out += s.down ? " 1 " : " 0 ";
            AppendInt(&out, s.deviceTimeUs);
            out += '\n';
        }
    }
    return out;
}

bool ParsePenChannels(const std::string& text, std::vector<Stroke>* strokes,
                      std::vector<StrokeInfo>* info) {
    strokes->clear();
    info->clear();
    std::istringstream lines(text);
    std::string line;
    int header = 0;  // lines of the header read
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (header == 0 || header == 1) {
            if (line != (header == 0 ? kPenChannelsHeader : kPenChannelsColumns)) return false;
            ++header;
            continue;
        }
        // What the signing stated of its sampling; a replay states its own.
        if (header == 2) {
            header = 3;
            if (line.rfind("sampling ", 0) == 0) continue;
        }
        if (line.rfind("stroke", 0) == 0) {
            StrokeInfo stroke;
            if (!ParseStrokeLine(line, &stroke)) return false;
            if (!strokes->empty() && strokes->back().empty()) return false;  // a stroke of nothing
            strokes->emplace_back();
            info->push_back(stroke);
            continue;
        }
        PenSample sample{};
        if (strokes->empty() || !ParseChannelSample(line, &sample)) return false;
        strokes->back().push_back(sample);
    }
    return header >= 2 && (strokes->empty() || !strokes->back().empty());
}

bool ParsePenText(const std::string& text, std::vector<Stroke>* strokes,
                  std::vector<StrokeInfo>* info) {
    info->clear();
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text.compare(first, 8, "vlqx-pen") == 0)
        return ParsePenChannels(text, strokes, info);
    return ParsePenSamples(text, strokes);
}

}  // namespace companion
