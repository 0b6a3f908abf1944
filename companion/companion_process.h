// companion_process.h: the companion process's own state, what it tells the library, and its
// signing steps, shared by its loop (companion.cpp), its window (window_requests.cpp) and the
// steps (signing_steps.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "evidence_output.h"
#include "onscreen_pad.h"
#include "platform/platform.h"
#include "signing.h"
#include "wire/protocol.h"
#include "wire/sign_options.h"

namespace companion::process {

constexpr std::int32_t kTypeOnScreenPad = 1;
constexpr std::int32_t kTypeSimulatedPad = 2;
// Codes of the start and of the requests, beside the library's own.
constexpr std::int32_t kPadNotAvailable = 101;
constexpr std::int32_t kLogoNotFound = 102;
constexpr std::int32_t kSigningRunning = 103;
constexpr std::int32_t kOptionsUnusable = 104;
// The simulated pad takes this long to sign, so that a host can still abort.
constexpr std::uint64_t kSimulatedSigningMs = 200;
// A library that unloads closes the session itself; these only find a host that died. Its
// process is watched: its end wakes the loop, and the watch does not wake the host. Its window
// (on some systems a connection to the host) is looked at every ten seconds, for a host that
// lost the library's window without closing the session, or every second when the process
// cannot be watched.
constexpr std::uint64_t kWindowCheckMs = 10000;
constexpr std::uint64_t kUnwatchedCheckMs = 1000;
// Posted to itself by the window procedure: a sent request waits in the queue (WM_APP + 1).
constexpr std::uint32_t kWorkQueued = 0x8001;

struct Signing {
    bool active = false;
    bool window = false;  // the on-screen pad's window is open
    std::string guid;
    SignParamBlock block{};
    std::uint64_t dueMs = 0;
    // The on-screen pad's parameters were out of range: this code is the result.
    std::int32_t refusal = companion::SIGN_OK;
    // Signing options were given: the outcome's files carry the evidence.
    bool withEvidence = false;
    companion::EvidenceRequest evidence;
    // What the host's options ask of the output; nothing without them.
    companion::SignOptions Outputs() const {
        companion::SignOptions outputs;
        if (!withEvidence) return outputs;
        outputs.svg = (evidence.options.outputs & VLQX_OUTPUT_SVG) != 0;
        outputs.isoRecord = (evidence.options.outputs & VLQX_OUTPUT_ISO_RECORD) != 0;
        outputs.penChannels = (evidence.options.outputs & VLQX_OUTPUT_PEN2) != 0;
        outputs.dotsPerInch = evidence.options.resolutionDpi;
        outputs.evidence = &evidence;
        return outputs;
    }
};

// A request recorded by the window procedure, and the code it is answered with when its
// handling fails before it answered.
struct Request {
    std::function<void()> run;
    std::int32_t failure;
};

struct Companion {
    PlatWnd self = nullptr;
    PlatWnd library = nullptr;
    std::uint32_t message = 0;
    std::int32_t type = 0;
    bool done = false;
    std::deque<Request> pending;
    // Answers sent so far: a failed request that sent none still gets its one.
    std::uint64_t answers = 0;
    // The logo the on-screen pad shows: the last one that existed when it was named.
    VlqxString logo;
    Signing signing;
    // The library's process; null when it cannot be watched.
    void* libraryWatch = nullptr;
    // The library's process id, where the platform tells it; 0 otherwise.
    std::uint32_t hostPid = 0;
};
extern Companion g_companion;

// What it tells the library (library_answers.cpp).
void Notify(std::uint32_t notice, PlatLParam value);
void SendText(std::uint32_t kind, VlqxString text);
void SendResult(const std::string& guid, const companion::SignOutcome& outcome);

// The signing steps (signing_steps.cpp).
void AbortSigning();
void Quit();
bool PadAvailable();
bool LogoExists(const VlqxString& path);
VlqxString VersionText();
void StartSign(const SignParamBlock& block, const SignRequestOptions* options = nullptr);
void FinishSign();
void FinishOnScreen(const companion::PadOutcome& pad);
void Abort();
void SetLogo(const VlqxString& path);
void UnInitial();
void StartSignWith(const SignParamBlock& block, const VlqxSignOptions& options);
void FinishGuarded(const std::function<void()>& finish);

// The window's requests, recorded and then run from the loop (window_requests.cpp).
PlatResult CompanionProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam);
void RunPending();

}  // namespace companion::process
