// onscreen_pad_none.cpp: a build without a window toolkit has no on-screen pad (start code 101).
#include "onscreen_pad.h"

namespace companion {

bool OnScreenPadAvailable() { return false; }
bool OnScreenPadOpen(const SignParamBlock&, const VlqxString&) { return false; }
void OnScreenPadPump() {}
void OnScreenPadSetLogo(const VlqxString&) {}
void OnScreenPadAbort() {}
bool OnScreenPadTakeOutcome(PadOutcome*) { return false; }

}  // namespace companion
