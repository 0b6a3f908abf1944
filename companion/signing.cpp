// signing.cpp: pen samples, ink rendering, PNG and base64 encoding, output files, result JSON.
#include "signing.h"

#include "evidence_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "output_files.h"
#include "pen_channels.h"
#include "pen_iso.h"
#include "sampling.h"

namespace companion {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A stroke of n samples along f(t), t from 0 to 1, pressure rising and falling once.
template <typename F>
Stroke Curve(F f, int n, std::int64_t* clock, double width, double height) {
    Stroke stroke;
    for (int i = 0; i < n; ++i) {
        const double t = n == 1 ? 0.5 : static_cast<double>(i) / (n - 1);
        double u = 0, v = 0;
        f(t, &u, &v);
        stroke.push_back({u * width, v * height, 0.25 + 0.75 * std::sin(kPi * t), *clock});
        *clock += 8;
    }
    *clock += 150;
    return stroke;
}

double Radius(double pressure, std::int32_t inkWidth) {
    return std::max(0.5, InkWidthAt(inkWidth, pressure) / 2.0);
}

// Coverage of the pixel centres near the segment a-b, whose radius runs from ra to rb.
void Segment(const PenSample& a, const PenSample& b, double ra, double rb, std::int32_t width,
             std::int32_t height, std::vector<float>* coverage) {
    const double reach = std::max(ra, rb) + 1.0;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
            const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
            const double d = std::hypot(px - t * dx, py - t * dy);
            const float c = static_cast<float>(std::clamp(ra + (rb - ra) * t + 0.5 - d, 0.0, 1.0));
            float& cell = (*coverage)[static_cast<std::size_t>(y) * width + x];
            cell = std::max(cell, c);
        }
    }
}

void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

