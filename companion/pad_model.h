// pad_model.h: what the signer may do on the pad and when, the same for every window toolkit:
// the signature rule that enables OK, undo and clear, and the countdown to the host's limit.
#pragma once

#include <cstdint>
#include <vector>

#include "pad_ink.h"

namespace companion {

/// The least a signature must be before OK takes it; 0 leaves a measure unbounded. Lengths are
/// in millimetres on the screen.
struct SignatureRule {
    std::uint32_t minStrokes = 1;
    std::uint32_t minPathMm = 20;     ///< inked path, summed over the strokes
    std::uint32_t minExtentMm = 10;   ///< the larger side of the ink's bounding box
    std::uint32_t minDurationMs = 0;  ///< pen-down time, summed over the strokes
};

/// The first measure the ink falls short in, in the order a signer is told; the catalogue has
/// one text per value.
enum RuleShortfall {
    RULE_HOLDS,
    RULE_EMPTY,  ///< nothing drawn, whatever the rule
    RULE_FEW_STROKES,
    RULE_SHORT_PATH,
    RULE_SMALL,
    RULE_QUICK,
};

struct InkMeasures {
    std::size_t strokes = 0;  ///< strokes that left ink
    double pathMm = 0;
    double extentMm = 0;
    std::int64_t durationMs = 0;
};

/// Only samples with the pen down count: a hovering reading leaves no ink.
InkMeasures MeasureInk(const std::vector<Stroke>& strokes, double pixelsPerMm);
RuleShortfall CheckRule(const SignatureRule& rule, const InkMeasures& measures);

/// A signing window's state below its toolkit.
struct PadModel {
    PadInk ink;
    SignatureRule rule;
    double pixelsPerMm = 96 / 25.4;    ///< pixels of the image per millimetre on the screen
    std::int64_t limitMs = 0;          ///< since the window opened; 0: no limit
    std::int64_t countdownMs = 10000;  ///< shown in the limit's last stretch
};

/// What the window shows beside the ink.
struct PadView {
    bool okEnabled = false;
    RuleShortfall why = RULE_EMPTY;
    bool undoEnabled = false;
    bool clearEnabled = false;
    int countdownSeconds = -1;  ///< whole seconds left, rounded up; -1: not shown
};

struct PadModelStart {
    PadLayout layout;
    std::int32_t width = 0, height = 0, inkWidth = 1;
    SignatureRule rule;
    double screenDpi = 96;
    std::int64_t limitMs = 0;
};

void ModelStart(PadModel* model, const PadModelStart& start);
void ModelInput(PadModel* model, const PadInput& input);
/// What the button does; true when it ended the signing (the window is to close). OK ends it
/// only while the rule holds; Undo takes the last stroke, or the one under way, away.
bool ModelPress(PadModel* model, PadButton button);
/// At the limit the signing ends as an aborted one and keeps no ink; true when it ended now.
bool ModelTick(PadModel* model, std::int64_t nowMs);
PadView ModelView(const PadModel& model, std::int64_t nowMs);

}  // namespace companion
