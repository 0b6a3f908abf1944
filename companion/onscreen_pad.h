// onscreen_pad.h: the on-screen pad, a signing window driven from the companion's own loop.
#pragma once

#include <cstdint>

#include "pad_ink.h"
#include "vlqx7310.h"

namespace companion {

/// Whether this build and machine can show the window; loads the toolkit on first call.
bool OnScreenPadAvailable();

/// Shows the signing window for the block; false when it cannot be shown. An empty logo path
/// shows none; a path that cannot be decoded shows none either.
bool OnScreenPadOpen(const SignParamBlock& block, const VlqxString& logoPath);

/// Serves the window's events that are ready; never waits.
void OnScreenPadPump();

/// How long the companion may wait for its messages before the next OnScreenPadPump.
std::uint32_t OnScreenPadPumpInterval();

/// Replaces the logo of an open window; empty takes it away. Nothing when no window is open.
void OnScreenPadSetLogo(const VlqxString& logoPath);

/// Closes an open window; its outcome is SIGN_ABORTED.
void OnScreenPadAbort();

/// True once for each signing that has ended, with its outcome; the window is then gone.
bool OnScreenPadTakeOutcome(PadOutcome* outcome);

}  // namespace companion
