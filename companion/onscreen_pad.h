// onscreen_pad.h: the on-screen pad, a signing window driven from the companion's own loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "signing.h"
#include "vlqx7310.h"

namespace companion {

/// Where the window puts its parts, in pixels of its client area. Both targets lay the window
/// out alike, so that the UI tests can point at the signing area and the buttons.
struct PadLayout {
    static constexpr int kMargin = 12;
    static constexpr int kLogoWidth = 160;
    static constexpr int kLogoHeight = 60;
    static constexpr int kAreaTop = kMargin + kLogoHeight + kMargin;  ///< 84
    static constexpr int kButtonWidth = 96;
    static constexpr int kButtonHeight = 32;
    static constexpr int kButtonGap = 8;
    /// The signing area's largest size on screen; a larger image is shown scaled down.
    static constexpr int kMaxAreaWidth = 800;
    static constexpr int kMaxAreaHeight = 400;

    int areaWidth = 0;  ///< the image's size, scaled down to fit when it is larger
    int areaHeight = 0;
    int ButtonsTop() const { return kAreaTop + areaHeight + kMargin; }
    /// Left edge of button i: 0 OK, 1 Clear, 2 Cancel.
    int ButtonLeft(int i) const { return kMargin + i * (kButtonWidth + kButtonGap); }
    int ClientWidth() const {
        const int buttons = 3 * kButtonWidth + 2 * kButtonGap;
        return kMargin * 2 + (areaWidth > buttons ? areaWidth : buttons);
    }
    int ClientHeight() const { return ButtonsTop() + kButtonHeight + kMargin; }
};

/// The layout for an image of width x height (both already checked to be in range).
PadLayout LayoutFor(std::int32_t width, std::int32_t height);

/// How a signing in the window ended.
struct PadOutcome {
    std::int32_t code = SIGN_OK;  ///< SIGN_OK, SIGN_CANCELLED, SIGN_ABORTED or SIGN_NOTHING
    std::vector<Stroke> strokes;  ///< in pixels of the image, time since the window opened
};

/// The strokes of an open window and the outcome of the last signing that ended in it; each
/// window keeps one, and records into it in pixels of its signing area.
struct PadInk {
    std::vector<Stroke> strokes;  ///< in pixels of the image
    bool inStroke = false;
    double scaleX = 1, scaleY = 1;  ///< image pixels per area pixel
    std::chrono::steady_clock::time_point opened;
    bool ended = false;
    PadOutcome outcome;
};

/// Starts a signing in an area laid out for a width x height image.
void InkStart(PadInk* ink, const PadLayout& layout, std::int32_t width, std::int32_t height);
void InkBeginStroke(PadInk* ink, double areaX, double areaY, double pressure);
/// Adds a point to the stroke under way; nothing outside a stroke.
void InkAddPoint(PadInk* ink, double areaX, double areaY, double pressure);
void InkEndStroke(PadInk* ink);
void InkClear(PadInk* ink);
/// Ends the signing with the code; only SIGN_OK keeps the strokes.
void InkFinish(PadInk* ink, std::int32_t code);
/// True once for each ended signing, with its outcome.
bool InkTakeOutcome(PadInk* ink, PadOutcome* outcome);

/// Whether this build and machine can show the window (GTK needs a display).
bool OnScreenPadAvailable();

/// Shows the signing window for the block; false when it cannot be shown. An empty logo path
/// shows none; a path that cannot be decoded shows none either.
bool OnScreenPadOpen(const SignParamBlock& block, const VlqxString& logoPath);

/// One non-blocking turn of the window's event handling; the companion calls it every turn.
void OnScreenPadPump();

/// Replaces the logo of an open window; empty takes it away. Nothing when no window is open.
void OnScreenPadSetLogo(const VlqxString& logoPath);

/// Closes an open window; its outcome is SIGN_ABORTED.
void OnScreenPadAbort();

/// True once for each signing that has ended, with its outcome; the window is then gone.
bool OnScreenPadTakeOutcome(PadOutcome* outcome);

}  // namespace companion
