// pad_model_test.cpp: the on-screen pad's signature rule, undo and clear, and its time limit.
#include "pad_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "signing.h"

namespace companion {
namespace {

constexpr double kPxPerMm = 96 / 25.4;  // the pad's screen pixels at 96 dpi

struct Pt {
    double xMm, yMm;
};

// A stroke through the points, in millimetres on the screen, one reading every stepMs.
struct Draw {
    std::vector<Pt> points;
    int stepMs = 20;
};

std::vector<Pt> Line(Pt from, Pt to, int steps) {
    std::vector<Pt> out;
    for (int i = 0; i <= steps; ++i)
        out.push_back({from.xMm + (to.xMm - from.xMm) * i / steps,
                       from.yMm + (to.yMm - from.yMm) * i / steps});
    return out;
}

// Back and forth between x0 and x1 mm, n times, drifting down a little.
std::vector<Pt> Zigzag(double x0, double x1, double y, int n) {
    std::vector<Pt> out;
    for (int i = 0; i <= n; ++i) out.push_back({i % 2 == 0 ? x0 : x1, y + i * 0.2});
    return out;
}

// A name-sized wave: 70 mm wide, 8 mm high.
std::vector<Pt> Wave() {
    std::vector<Pt> out;
    for (int i = 0; i <= 140; ++i) out.push_back({5 + i * 0.5, 20 + 4 * std::sin(i / 6.0)});
    return out;
}

class PadModelTest : public ::testing::Test {
  protected:
    // A 400 x 200 image unless told; larger images are shown scaled down.
    void Open(SignatureRule rule = SignatureRule{}, std::int64_t limitMs = 0, int width = 400,
              int height = 200) {
        PadModelStart start;
        start.layout = LayoutFor(width, height);
        start.width = width;
        start.height = height;
        start.inkWidth = 3;
        start.rule = rule;
        start.limitMs = limitMs;
        ModelStart(&model_, start);
    }

    PadInput Event(PadInputKind kind, Pt p, bool down = true) {
        PadInput input;
        input.kind = kind;
        input.tool = TOOL_PEN;
        PadPoint point;
        point.x = p.xMm * kPxPerMm;  // the area's pixels are the screen's
        point.y = p.yMm * kPxPerMm;
        point.down = down;
        point.deviceTimeUs = clockUs_;
        point.has = PEN_DEVICE_TIME | PEN_CONTACT;
        input.points.push_back(point);
        return input;
    }

    void Stroke(const Draw& d, bool lift = true) {
        for (std::size_t i = 0; i < d.points.size(); ++i) {
            ModelInput(&model_, Event(i == 0 ? PAD_INPUT_DOWN : PAD_INPUT_MOVE, d.points[i]));
            clockUs_ += d.stepMs * 1000;
        }
        if (lift) ModelInput(&model_, PadInput{PAD_INPUT_UP, TOOL_PEN, 0, {}});
        clockUs_ += 200000;
    }

    PadView View(std::int64_t nowMs = 0) const { return ModelView(model_, nowMs); }

