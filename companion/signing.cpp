// signing.cpp: pen samples, ink rendering, PNG and base64 encoding, output files, result JSON.
#include "signing.h"

#include "evidence_output.h"

#include <algorithm>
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

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

bool ReadFile(const std::filesystem::path& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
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

std::string FormatPenSamples(const std::vector<Stroke>& strokes) {
    std::string out;
    char line[96];
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        if (i > 0) out += "\n";
        for (const PenSample& s : strokes[i]) {
            std::snprintf(line, sizeof line, "%.2f %.2f %.3f %lld\n", s.x, s.y, s.pressure,
                          static_cast<long long>(s.timeMs));
            out += line;
        }
    }
    return out;
}

std::vector<unsigned char> RenderInk(const std::vector<Stroke>& strokes, std::int32_t width,
                                     std::int32_t height, std::uint32_t inkColor,
                                     std::int32_t inkWidth, bool* inked) {
    std::vector<float> coverage(static_cast<std::size_t>(width) * height, 0.0f);
    for (const Stroke& stroke : strokes) {
        const std::size_t last = stroke.size() > 1 ? stroke.size() - 1 : stroke.size();
        for (std::size_t i = 0; i < last; ++i) {
            const PenSample& a = stroke[i];
            const PenSample& b = stroke.size() > 1 ? stroke[i + 1] : a;
            // A pen that touches with no pressure at both ends leaves no ink.
            if (a.pressure <= 0 && b.pressure <= 0) continue;
            Segment(a, b, Radius(a.pressure, inkWidth), Radius(b.pressure, inkWidth), width, height,
                    &coverage);
        }
    }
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
                      std::int32_t height) {
    std::string png;
    if (stbi_write_png_to_func(AppendBytes, &png, width, height, 4, rgba.data(), width * 4) == 0)
        png.clear();
    return png;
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
                            const std::vector<Stroke>& strokes, const EvidenceRequest* evidence) {
    if (!ParamsValid(block)) return OutcomeOf(SIGN_INVALID_PARAMS);
    const std::filesystem::path folder = OutputFolder(block);
    if (folder.empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);

    // Judged by where the pen touched, so that an ink colour without alpha still counts.
    bool inked = false;
    const std::vector<unsigned char> rgba =
        RenderInk(strokes, block.width, block.height, block.inkColor, block.inkWidth, &inked);
    if (!inked) return OutcomeOf(SIGN_NOTHING);

    std::error_code error;
    const std::string png = EncodePng(rgba, block.width, block.height);
    const std::string pen = FormatPenSamples(strokes);
    if (evidence != nullptr && !png.empty())
        return WriteEvidenceOutcome(*evidence, folder, guid, png, pen);
    const std::filesystem::path pngPath = folder / (guid + ".png");
    const std::filesystem::path penPath = folder / (guid + ".pen.txt");
    if (png.empty() || !WriteFile(pngPath, png) || !WriteFile(penPath, pen)) {
        std::filesystem::remove(pngPath, error);
        std::filesystem::remove(penPath, error);
        return OutcomeOf(SIGN_OUTPUT_FAILURE);
    }
    SignOutcome outcome;
    outcome.imageFile = {pngPath.u8string(), penPath.u8string()};
    outcome.imageData = {"png:" + Base64(png), "pen:" + pen};
    return outcome;
}

SignOutcome SignWithSimulatedPad(const SignParamBlock& block, const std::string& guid,
                                 const EvidenceRequest* evidence) {
    if (!ParamsValid(block)) return OutcomeOf(SIGN_INVALID_PARAMS);
    if (OutputFolder(block).empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);

    std::vector<Stroke> strokes;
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
        if (!read || !ParsePenSamples(text, &strokes)) return OutcomeOf(SIGN_PAD_FAILURE);
    }
    return SignWithStrokes(block, guid, strokes, evidence);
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
