// pad_ink.cpp: the on-screen pad's layout, ink recording, drawing and buttons, the same on
// every target.
#include "pad_ink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

std::string LayoutText(const PadLayout& layout) {
    struct Part {
        const char* name;
        int x, y, w, h;
    };
    const int promptWidth =
        std::max(1, layout.ClientWidth() - layout.PromptLeft() - PadLayout::kMargin);
    const Part parts[] = {
        {"client", 0, 0, layout.ClientWidth(), layout.ClientHeight()},
        {"logo", PadLayout::kMargin, PadLayout::kMargin, PadLayout::kLogoWidth,
         PadLayout::kLogoHeight},
        {"prompt", layout.PromptLeft(), PadLayout::kMargin, promptWidth, PadLayout::kLogoHeight},
        {"area", PadLayout::kMargin, PadLayout::kAreaTop, layout.areaWidth, layout.areaHeight},
        {"ok", layout.ButtonLeft(0), layout.ButtonsTop(), PadLayout::kButtonWidth,
         PadLayout::kButtonHeight},
        {"clear", layout.ButtonLeft(1), layout.ButtonsTop(), PadLayout::kButtonWidth,
         PadLayout::kButtonHeight},
        {"cancel", layout.ButtonLeft(2), layout.ButtonsTop(), PadLayout::kButtonWidth,
         PadLayout::kButtonHeight},
    };
    std::string text;
    char line[80];
    for (const Part& p : parts) {
        std::snprintf(line, sizeof line, "%s %d %d %d %d\n", p.name, p.x, p.y, p.w, p.h);
        text += line;
    }
    return text;
}

void InkStart(PadInk* ink, const PadLayout& layout, std::int32_t width, std::int32_t height,
              std::int32_t inkWidth) {
    *ink = PadInk{};
    ink->open = true;
    ink->inkWidth = inkWidth;
    ink->scaleX = static_cast<double>(width) / layout.areaWidth;
    ink->scaleY = static_cast<double>(height) / layout.areaHeight;
    ink->opened = std::chrono::steady_clock::now();
}

void InkBeginStroke(PadInk* ink, double areaX, double areaY, double pressure) {
    if (!ink->open) return;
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
    if (!ink->open) return;
    ink->open = false;
    ink->ended = true;
    ink->outcome = PadOutcome{};
    ink->outcome.code = code;
    if (code == SIGN_OK) ink->outcome.strokes = std::move(ink->strokes);
    InkClear(ink);
}

bool InkPress(PadInk* ink, PadButton button) {
    if (!ink->open) return false;
    switch (button) {
        case PAD_OK:
            InkFinish(ink, ink->strokes.empty() ? SIGN_NOTHING : SIGN_OK);
            return true;
        case PAD_CLEAR:
            InkClear(ink);
            return false;
        case PAD_CANCEL:
        case PAD_CLOSE:
            InkFinish(ink, SIGN_CANCELLED);
            return true;
    }
    return false;
}

bool InkTakeOutcome(PadInk* ink, PadOutcome* outcome) {
    if (!ink->ended) return false;
    ink->ended = false;
    *outcome = std::move(ink->outcome);
    return true;
}

std::vector<DrawSegment> InkSegments(const PadInk& ink) {
    std::vector<DrawSegment> segments;
    for (const Stroke& stroke : ink.strokes) {
        for (std::size_t i = 0; i < stroke.size(); ++i) {
            const PenSample& a = stroke[i > 0 ? i - 1 : 0];
            const PenSample& b = stroke[i];
            const double pressure = (a.pressure + b.pressure) / 2;
            if (pressure <= 0) continue;
            segments.push_back({a.x / ink.scaleX, a.y / ink.scaleY, b.x / ink.scaleX,
                                b.y / ink.scaleY,
                                std::max(1.0, InkWidthAt(ink.inkWidth, pressure) / ink.scaleX)});
        }
    }
    return segments;
}

}  // namespace companion