    PadModel model_;
    std::int64_t clockUs_ = 5000000;
};

TEST_F(PadModelTest, TheRuleTellsADrawnSignatureFromADotOrAScribble) {
    SignatureRule twoStrokes;
    twoStrokes.minStrokes = 2;
    SignatureRule slow;
    slow.minDurationMs = 3000;
    SignatureRule none{0, 0, 0, 0};

    std::vector<Draw> taps;
    for (int i = 0; i < 12; ++i) taps.push_back({{{5.0 + i * 5, 20}}});
    std::vector<Draw> ticks;  // initials-like: eight 4 mm strokes across 50 mm
    for (int i = 0; i < 8; ++i) ticks.push_back({Line({5.0 + i * 6, 20}, {8.0 + i * 6, 23}, 4)});

    struct Case {
        const char* name;
        SignatureRule rule;
        std::vector<Draw> strokes;
        RuleShortfall expected;
    };
    const Case cases[] = {
        {"nothing drawn", {}, {}, RULE_EMPTY},
        {"nothing drawn, even without a rule", none, {}, RULE_EMPTY},
        {"a dot", {}, {{{{30, 20}}}}, RULE_SHORT_PATH},
        {"a click that moved a pixel", {}, {{{{30, 20}, {30.2, 20}}}}, RULE_SHORT_PATH},
        {"a dot passes a rule that asks nothing", none, {{{{30, 20}}}}, RULE_HOLDS},
        {"a short scribble", {}, {{Zigzag(10, 14, 20, 3)}}, RULE_SHORT_PATH},
        {"a long scribble in one small spot", {}, {{Zigzag(10, 14, 20, 12)}}, RULE_SMALL},
        {"a long name", {}, {{Wave()}}, RULE_HOLDS},
        {"many short strokes", {}, ticks, RULE_HOLDS},
        {"many taps spread wide", {}, taps, RULE_SHORT_PATH},
        {"one stroke where the host asks for two", twoStrokes, {{Wave()}}, RULE_FEW_STROKES},
        {"two strokes where the host asks for two", twoStrokes, {{Wave()}, {Wave()}}, RULE_HOLDS},
        {"a name drawn faster than the host's minimum", slow, {{Wave()}}, RULE_QUICK},
        {"a name drawn slowly enough", slow, {{Wave(), 30}}, RULE_HOLDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.rule);
        for (const Draw& d : c.strokes) Stroke(d);
        const PadView view = View();
        EXPECT_EQ(view.why, c.expected);
        EXPECT_EQ(view.okEnabled, c.expected == RULE_HOLDS);
        // OK ends the signing exactly when it is enabled.
        EXPECT_EQ(ModelPress(&model_, PAD_OK), c.expected == RULE_HOLDS);
        PadOutcome outcome;
        EXPECT_EQ(InkTakeOutcome(&model_.ink, &outcome), c.expected == RULE_HOLDS);
        if (c.expected == RULE_HOLDS) {
            EXPECT_EQ(outcome.code, SIGN_OK);
            EXPECT_EQ(outcome.strokes.size(), c.strokes.size());
        }
    }
}

TEST_F(PadModelTest, HoveringReadingsAreNotInk) {
    Open(SignatureRule{0, 0, 0, 0});
    ModelInput(&model_, Event(PAD_INPUT_DOWN, {5, 20}, false));
    ModelInput(&model_, Event(PAD_INPUT_MOVE, {75, 20}, false));
    EXPECT_EQ(View().why, RULE_EMPTY);
    EXPECT_FALSE(ModelPress(&model_, PAD_OK));
}

TEST_F(PadModelTest, TheRuleMeasuresTheScreenNotTheImage) {
    // A 1600 x 800 image is shown at half size: 30 mm drawn on the screen are 30 mm.
    Open(SignatureRule{}, 0, 1600, 800);
    ASSERT_DOUBLE_EQ(model_.ink.scaleX, 2.0);
    Stroke({Line({5, 20}, {35, 20}, 30)});
    const InkMeasures m = MeasureInk(model_.ink.strokes, model_.pixelsPerMm);
    EXPECT_NEAR(m.pathMm, 30, 0.01);
    EXPECT_NEAR(m.extentMm, 30, 0.01);
    EXPECT_EQ(m.durationMs, 30 * 20);
    EXPECT_TRUE(View().okEnabled);
}

TEST_F(PadModelTest, UndoAndClearLeaveOnlyWhatIsFinallyAccepted) {
    enum Step { LONG, SHORT, UNDO, CLEAR, OK, HALF };  // HALF: a long stroke, pen still down
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool okEnabledAtEnd;      // before the last step when it is OK
        std::int32_t code;        // -1: still open
        std::size_t strokesKept;  // in the outcome when it ended, else on the pad
        double firstStrokeXMm;    // where the first kept stroke begins; 0 none
    };
    const Case cases[] = {
        {"undo takes the last stroke", {LONG, SHORT, UNDO, OK}, true, SIGN_OK, 1, 5},
        {"undo of the only stroke disables OK", {LONG, UNDO, OK}, false, -1, 0, 0},
        {"undo on an empty pad changes nothing", {UNDO, UNDO, LONG, OK}, true, SIGN_OK, 1, 5},
        {"undo twice", {SHORT, LONG, SHORT, UNDO, UNDO, OK}, false, -1, 1, 40},
        {"clear, then a new signature", {LONG, SHORT, CLEAR, LONG, OK}, true, SIGN_OK, 1, 5},
        {"clear disables OK", {LONG, CLEAR, OK}, false, -1, 0, 0},
        {"undo of the stroke under way", {SHORT, HALF, UNDO, OK}, false, -1, 1, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        bool okEnabled = false;
        bool ended = false;
        for (Step s : c.steps) {
            switch (s) {
                case LONG:
                    Stroke({Wave()});
                    break;
                case SHORT:
                    Stroke({Line({40, 30}, {42, 30}, 2)});
                    break;
                case HALF:
                    Stroke({Wave()}, false);
                    break;
                case UNDO:
                case CLEAR:
                    EXPECT_FALSE(ModelPress(&model_, s == UNDO ? PAD_UNDO : PAD_CLEAR));
                    break;
                case OK:
                    okEnabled = View().okEnabled;
                    ended = ModelPress(&model_, PAD_OK);
                    break;
            }
        }
        EXPECT_EQ(okEnabled, c.okEnabledAtEnd);
        EXPECT_EQ(ended, c.code != -1);
        std::vector<companion::Stroke> kept = model_.ink.strokes;
        if (ended) {
            PadOutcome outcome;
            ASSERT_TRUE(InkTakeOutcome(&model_.ink, &outcome));
            EXPECT_EQ(outcome.code, c.code);
            EXPECT_EQ(outcome.info.size(), outcome.strokes.size());
            kept = outcome.strokes;
        }
        ASSERT_EQ(kept.size(), c.strokesKept);
        if (c.strokesKept > 0) {
            EXPECT_NEAR(kept[0][0].x / kPxPerMm, c.firstStrokeXMm, 0.01);
        }
        // A stroke taken away while under way takes no more readings.
        ModelInput(&model_, Event(PAD_INPUT_MOVE, {90, 40}));
        if (!ended) {
            EXPECT_EQ(model_.ink.strokes.size(), c.strokesKept);
        }
    }
}

TEST_F(PadModelTest, UndoAndClearAreEnabledOnlyWithInk) {
    Open();
    EXPECT_FALSE(View().undoEnabled);
    EXPECT_FALSE(View().clearEnabled);
    Stroke({{{30, 20}}});
    EXPECT_TRUE(View().undoEnabled);
    EXPECT_TRUE(View().clearEnabled);
    EXPECT_FALSE(View().okEnabled) << "a dot";
}

TEST_F(PadModelTest, TheCountdownShowsTheLastSecondsAndTheLimitAbortsWithoutInk) {
    Open(SignatureRule{}, 30000);
    struct Moment {
        std::int64_t nowMs;
        int shown;
    };
    const Moment moments[] = {{0, -1},    {19999, -1}, {20000, 10}, {20001, 10},
                              {25500, 5}, {29001, 1},  {29999, 1}};
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.nowMs);
        EXPECT_EQ(View(m.nowMs).countdownSeconds, m.shown);
        EXPECT_FALSE(ModelTick(&model_, m.nowMs));
    }
    Stroke({Wave()});
    Stroke({Wave()}, false);  // the pen is down when the time is up
    ASSERT_TRUE(View().okEnabled);
    EXPECT_TRUE(ModelTick(&model_, 30000));
    EXPECT_FALSE(ModelTick(&model_, 30001)) << "ends once";
    EXPECT_FALSE(ModelPress(&model_, PAD_OK)) << "too late";
    EXPECT_EQ(View(30001).countdownSeconds, -1) << "the window is gone";
    PadOutcome outcome;
    ASSERT_TRUE(InkTakeOutcome(&model_.ink, &outcome));
    EXPECT_EQ(outcome.code, SIGN_ABORTED);
    EXPECT_TRUE(outcome.strokes.empty());
    EXPECT_TRUE(outcome.info.empty());
}

TEST_F(PadModelTest, WithoutALimitNothingCountsDown) {
    Open();
    EXPECT_EQ(View(10000000).countdownSeconds, -1);
    EXPECT_FALSE(ModelTick(&model_, 10000000));
    // A limit shorter than the countdown counts from the start.
    Open(SignatureRule{}, 4000);
    EXPECT_EQ(View(0).countdownSeconds, 4);
}

}  // namespace
}  // namespace companion
