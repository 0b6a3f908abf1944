// pad_model.cpp: the signature rule, undo and the time limit of the on-screen pad.
#include "pad_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace companion {

InkMeasures MeasureInk(const std::vector<Stroke>& strokes, double pixelsPerMm) {
    InkMeasures m;
    double minX = std::numeric_limits<double>::max(), minY = minX;
    double maxX = std::numeric_limits<double>::lowest(), maxY = maxX;
    double pathPx = 0;
    for (const Stroke& stroke : strokes) {
        bool inked = false;
        const PenSample* last = nullptr;  // the previous sample, when it was down
        for (const PenSample& s : stroke) {
            if (!s.down) {
                last = nullptr;
                continue;
            }
            inked = true;
            minX = std::min(minX, s.x);
            maxX = std::max(maxX, s.x);
            minY = std::min(minY, s.y);
            maxY = std::max(maxY, s.y);
            if (last != nullptr) {
                pathPx += std::hypot(s.x - last->x, s.y - last->y);
                m.durationMs += s.timeMs - last->timeMs;
            }
            last = &s;
        }
        if (inked) ++m.strokes;
    }
    if (m.strokes > 0 && pixelsPerMm > 0) {
        m.pathMm = pathPx / pixelsPerMm;
        m.extentMm = std::max(maxX - minX, maxY - minY) / pixelsPerMm;
    }
    m.durationMs = std::max<std::int64_t>(0, m.durationMs);
    return m;
}

RuleShortfall CheckRule(const SignatureRule& rule, const InkMeasures& m) {
    if (m.strokes == 0) return RULE_EMPTY;
    if (m.strokes < rule.minStrokes) return RULE_FEW_STROKES;
    if (m.pathMm < rule.minPathMm) return RULE_SHORT_PATH;
    if (m.extentMm < rule.minExtentMm) return RULE_SMALL;
    if (m.durationMs < rule.minDurationMs) return RULE_QUICK;
    return RULE_HOLDS;
}

void ModelStart(PadModel* model, const PadModelStart& start) {
    *model = PadModel{};
    InkStart(&model->ink, start.layout, start.width, start.height, start.inkWidth);
    model->rule = start.rule;
    // The rule is about what the signer drew on the screen; the ink is kept in image pixels.
    model->pixelsPerMm = start.screenDpi / 25.4 * model->ink.scaleX;
    model->limitMs = start.limitMs;
}

void ModelInput(PadModel* model, const PadInput& input) { InkInput(&model->ink, input); }

namespace {

RuleShortfall Shortfall(const PadModel& model) {
    return CheckRule(model.rule, MeasureInk(model.ink.strokes, model.pixelsPerMm));
}

}  // namespace

bool ModelPress(PadModel* model, PadButton button) {
    if (button == PAD_OK && Shortfall(*model) != RULE_HOLDS) return false;
    return InkPress(&model->ink, button);
}

bool ModelTick(PadModel* model, std::int64_t nowMs) {
    if (!model->ink.open || model->limitMs <= 0 || nowMs < model->limitMs) return false;
    InkFinish(&model->ink, SIGN_ABORTED);
    return true;
}

PadView ModelView(const PadModel& model, std::int64_t nowMs) {
    PadView view;
    view.why = Shortfall(model);
    view.okEnabled = model.ink.open && view.why == RULE_HOLDS;
    view.undoEnabled = view.clearEnabled = model.ink.open && !model.ink.strokes.empty();
    if (model.ink.open && model.limitMs > 0 && nowMs >= model.limitMs - model.countdownMs) {
        const std::int64_t left = std::max<std::int64_t>(0, model.limitMs - nowMs);
        view.countdownSeconds = static_cast<int>((left + 999) / 1000);
    }
    return view;
}

}  // namespace companion
