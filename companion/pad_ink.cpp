// pad_ink.cpp: the on-screen pad's layout, ink recording, drawing and buttons, the same on
// every target.
#include "pad_ink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ink_smooth.h"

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
    std::vector<Part> parts = {
        {"client", 0, 0, layout.ClientWidth(), layout.ClientHeight()},
        {"logo", PadLayout::kMargin, PadLayout::kMargin, PadLayout::kLogoWidth,
         PadLayout::kLogoHeight},
        {"prompt", layout.PromptLeft(), PadLayout::kMargin, layout.PromptWidth(),
         layout.HeaderHeight()},
        {"area", PadLayout::kMargin, layout.AreaTop(), layout.areaWidth, layout.areaHeight},
        {"ok", layout.ButtonLeft(0), layout.ButtonsTop(), PadLayout::kButtonWidth,
         PadLayout::kButtonHeight},
        {"undo", layout.ButtonLeft(1), layout.ButtonsTop(), PadLayout::kButtonWidth,
         PadLayout::kButtonHeight},
        {"clear", layout.ButtonLeft(2), layout.ButtonsTop(), PadLayout::kButtonWidth,
         PadLayout::kButtonHeight},
        {"cancel", layout.ButtonLeft(3), layout.ButtonsTop(), PadLayout::kButtonWidth,
         PadLayout::kButtonHeight},
        {"status", PadLayout::kMargin, layout.StatusTop(),
         layout.ClientWidth() - 2 * PadLayout::kMargin, PadLayout::kStatusHeight},
    };
    if (layout.withDocument)
        parts.insert(parts.begin() + 3,
                     {"document", PadLayout::kMargin, layout.DocumentTop(),
                      layout.ClientWidth() - 2 * PadLayout::kMargin, PadLayout::kDocumentHeight});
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

namespace {

// Far enough back for a history that repeats the previous event's, short enough that a long
// stroke costs nothing per reading.
constexpr std::size_t kDuplicateReach = 256;

std::int64_t MsSinceOpened(const PadInk& ink) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 ink.opened)
        .count();
}

bool SameReading(const PenSample& a, const PenSample& b) {
    return a.deviceTimeUs == b.deviceTimeUs && a.x == b.x && a.y == b.y &&
           a.pressure == b.pressure && a.tiltX == b.tiltX && a.tiltY == b.tiltY &&
           a.rotation == b.rotation && a.down == b.down;
}

bool AlreadyHeld(const Stroke& stroke, const PenSample& sample) {
    const std::size_t reach = std::min(stroke.size(), kDuplicateReach);
    for (std::size_t i = stroke.size(); i > stroke.size() - reach; --i)
        if (SameReading(stroke[i - 1], sample)) return true;
    return false;
}

void BeginStroke(PadInk* ink, const PadInput& input) {
    ink->strokes.emplace_back();
    StrokeInfo info;
    info.tool = input.tool;
    info.serial = input.serial;
    info.measured = kPenAllChannels;  // narrowed by each reading
    ink->info.push_back(info);
    ink->inStroke = true;
    ink->strokeDeviceUs = -1;
    // After the previous stroke's last time, whose device clock may have run ahead of ours.
    std::int64_t anchor = MsSinceOpened(*ink);
    for (auto s = ink->strokes.rbegin() + 1; s != ink->strokes.rend(); ++s)
        if (!s->empty()) {
            anchor = std::max(anchor, s->back().timeMs);
            break;
        }
    ink->strokeAnchorMs = anchor;
}

void EndStroke(PadInk* ink) {
    if (!ink->inStroke) return;
    ink->inStroke = false;
    if (ink->strokes.back().empty()) {
        ink->strokes.pop_back();
        ink->info.pop_back();
    }
}

void AddReading(PadInk* ink, const PadPoint& p) {
    PenSample s{};
    s.x = p.x * ink->scaleX;
    s.y = p.y * ink->scaleY;
    // The drawing needs a width where the device gives no pressure; the stroke's channels say
    // that it is a default.
    s.pressure = (p.has & PEN_PRESSURE) != 0 ? std::clamp(p.pressure, 0.0, 1.0) : 1.0;
    s.tiltX = (p.has & PEN_TILT_X) != 0 ? p.tiltX : 0;
    s.tiltY = (p.has & PEN_TILT_Y) != 0 ? p.tiltY : 0;
    s.rotation = (p.has & PEN_ROTATION) != 0 ? p.rotation : 0;
    s.down = (p.has & PEN_CONTACT) != 0 ? p.down : true;
    s.deviceTimeUs = (p.has & PEN_DEVICE_TIME) != 0 ? p.deviceTimeUs : -1;
    Stroke& stroke = ink->strokes.back();
    if (s.deviceTimeUs >= 0 && AlreadyHeld(stroke, s)) return;
    if (s.deviceTimeUs >= 0) {
        if (ink->strokeDeviceUs < 0) ink->strokeDeviceUs = s.deviceTimeUs;
        const std::int64_t sinceUs = s.deviceTimeUs - ink->strokeDeviceUs;
        // Floor, so that a reading older than the stroke's first lands before it.
        const std::int64_t sinceMs = sinceUs >= 0 ? sinceUs / 1000 : -((-sinceUs + 999) / 1000);
        s.timeMs = std::max<std::int64_t>(0, ink->strokeAnchorMs + sinceMs);
    } else {
        s.timeMs = MsSinceOpened(*ink);
    }
    ink->info.back().measured &= p.has;
    stroke.push_back(s);
}

}  // namespace

void InkInput(PadInk* ink, const PadInput& input) {
    if (!ink->open) return;
    if (input.kind == PAD_INPUT_DOWN) {
        EndStroke(ink);  // a down without the previous up
        BeginStroke(ink, input);
    } else if (!ink->inStroke) {
        return;  // the tool hovers between strokes, or its stroke was cleared
    }
    if (!input.points.empty()) ++ink->info.back().events;
    for (const PadPoint& p : input.points) AddReading(ink, p);
    if (input.kind == PAD_INPUT_UP || input.kind == PAD_INPUT_LEAVE) EndStroke(ink);
}

void InkClear(PadInk* ink) {
    ink->strokes.clear();
    ink->info.clear();
    ink->inStroke = false;
}

void InkUndo(PadInk* ink) {
    if (ink->strokes.empty()) return;
    ink->strokes.pop_back();
    ink->info.pop_back();
    ink->inStroke = false;
}

void InkFinish(PadInk* ink, std::int32_t code) {
    if (!ink->open) return;
    ink->open = false;
    ink->ended = true;
    ink->outcome = PadOutcome{};
    ink->outcome.code = code;
    if (code == SIGN_OK) {
        ink->outcome.strokes = std::move(ink->strokes);
        ink->outcome.info = std::move(ink->info);
    }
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
        case PAD_UNDO:
            InkUndo(ink);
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
    for (const Stroke& raw : ink.strokes) {
        const Stroke stroke = SmoothStroke(raw);
        for (std::size_t i = 0; i < stroke.size(); ++i) {
            // After a hovering sample a touch begins again with a dot.
            const PenSample& a = stroke[i > 0 && stroke[i - 1].down ? i - 1 : i];
            const PenSample& b = stroke[i];
            const double pressure = (a.pressure + b.pressure) / 2;
            if (pressure <= 0 || !a.down || !b.down) continue;
            segments.push_back({a.x / ink.scaleX, a.y / ink.scaleY, b.x / ink.scaleX,
                                b.y / ink.scaleY,
                                std::max(1.0, InkWidthAt(ink.inkWidth, pressure) / ink.scaleX)});
        }
    }
    return segments;
}

}  // namespace companion
