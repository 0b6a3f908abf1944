// signing_steps.cpp: a signing started, ended with its one result, aborted; the logo; the
// session's end.
#include <chrono>
#include <filesystem>
#include <system_error>

#include "companion_process.h"
#include "evidence/manifest.h"
#include "evidence/session_id.h"
#include "host.h"
#include "requests.h"
#include "text/utf.h"

namespace companion::process {

namespace {

// Ends the signing and closes its window, if any; whoever calls this sends a result, or none.
void DropSigning() {
    Signing& signing = g_companion.signing;
    if (signing.window) {
        companion::OnScreenPadAbort();
        companion::PadOutcome dropped;
        companion::OnScreenPadTakeOutcome(&dropped);
    }
    signing.active = false;
    signing.window = false;
}

}  // namespace

// A signing under way ends with its one result, whatever ends it: the library counts on it.
void AbortSigning() {
    if (!g_companion.signing.active) return;
    DropSigning();
    SendResult(g_companion.signing.guid, companion::OutcomeOf(companion::SIGN_ABORTED));
}

void Quit() {
    AbortSigning();
    Notify(NTF_EXE_CLOSING, 0);
    g_platWindows.DestroyWindow(g_companion.self);
    g_companion.done = true;
}

bool PadAvailable() {
    return g_companion.type == kTypeSimulatedPad ||
           (g_companion.type == kTypeOnScreenPad && companion::OnScreenPadAvailable());
}

bool LogoExists(const VlqxString& path) {
    std::error_code error;
    try {
        return std::filesystem::is_regular_file(companion::PathOf(path), error);
    } catch (const std::exception&) {
        return false;
    }
}

VlqxString VersionText() {
    return g_companion.type == kTypeOnScreenPad ? VLQX_TEXT("Velsig on-screen pad 1.0")
                                                : VLQX_TEXT("Velsig simulated pad 1.0");
}

// Without options, or without a rule in them, the pad's own rule holds.
companion::PadRequest PadRequestOf(const SignRequestOptions* options) {
    companion::PadRequest request;
    if (options == nullptr) return request;
    if (options->ruleGiven)
        request.rule = {options->minStrokes, options->minPathMm, options->minExtentMm,
                        options->minDurationMs};
    request.limitSeconds = options->timeoutSeconds;
    request.language = options->language;
    request.documentText = options->documentText;
    return request;
}

void StartSign(const SignParamBlock& block, const SignRequestOptions* options) {
    Signing& signing = g_companion.signing;
    if (signing.active) {
        Notify(NTF_EXE_RETURN, kSigningRunning);
        return;
    }
    signing = Signing{};
    if (options != nullptr) {
        signing.withEvidence = true;
        signing.evidence.options = *options;
        signing.evidence.captureStart = evidence::Rfc3339Utc(std::chrono::system_clock::now());
        signing.evidence.padType = g_companion.type;
        signing.evidence.companionVersion = Utf16ToUtf8(VersionText());
    }
    // From the system's random source: a session id must not be guessable.
    signing.guid = evidence::NewSessionIdText();
    signing.block = block;
    signing.dueMs = g_platThreads.TickMs() + kSimulatedSigningMs;
    if (g_companion.type == kTypeOnScreenPad) {
        // Parameters out of range get their result at once, without a window.
        signing.dueMs = g_platThreads.TickMs();
        if (!companion::ParamsValid(block)) {
            signing.refusal = companion::SIGN_INVALID_PARAMS;
        } else if (companion::OnScreenPadOpen(block, g_companion.logo, PadRequestOf(options))) {
            signing.window = true;
        } else {
            Notify(NTF_EXE_RETURN, kPadNotAvailable);
            return;
        }
    }
    signing.active = true;
    Notify(NTF_EXE_RETURN, 0);
}

// Both pads sign with SignOptions off: the host has no way yet to ask for the SVG, the pen text
// that names its channels or a resolution.

// The simulated pad's time is over, or the on-screen pad refused the parameters.
void FinishSign() {
    Signing& signing = g_companion.signing;
    signing.active = false;
    SendResult(signing.guid, signing.refusal != companion::SIGN_OK
                                 ? companion::OutcomeOf(signing.refusal)
                                 : companion::SignWithSimulatedPad(signing.block, signing.guid,
                                                                   signing.Outputs()));
}

// The signer has ended the on-screen signing: its strokes become the result as the simulated
// pad's do.
void FinishOnScreen(const companion::PadOutcome& pad) {
    Signing& signing = g_companion.signing;
    signing.active = false;
    signing.window = false;
    companion::SignOptions outputs = signing.Outputs();
    outputs.smoothInk = true;  // the files show the ink as the window did
    SendResult(signing.guid, pad.code == companion::SIGN_OK
                                 ? companion::SignWithStrokes(signing.block, signing.guid,
                                                              pad.strokes, pad.info, outputs)
                                 : companion::OutcomeOf(pad.code));
}

void Abort() {
    Notify(NTF_EXE_RETURN, 0);
    AbortSigning();
}

void SetLogo(const VlqxString& path) {
    // An empty path takes the logo away; a missing file leaves the logo as it was.
    const bool usable = path.empty() || LogoExists(path);
    if (usable) {
        g_companion.logo = path;
        if (g_companion.signing.window) companion::OnScreenPadSetLogo(path);
    }
    Notify(NTF_EXE_RETURN, usable ? 0 : kLogoNotFound);
}

void UnInitial() {
    // The signing's result comes before the answer, while the session is still open.
    AbortSigning();
    Notify(NTF_EXE_RETURN, 0);
    Quit();
}

// The library checked the options; they are read again here, where the files are used, so that
// a key that changed since gives its code before any window opens.
void StartSignWith(const SignParamBlock& block, const VlqxSignOptions& options) {
    SignRequestOptions resolved;
    std::string why;
    if (g_companion.signing.active) {
        Notify(NTF_EXE_RETURN, kSigningRunning);
    } else if (CheckSignOptions(options, &resolved, &why) != RC_OK) {
        Notify(NTF_EXE_RETURN, kOptionsUnusable);
    } else {
        StartSign(block, &resolved);
    }
}

// A signing whose end cannot be made into its result still ends with one.
void FinishGuarded(const std::function<void()>& finish) {
    companion::RunGuarded("a signing's result", finish, [] {
        g_companion.signing.active = false;
        g_companion.signing.window = false;
        SendResult(g_companion.signing.guid, companion::OutcomeOf(companion::SIGN_OUTPUT_FAILURE));
    });
}

}  // namespace companion::process
