// onscreen_pad.h: the on-screen pad, a signing window driven from the companion's own loop.
#pragma once

#include <cstdint>
#include <string>

#include "pad_model.h"
#include "platform/platform.h"
#include "vlqx7310.h"

namespace companion {

/// What the host asked of the signing beyond its parameter block.
struct PadRequest {
    SignatureRule rule;
    std::uint32_t limitSeconds = 0;  ///< 0: no limit of the pad's own
    std::string language;            ///< a BCP 47 tag; empty: the system's
    std::string documentText;        ///< UTF-8; empty: none shown
};

/// Whether this build and machine can show the window; loads the toolkit on first call.
bool OnScreenPadAvailable();

/// Shows the signing window for the block; false when it cannot be shown. An empty logo path
/// shows none; a path that cannot be decoded shows none either.
bool OnScreenPadOpen(const SignParamBlock& block, const VlqxString& logoPath,
                     const PadRequest& request = PadRequest{});

/// Serves the window's events that are ready and ends the signing at its limit; never waits.
void OnScreenPadPump();

/// True when the open window's keyboard handling took the message: it is not to be dispatched.
bool OnScreenPadTakeMessage(const PlatMsg& msg);

/// How long the companion may wait for its messages before the next OnScreenPadPump.
std::uint32_t OnScreenPadPumpInterval();

/// Replaces the logo of an open window; empty takes it away. Nothing when no window is open.
void OnScreenPadSetLogo(const VlqxString& logoPath);

/// Closes an open window; its outcome is SIGN_ABORTED.
void OnScreenPadAbort();

/// True once for each signing that has ended, with its outcome; the window is then gone.
bool OnScreenPadTakeOutcome(PadOutcome* outcome);

}  // namespace companion