bool ReadFile(const std::filesystem::path& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Without the C library's locale, which a toolkit may have set to one with a decimal comma.
void AppendFixed(std::string* out, double value, int decimals) {
    char text[400];  // the largest double has 309 digits before the point
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    out->append(text, r.ptr);
}

void AppendInt(std::string* out, long long value) {
    char text[32];
    out->append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void AppendBigEndian(std::string* out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

// The pHYs chunk: pixels per metre on both axes.
std::string PhysChunk(double dotsPerInch) {
    const double perMetre = std::min(dotsPerInch / 0.0254, 4294967295.0);
    const std::uint32_t ppm = static_cast<std::uint32_t>(std::max(1.0, std::round(perMetre)));
    std::string typeAndData = "pHYs";
    AppendBigEndian(&typeAndData, ppm);
    AppendBigEndian(&typeAndData, ppm);
    typeAndData.push_back(1);  // the unit is the metre
    std::string chunk;
    AppendBigEndian(&chunk, 9);
    chunk += typeAndData;
    AppendBigEndian(&chunk, Crc32(typeAndData));
    return chunk;
}

// What leaves ink: a piece between two touching samples not both without pressure.
bool Inks(const PenSample& a, const PenSample& b) {
    return !(a.pressure <= 0 && b.pressure <= 0) && a.down && b.down;
}

// Each piece of ink of the stroke, f(a, b): one from each touching sample to the next, and a
// dot where a touching sample has no touching neighbour (a stroke of one sample).
template <typename F>
void ForEachPiece(const Stroke& stroke, F f) {
    for (std::size_t i = 0; i < stroke.size(); ++i) {
        const PenSample& a = stroke[i];
        const bool joinedBefore = i > 0 && stroke[i - 1].down && a.down;
        const bool joinedAfter = i + 1 < stroke.size() && stroke[i + 1].down && a.down;
        if (!joinedBefore && !joinedAfter && Inks(a, a)) f(a, a);
        if (joinedAfter && Inks(a, stroke[i + 1])) f(a, stroke[i + 1]);
    }
}

struct Point {
    double x, y;
};

void AppendPoint(std::string* d, char command, Point p) {
    d->push_back(command);
    AppendFixed(d, p.x, 2);
    d->push_back(' ');
    AppendFixed(d, p.y, 2);
}

void AppendArc(std::string* d, double r, bool large, Point to) {
    d->push_back('A');
    AppendFixed(d, r, 3);
    d->push_back(' ');
    AppendFixed(d, r, 3);
    d->append(large ? " 0 1 0 " : " 0 0 0 ");
    AppendFixed(d, to.x, 2);
    d->push_back(' ');
    AppendFixed(d, to.y, 2);
}

// Every outline turns the same way, so that the nonzero rule fills their union once.
void AppendCircle(std::string* d, Point c, double r) {
    AppendPoint(d, 'M', {c.x + r, c.y});
    AppendArc(d, r, true, {c.x - r, c.y});
    AppendArc(d, r, true, {c.x + r, c.y});
    d->push_back('Z');
}

// The outline of two circles and their outer tangents: the segment a-b whose radius runs from
// ra to rb.
void AppendSegmentOutline(std::string* d, Point a, double ra, Point b, double rb) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    if (length <= std::fabs(ra - rb)) {
        if (ra >= rb)
            AppendCircle(d, a, ra);
        else
            AppendCircle(d, b, rb);
        return;
    }
    const double ux = dx / length, uy = dy / length;
    const double nx = -uy, ny = ux;
    const double s = (ra - rb) / length, c = std::sqrt(1 - s * s);
    const double px = s * ux + c * nx, py = s * uy + c * ny;  // towards one tangent
    const double mx = s * ux - c * nx, my = s * uy - c * ny;  // and the other
    AppendPoint(d, 'M', {a.x + ra * px, a.y + ra * py});
    AppendPoint(d, 'L', {b.x + rb * px, b.y + rb * py});
    AppendArc(d, rb, s < 0, {b.x + rb * mx, b.y + rb * my});
    AppendPoint(d, 'L', {a.x + ra * mx, a.y + ra * my});
    AppendArc(d, ra, s > 0, {a.x + ra * px, a.y + ra * py});
    d->push_back('Z');
}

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

std::filesystem::path PathOf(const VlqxString& text) {
#if defined(_WIN32)
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
    return std::filesystem::path(std::u16string(text.begin(), text.end()));
#endif
}

VlqxString FieldText(const VlqxChar* field, std::size_t chars) {
    return VlqxString(field, std::find(field, field + chars, VlqxChar(0)));
}

double InkWidthAt(std::int32_t inkWidth, double pressure) {
    // A light touch still leaves a thin line.
    return inkWidth * (0.3 + 0.7 * pressure);
}

std::vector<Stroke> BuiltInSignature(std::int32_t width, std::int32_t height) {
    const double w = width, h = height;
    std::int64_t clock = 0;
    std::vector<Stroke> strokes;
    // A tall loop, a falling wave, an underline and a dot.
    strokes.push_back(Curve(
        [](double t, double* u, double* v) {
            *u = 0.12 + 0.10 * std::sin(2 * kPi * t) + 0.12 * t;
            *v = 0.50 - 0.32 * std::sin(kPi * t) * std::cos(kPi * t * 0.5);
        },
        48, &clock, w, h));
    strokes.push_back(Curve(
        [](double t, double* u, double* v) {
            *u = 0.32 + 0.50 * t;
            *v = 0.52 + 0.16 * std::sin(4 * kPi * t) * (1.0 - 0.5 * t);
        },
        64, &clock, w, h));
    strokes.push_back(Curve(
        [](double t, double* u, double* v) {
            *u = 0.10 + 0.80 * t;
            *v = 0.84 - 0.04 * std::sin(kPi * t);
        },
        40, &clock, w, h));
    strokes.push_back(Curve(
        [](double, double* u, double* v) {
            *u = 0.88;
            *v = 0.26;
        },
        1, &clock, w, h));
    return strokes;
}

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

std::vector<unsigned char> RenderInk(const std::vector<Stroke>& strokes, std::int32_t width,
                                     std::int32_t height, std::uint32_t inkColor,
                                     std::int32_t inkWidth, bool* inked) {
    std::vector<float> coverage(static_cast<std::size_t>(width) * height, 0.0f);
    for (const Stroke& stroke : strokes)
        ForEachPiece(stroke, [&](const PenSample& a, const PenSample& b) {
            Segment(a, b, Radius(a.pressure, inkWidth), Radius(b.pressure, inkWidth), width, height,
                    &coverage);
        });
    const unsigned alpha = inkColor >> 24;
    std::vector<unsigned char> rgba(coverage.size() * 4, 0);
    if (inked != nullptr) *inked = false;
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        if (coverage[i] <= 0) continue;
        if (inked != nullptr) *inked = true;
        rgba[i * 4 + 0] = static_cast<unsigned char>(inkColor >> 16);
        rgba[i * 4 + 1] = static_cast<unsigned char>(inkColor >> 8);
        rgba[i * 4 + 2] = static_cast<unsigned char>(inkColor);
        rgba[i * 4 + 3] = static_cast<unsigned char>(std::lround(coverage[i] * alpha));
    }
    return rgba;
}

std::string EncodePng(const std::vector<unsigned char>& rgba, std::int32_t width,
                      std::int32_t height, double dotsPerInch) {
    std::string png;
    if (stbi_write_png_to_func(AppendBytes, &png, width, height, 4, rgba.data(), width * 4) == 0)
        png.clear();
    // Right after the header chunk, which the writer puts first (8 + 25 bytes): pHYs must come
    // before the image data.
    constexpr std::size_t kAfterHeader = 33;
    if (dotsPerInch > 0 && png.size() > kAfterHeader && png.compare(12, 4, "IHDR") == 0)
        png.insert(kAfterHeader, PhysChunk(dotsPerInch));
    return png;
}

std::string EncodeSvg(const std::vector<Stroke>& strokes, std::int32_t width, std::int32_t height,
                      std::uint32_t inkColor, std::int32_t inkWidth, double dotsPerInch) {
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"";
    if (dotsPerInch > 0) {
        AppendFixed(&svg, width * 25.4 / dotsPerInch, 3);
        svg += "mm\" height=\"";
        AppendFixed(&svg, height * 25.4 / dotsPerInch, 3);
        svg += "mm";
    } else {
        AppendInt(&svg, width);
        svg += "\" height=\"";
        AppendInt(&svg, height);
    }
    svg += "\" viewBox=\"0 0 ";
    AppendInt(&svg, width);
    svg += ' ';
    AppendInt(&svg, height);
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(inkColor & 0xFFFFFFu));
    svg += "\">\n<g fill=\"";
    svg += colour;
    svg += '"';
    // On the group, as the PNG's alpha: strokes that cross do not darken each other.
    const unsigned alpha = inkColor >> 24;
    if (alpha != 255) {
        svg += " opacity=\"";
        AppendFixed(&svg, alpha / 255.0, 4);
        svg += '"';
    }
    svg += ">\n";
    for (const Stroke& stroke : strokes) {
        std::string d;
        ForEachPiece(stroke, [&](const PenSample& a, const PenSample& b) {
            AppendSegmentOutline(&d, {a.x, a.y}, Radius(a.pressure, inkWidth), {b.x, b.y},
                                 Radius(b.pressure, inkWidth));
        });
        if (!d.empty()) svg += "<path d=\"" + d + "\"/>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

std::string Base64(const std::string& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (n > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (n > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += n > 1 ? kDigits[(v >> 6) & 63] : '=';
        out += n > 2 ? kDigits[v & 63] : '=';
    }
    return out;
}

SignOutcome OutcomeOf(std::int32_t code) {
    SignOutcome outcome;
    outcome.code = code;
    return outcome;
}

bool ParamsValid(const SignParamBlock& block) {
    return block.width >= 1 && block.width <= kMaxImageSide && block.height >= 1 &&
           block.height <= kMaxImageSide && block.inkWidth >= 1 && block.inkWidth <= kMaxInkWidth;
}

namespace {

// The output folder of the block; empty when it names none or no existing folder.
std::filesystem::path OutputFolder(const SignParamBlock& block) {
    std::filesystem::path folder;
    std::error_code error;
    try {
        const VlqxString text = FieldText(block.outputFolder, std::size(block.outputFolder));
        if (!text.empty()) folder = PathOf(text);
    } catch (const std::exception&) {
        folder.clear();
    }
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) folder.clear();
    return folder;
}

}  // namespace

SignOutcome SignWithStrokes(const SignParamBlock& block, const std::string& guid,
                            const std::vector<Stroke>& strokes, const std::vector<StrokeInfo>& info,
                            const SignOptions& options) {
    if (!ParamsValid(block)) return OutcomeOf(SIGN_INVALID_PARAMS);
    const std::filesystem::path folder = OutputFolder(block);
    if (folder.empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);

    // Judged by where the pen touched, so that an ink colour without alpha still counts.
    bool inked = false;
    const std::vector<unsigned char> rgba =
        RenderInk(strokes, block.width, block.height, block.inkColor, block.inkWidth, &inked);
    if (!inked) return OutcomeOf(SIGN_NOTHING);

    const std::string png = EncodePng(rgba, block.width, block.height, options.dotsPerInch);
    if (png.empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);
    struct Output {
        const char* suffix;
        const char* prefix;
        std::string bytes;
        std::string data;
    };
    const evidence::ManifestSampling sampling = SamplingOf(strokes, info, options.dotsPerInch);
    std::vector<Output> outputs;
    outputs.push_back({".png", "png:", png, Base64(png)});
    const std::string pen = FormatPenSamples(strokes);
    outputs.push_back({".pen.txt", "pen:", pen, pen});
    if (options.svg) {
        const std::string svg = EncodeSvg(strokes, block.width, block.height, block.inkColor,
                                          block.inkWidth, options.dotsPerInch);
        outputs.push_back({".svg", "svg:", svg, svg});
    }
    if (options.penChannels) {
        const std::string channels = WithSamplingLine(FormatPenChannels(strokes, info), sampling);
        outputs.push_back({".pen2.txt", "pen2:", channels, channels});
    }
    if (options.isoRecord) {
        const std::string record = IsoRecordOf(strokes, info, options.dotsPerInch);
        if (record.empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);
        outputs.push_back({".iso19794-7", "iso:", record, Base64(record)});
    }

    if (options.evidence != nullptr) {
        std::vector<EvidenceFile> files;
        // The SVG's outlines follow every segment and its pressure: pen data, sealed as such.
        // The PNG is what is shown and stays.
        for (const Output& o : outputs)
            files.push_back({o.suffix, o.prefix, o.bytes, o.data, std::string(o.prefix) != "png:"});
        return WriteEvidenceOutcome(*options.evidence, folder, guid, files,
                                    MeasuredChannelNames(strokes.size(), info), sampling);
    }
    SignOutcome outcome;
    PlacedFiles placed;
    for (const Output& o : outputs) {
        const std::filesystem::path path = folder / (guid + o.suffix);
        if (!PlaceNewFile(&placed, path, o.bytes.data(), o.bytes.size())) {
            RemovePlacedFiles(&placed);
            return OutcomeOf(SIGN_OUTPUT_FAILURE);
        }
        outcome.imageFile.push_back(path.u8string());
        outcome.imageData.push_back(o.prefix + o.data);
    }
    return outcome;
}

SignOutcome SignWithSimulatedPad(const SignParamBlock& block, const std::string& guid,
                                 const SignOptions& options) {
    if (!ParamsValid(block)) return OutcomeOf(SIGN_INVALID_PARAMS);
    if (OutputFolder(block).empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);

    std::vector<Stroke> strokes;
    std::vector<StrokeInfo> info;
    const VlqxString penFile = FieldText(block.penSamplesFile, std::size(block.penSamplesFile));
    if (penFile.empty()) {
        strokes = BuiltInSignature(block.width, block.height);
    } else {
        std::string text;
        bool read = false;
        try {
            read = ReadFile(PathOf(penFile), &text);
        } catch (const std::exception&) {
            read = false;
        }
        if (!read) return OutcomeOf(SIGN_PAD_FAILURE);
        if (LooksLikeIsoRecord(text)) {
            if (!StrokesOfIsoRecord(text, options.dotsPerInch, &strokes, &info, nullptr))
                return OutcomeOf(SIGN_PAD_FAILURE);
        } else if (!ParsePenText(text, &strokes, &info)) {
            return OutcomeOf(SIGN_PAD_FAILURE);
        }
    }
    return SignWithStrokes(block, guid, strokes, info, options);
}

std::string ResultJson(const std::string& guid, const SignOutcome& outcome) {
    nlohmann::json result = {{"ErrorCode", outcome.code},
                             {"SessionId", guid},
                             {"ImageFile", outcome.imageFile},
                             {"ImageData", outcome.imageData}};
    return result.dump();
}

namespace {

// UTF-16 units of UTF-8 text: four-byte sequences take two, every other lead byte one.
std::size_t Utf16Bytes(const std::string& utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units * 2 + 2;  // and the NUL
}

}  // namespace

std::string FittedResultJson(const std::string& guid, SignOutcome outcome, std::size_t maxBytes) {
    std::string text = ResultJson(guid, outcome);
    while (Utf16Bytes(text) > maxBytes && !outcome.imageData.empty()) {
        const auto largest = std::max_element(
            outcome.imageData.begin(), outcome.imageData.end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        outcome.imageData.erase(largest);
        text = ResultJson(guid, outcome);
    }
    if (Utf16Bytes(text) > maxBytes) text = ResultJson(guid, OutcomeOf(SIGN_OUTPUT_FAILURE));
    return text;
}

}  // namespace companion
