// onscreen_pad.cpp: the signing window's layout and ink recording, the same on every target.
#include "onscreen_pad.h"

#include <algorithm>
#include <cmath>

namespace companion {

PadLayout LayoutFor(std::int32_t width, std::int32_t height) {
    PadLayout layout;
    const double scale =
        std::min({1.0, static_cast<double>(PadLayout::kMaxAreaWidth) / std::max(1, width),
                  static_cast<double>(PadLayout::kMaxAreaHeight) / std::max(1, height)});
    layout.areaWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
    layout.areaHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
    return layout;
}

void InkStart(PadInk* ink, const PadLayout& layout, std::int32_t width, std::int32_t height) {
    ink->strokes.clear();
    ink->inStroke = false;
    ink->scaleX = static_cast<double>(width) / layout.areaWidth;
    ink->scaleY = static_cast<double>(height) / layout.areaHeight;
    ink->opened = std::chrono::steady_clock::now();
}

void InkBeginStroke(PadInk* ink, double areaX, double areaY, double pressure) {
    ink->strokes.emplace_back();
    ink->inStroke = true;
    InkAddPoint(ink, areaX, areaY, pressure);
}

void InkAddPoint(PadInk* ink, double areaX, double areaY, double pressure) {
    if (ink->strokes.empty() || !ink->inStroke) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - ink->opened)
                        .count();
    ink->strokes.back().push_back(
        {areaX * ink->scaleX, areaY * ink->scaleY, std::clamp(pressure, 0.0, 1.0), ms});
}

void InkEndStroke(PadInk* ink) {
    ink->inStroke = false;
    if (!ink->strokes.empty() && ink->strokes.back().empty()) ink->strokes.pop_back();
}

void InkClear(PadInk* ink) {
    ink->strokes.clear();
    ink->inStroke = false;
}

void InkFinish(PadInk* ink, std::int32_t code) {
    ink->ended = true;
    ink->outcome = PadOutcome{};
    ink->outcome.code = code;
    if (code == SIGN_OK) ink->outcome.strokes = std::move(ink->strokes);
    InkClear(ink);
}

bool InkTakeOutcome(PadInk* ink, PadOutcome* outcome) {
    if (!ink->ended) return false;
    ink->ended = false;
    *outcome = std::move(ink->outcome);
    return true;
}

}  // namespace companion
