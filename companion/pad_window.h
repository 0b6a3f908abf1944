// pad_window.h: what a window toolkit does for the on-screen pad. The window only shows what it
// is given and reports the pen and the buttons; the ink and the outcome live in pad_ink.
#pragma once

#include <cstdint>
#include <vector>

#include "pad_ink.h"
#include "platform/platform.h"
#include "vlqx7310.h"

namespace companion {

/// What a window shows.
struct PadWindowSpec {
    PadLayout layout;
    std::uint32_t inkColor = 0;  ///< 0xAARRGGBB; shown opaque
    VlqxString prompt;
    VlqxString logoPath;  ///< empty: no logo; a file that cannot be decoded shows none either
};

/// What the window reports, in pixels of the signing area. Called on the companion's thread,
/// from inside Pump or the companion's message dispatch.
struct PadWindowEvents {
    void (*input)(const PadInput& input);
    /// May close the window (Close) before it returns.
    void (*press)(PadButton button);
    /// The ink to draw now.
    std::vector<DrawSegment> (*segments)();
};

struct PadWindowOps {
    /// Whether the window can be shown on this machine (GTK needs a display); may start the
    /// toolkit.
    bool (*Available)();
    /// Shows the one window; false when it cannot. The events stay valid until Close.
    bool (*Open)(const PadWindowSpec& request, const PadWindowEvents* events);
    /// The ink has changed.
    void (*Redraw)();
    void (*SetLogo)(const VlqxString& logoPath);
    /// Closes the window; nothing when none is open.
    void (*Close)();
    /// Serves the toolkit's events that are ready; never waits.
    void (*Pump)();
    /// The longest the companion's loop may wait between two Pump calls while a window is open;
    /// kPlatInfinite when the toolkit's events are the thread's own window messages.
    std::uint32_t pumpIntervalMs;
};

/// The toolkit's window, loaded on first use; null when this build or machine has none.
const PadWindowOps* LoadPadWindow();

}  // namespace companion
