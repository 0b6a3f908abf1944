// pad_ink.h: the on-screen pad's model, the same for every window toolkit: layout, the ink
// recorded in it, the segments a window draws and what each button does.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "signing.h"

namespace companion {

/// Where the window puts its parts, in pixels of its client area. Both targets lay the window
/// out alike, so that the UI tests can point at the signing area and the buttons.
struct PadLayout {
    static constexpr int kMargin = 12;
    static constexpr int kLogoWidth = 160;
    static constexpr int kLogoHeight = 60;
    /// The shown document text's box, scrolled within.
    static constexpr int kDocumentHeight = 120;
    static constexpr int kButtonWidth = 96;
    static constexpr int kButtonHeight = 32;
    static constexpr int kButtonGap = 8;
    static constexpr int kButtons = 4;
    /// The line below the buttons: why OK is disabled, or the time left.
    static constexpr int kStatusHeight = 24;
    /// The signing area's largest size on screen; a larger image is shown scaled down.
    static constexpr int kMaxAreaWidth = 800;
    static constexpr int kMaxAreaHeight = 400;

    int areaWidth = 0;  ///< the image's size, scaled down to fit when it is larger
    int areaHeight = 0;
    /// The prompt's wrapped height as the toolkit measures it; at least the logo's.
    int promptHeight = kLogoHeight;
    bool withDocument = false;
    int HeaderHeight() const { return promptHeight > kLogoHeight ? promptHeight : kLogoHeight; }
    int DocumentTop() const { return kMargin + HeaderHeight() + kMargin; }
    int AreaTop() const { return DocumentTop() + (withDocument ? kDocumentHeight + kMargin : 0); }
    int ButtonsTop() const { return AreaTop() + areaHeight + kMargin; }
    /// Left edge of button i: 0 OK, 1 Undo, 2 Clear, 3 Cancel.
    int ButtonLeft(int i) const { return kMargin + i * (kButtonWidth + kButtonGap); }
    int ClientWidth() const {
        const int buttons = kButtons * kButtonWidth + (kButtons - 1) * kButtonGap;
        return kMargin * 2 + (areaWidth > buttons ? areaWidth : buttons);
    }
    int StatusTop() const { return ButtonsTop() + kButtonHeight + kButtonGap; }
    int ClientHeight() const { return StatusTop() + kStatusHeight + kMargin; }
    int PromptLeft() const { return kMargin * 2 + kLogoWidth; }
    int PromptWidth() const {
        const int w = ClientWidth() - PromptLeft() - kMargin;
        return w > 1 ? w : 1;
    }
};

/// The layout for an image of width x height (both already checked to be in range).
PadLayout LayoutFor(std::int32_t width, std::int32_t height);

/// The layout as lines "NAME X Y WIDTH HEIGHT" (client, logo, prompt, document when shown,
/// area, ok, undo, clear, cancel, status),
/// for the UI tests to point at.
std::string LayoutText(const PadLayout& layout);

/// One straight piece of ink to draw, in pixels of the signing area.
struct DrawSegment {
    double x0, y0, x1, y1;
    double width;  ///< at least 1
};

/// What the signer can press; Close is the window's own close button.
enum PadButton { PAD_OK, PAD_CLEAR, PAD_CANCEL, PAD_CLOSE, PAD_UNDO };

/// How a signing in the window ended.
struct PadOutcome {
    std::int32_t code = SIGN_OK;   ///< SIGN_OK, SIGN_CANCELLED, SIGN_ABORTED or SIGN_NOTHING
    std::vector<Stroke> strokes;   ///< in pixels of the image, time since the window opened
    std::vector<StrokeInfo> info;  ///< one per stroke
};

/// One reading of the tool as the toolkit gives it, in pixels of the signing area.
struct PadPoint {
    double x = 0, y = 0;
    double pressure = 0;  ///< 0 to 1
    double tiltX = 0, tiltY = 0, rotation = 0;
    bool down = true;
    std::int64_t deviceTimeUs = -1;
    std::uint32_t has = 0;  ///< PenChannel bits this reading carries
};

enum PadInputKind {
    PAD_INPUT_DOWN,   ///< the tool touches: a stroke begins
    PAD_INPUT_MOVE,   ///< taken only while a stroke is under way
    PAD_INPUT_UP,     ///< the stroke ends after the event's readings
    PAD_INPUT_LEAVE,  ///< the tool left the window or its capture: the stroke ends
};

/// One input event of the toolkit with every reading it carries: the ones the toolkit merged
/// into it (its backlog or history), oldest first, then the event's own.
struct PadInput {
    PadInputKind kind = PAD_INPUT_MOVE;
    PenTool tool = TOOL_UNKNOWN;
    std::uint64_t serial = 0;
    std::vector<PadPoint> points;
};

/// The strokes of an open window and the outcome of the last signing that ended in it; points
/// come in pixels of the signing area and are kept in pixels of the image.
struct PadInk {
    std::vector<Stroke> strokes;
    std::vector<StrokeInfo> info;  ///< one per stroke
    bool inStroke = false;
    bool open = false;
    double scaleX = 1, scaleY = 1;  ///< image pixels per area pixel
    std::int32_t inkWidth = 1;
    std::chrono::steady_clock::time_point opened;
    /// The stroke's clock: its first device time and the timeMs given to it.
    std::int64_t strokeDeviceUs = -1;
    std::int64_t strokeAnchorMs = 0;
    bool ended = false;
    PadOutcome outcome;
};

/// Starts a signing in an area laid out for a width x height image.
void InkStart(PadInk* ink, const PadLayout& layout, std::int32_t width, std::int32_t height,
              std::int32_t inkWidth);
/// Takes every reading of the event once, in the order of arrival. A reading equal in every
/// channel to one the stroke already holds with the same device time (a toolkit's history that
/// repeats what an earlier event delivered) is dropped; readings with the same or an earlier
/// device time that differ are kept where they arrived. Times since the window opened follow
/// the device's clock within a stroke and never go back from one stroke to the next.
void InkInput(PadInk* ink, const PadInput& input);
void InkClear(PadInk* ink);
/// Takes the last stroke away; one under way ends with it and takes no more readings.
void InkUndo(PadInk* ink);
/// Ends the signing with the code; only SIGN_OK keeps the strokes. Nothing once ended.
void InkFinish(PadInk* ink, std::int32_t code);
/// What the button does to the signing; true when it ended it (the window is to close).
bool InkPress(PadInk* ink, PadButton button);
/// True once for each ended signing, with its outcome.
bool InkTakeOutcome(PadInk* ink, PadOutcome* outcome);

/// The ink as the window shows it, on the smoothed strokes: a dot at each stroke's first sample
/// and where a touch follows a hovering sample, then one segment from each point to the next,
/// skipping those without pressure or with a hovering end.
std::vector<DrawSegment> InkSegments(const PadInk& ink);

}  // namespace companion
