// onscreen_pad.cpp: the on-screen pad's ink and buttons, shown through the toolkit's window.
#include "onscreen_pad.h"

#include <iterator>

#include "pad_window.h"

namespace companion {

namespace {

PadInk g_ink;
const PadWindowOps* g_window = nullptr;

void Closed() {
    if (g_window != nullptr) g_window->Close();
}

void Input(const PadInput& input) {
    const std::size_t before = g_ink.strokes.empty() ? 0 : g_ink.strokes.back().size();
    const std::size_t strokes = g_ink.strokes.size();
    InkInput(&g_ink, input);
    if (g_ink.strokes.size() != strokes ||
        (!g_ink.strokes.empty() && g_ink.strokes.back().size() != before))
        g_window->Redraw();
}

void Press(PadButton button) {
    if (InkPress(&g_ink, button))
        Closed();
    else
        g_window->Redraw();
}

std::vector<DrawSegment> Segments() { return InkSegments(g_ink); }

const PadWindowEvents kEvents = {Input, Press, Segments};

}  // namespace

bool OnScreenPadAvailable() {
    if (g_window == nullptr) g_window = LoadPadWindow();
    return g_window != nullptr && g_window->Available();
}

bool OnScreenPadOpen(const SignParamBlock& block, const VlqxString& logoPath) {
    if (g_ink.open || !OnScreenPadAvailable()) return false;
    PadWindowSpec request;
    request.layout = LayoutFor(block.width, block.height);
    request.inkColor = block.inkColor;
    request.prompt = FieldText(block.prompt, std::size(block.prompt));
    request.logoPath = logoPath;
    InkStart(&g_ink, request.layout, block.width, block.height, block.inkWidth);
    if (!g_window->Open(request, &kEvents)) {
        g_ink = PadInk{};
        return false;
    }
    return true;
}

void OnScreenPadPump() {
    if (g_window != nullptr) g_window->Pump();
}

std::uint32_t OnScreenPadPumpInterval() {
    return g_window != nullptr && g_ink.open ? g_window->pumpIntervalMs : kPlatInfinite;
}

void OnScreenPadSetLogo(const VlqxString& logoPath) {
    if (g_ink.open) g_window->SetLogo(logoPath);
}

void OnScreenPadAbort() {
    InkFinish(&g_ink, SIGN_ABORTED);
    Closed();
}

bool OnScreenPadTakeOutcome(PadOutcome* outcome) { return InkTakeOutcome(&g_ink, outcome); }

}  // namespace companion
