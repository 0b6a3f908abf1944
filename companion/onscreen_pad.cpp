// onscreen_pad.cpp: the on-screen pad's model, shown through the toolkit's window.
#include "onscreen_pad.h"

#include <algorithm>
#include <iterator>

#include "pad_window.h"

namespace companion {

namespace {

// Often enough for a countdown in whole seconds to change on time.
constexpr std::uint32_t kLimitPumpMs = 100;

PadModel g_model;
const PadCatalogue* g_texts = nullptr;
const PadWindowOps* g_window = nullptr;
int g_shownCountdown = -1;

void Closed() {
    if (g_window != nullptr) g_window->Close();
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 g_model.ink.opened)
        .count();
}

void Input(const PadInput& input) {
    const PadInk& ink = g_model.ink;
    const std::size_t before = ink.strokes.empty() ? 0 : ink.strokes.back().size();
    const std::size_t strokes = ink.strokes.size();
    ModelInput(&g_model, input);
    if (ink.strokes.size() != strokes ||
        (!ink.strokes.empty() && ink.strokes.back().size() != before))
        g_window->Redraw();
}

void Press(PadButton button) {
    if (ModelPress(&g_model, button))
        Closed();
    else
        g_window->Redraw();
}

std::vector<DrawSegment> Segments() { return InkSegments(g_model.ink); }

PadView View() { return ModelView(g_model, NowMs()); }

std::string Status() {
    const PadView view = View();
    if (view.countdownSeconds >= 0) return PadCountdownText(*g_texts, view.countdownSeconds);
    return PadWhyText(*g_texts, view.why);
}

const PadWindowEvents kEvents = {Input, Press, Segments, View, Status};

}  // namespace

bool OnScreenPadAvailable() {
    if (g_window == nullptr) g_window = LoadPadWindow();
    return g_window != nullptr && g_window->Available();
}

bool OnScreenPadOpen(const SignParamBlock& block, const VlqxString& logoPath,
                     const PadRequest& request) {
    if (g_model.ink.open || !OnScreenPadAvailable()) return false;
    PadWindowSpec shown;
    shown.layout = LayoutFor(block.width, block.height);
    shown.layout.withDocument = !request.documentText.empty();
    shown.documentText = request.documentText;
    shown.inkColor = block.inkColor;
    shown.prompt = FieldText(block.prompt, std::size(block.prompt));
    shown.logoPath = logoPath;
    g_texts = &PadCatalogueFor(request.language, g_window->SystemLanguage != nullptr
                                                     ? g_window->SystemLanguage()
                                                     : std::string());
    shown.texts = g_texts;
    PadModelStart start;
    start.layout = shown.layout;
    start.width = block.width;
    start.height = block.height;
    start.inkWidth = block.inkWidth;
    start.rule = request.rule;
    start.limitMs = static_cast<std::int64_t>(request.limitSeconds) * 1000;
    ModelStart(&g_model, start);
    g_shownCountdown = -1;
    if (!g_window->Open(shown, &kEvents)) {
        g_model = PadModel{};
        return false;
    }
    return true;
}

void OnScreenPadPump() {
    if (g_window == nullptr) return;
    g_window->Pump();
    if (!g_model.ink.open) return;
    const std::int64_t now = NowMs();
    if (ModelTick(&g_model, now)) {
        Closed();
        return;
    }
    const int countdown = ModelView(g_model, now).countdownSeconds;
    if (countdown != g_shownCountdown) {
        g_shownCountdown = countdown;
        g_window->Redraw();
    }
}

bool OnScreenPadTakeMessage(const PlatMsg& msg) {
    return g_model.ink.open && g_window->TakeMessage != nullptr && g_window->TakeMessage(&msg);
}

std::uint32_t OnScreenPadPumpInterval() {
    if (g_window == nullptr || !g_model.ink.open) return kPlatInfinite;
    return g_model.limitMs > 0 ? std::min(g_window->pumpIntervalMs, kLimitPumpMs)
                               : g_window->pumpIntervalMs;
}

void OnScreenPadSetLogo(const VlqxString& logoPath) {
    if (g_model.ink.open) g_window->SetLogo(logoPath);
}

void OnScreenPadAbort() {
    InkFinish(&g_model.ink, SIGN_ABORTED);
    Closed();
}

bool OnScreenPadTakeOutcome(PadOutcome* outcome) { return InkTakeOutcome(&g_model.ink, outcome); }

}  // namespace companion
