// pad_window.h: what a window toolkit does for the on-screen pad. The window only shows what it
// is given and reports the pen and the buttons; the ink, the rule and the outcome live below it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pad_model.h"
#include "pad_text.h"
#include "platform/platform.h"
#include "vlqx7310.h"

namespace companion {

/// What a window shows.
struct PadWindowSpec {
    PadLayout layout;
    std::uint32_t inkColor = 0;  ///< 0xAARRGGBB; shown opaque
    VlqxString prompt;
    VlqxString logoPath;  ///< empty: no logo; a file that cannot be decoded shows none either
    const PadCatalogue* texts = nullptr;  ///< every text the window shows besides the prompt
    /// What the signer agrees to, UTF-8, shown scrollable above the area (layout.withDocument);
    /// line feeds break lines.
    std::string documentText;
};

/// What the window reports, in pixels of the signing area. Called on the companion's thread,
/// from inside Pump or the companion's message dispatch.
struct PadWindowEvents {
    void (*input)(const PadInput& input);
    /// May close the window (Close) before it returns.
    void (*press)(PadButton button);
    /// The ink to draw now.
    std::vector<DrawSegment> (*segments)();
    /// Which buttons are enabled; asked again on each Redraw.
    PadView (*view)();
    /// The status line: the time left in the last seconds, else why OK is disabled or that it
    /// is ready; UTF-8.
    std::string (*status)();
};

struct PadWindowOps {
    /// Whether the window can be shown on this machine (GTK needs a display); may start the
    /// toolkit.
    bool (*Available)();
    /// Shows the one window; false when it cannot. The events stay valid until Close.
    bool (*Open)(const PadWindowSpec& request, const PadWindowEvents* events);
    /// The ink or the view has changed.
    void (*Redraw)();
    void (*SetLogo)(const VlqxString& logoPath);
    /// Closes the window; nothing when none is open.
    void (*Close)();
    /// Serves the toolkit's events that are ready; never waits.
    void (*Pump)();
    /// The longest the companion's loop may wait between two Pump calls while a window is open;
    /// kPlatInfinite when the toolkit's events are the thread's own window messages.
    std::uint32_t pumpIntervalMs;
    /// The user's interface language as the system names it ("de_CH.UTF-8", "de-CH"); empty
    /// when it cannot tell.
    std::string (*SystemLanguage)();
    /// Takes the thread's message before it is dispatched when the window's keyboard handling
    /// (dialog navigation, its shortcuts) uses it; null where the toolkit has its own loop.
    bool (*TakeMessage)(const PlatMsg* msg);
};

/// The toolkit's window, loaded on first use; null when this build or machine has none.
const PadWindowOps* LoadPadWindow();

}  // namespace companion
