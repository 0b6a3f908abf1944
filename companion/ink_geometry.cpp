// ink_geometry.cpp: the built-in signature's strokes, the ink's width at a pressure, and the
// strokes rendered as coverage.
#include "ink_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "signing.h"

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

}  // namespace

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

}  // namespace companion
