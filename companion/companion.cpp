// companion.cpp: the companion signing process: its loop, the protocol and the pads.
//
// Started by the library as Wrapper/Velsig_WPF_Wrapper.exe -handle=N -type=T [-logo=PATH];
// `--print-layout W H` prints the on-screen pad's layout for a W x H image and exits.
// Requests are recorded by the window procedure and answered from the loop, so that no answer
// reaches the library before the send that carried its request has returned.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "arguments.h"
#include "evidence/manifest.h"
#include "evidence/session_id.h"
#include "evidence_output.h"
#include "host.h"
#include "onscreen_pad.h"
#include "platform/companion_ops.h"
#include "platform/platform.h"
#include "requests.h"
#include "signing.h"
#include "text/utf.h"
#include "wire/protocol.h"
#include "wire/sign_options.h"

namespace {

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
} g_companion;

void Notify(std::uint32_t notice, PlatLParam value) {
    if (notice == NTF_EXE_RETURN) ++g_companion.answers;
    g_platWindows.Send(g_companion.library, g_companion.message, notice, value);
}

void SendText(std::uint32_t kind, VlqxString text) {
    if (kind != CD_SIGN_RESULT) ++g_companion.answers;
    text.push_back(0);
    PlatCopyData record{kind, static_cast<std::uint32_t>(text.size() * sizeof(VlqxChar)), &text[0]};
    g_platWindows.Send(g_companion.library, PLAT_WM_COPYDATA,
                       reinterpret_cast<PlatWParam>(g_companion.self),
                       reinterpret_cast<PlatLParam>(&record));
}

void SendResult(const std::string& guid, const companion::SignOutcome& outcome) {
    SendText(CD_SIGN_RESULT, Utf8ToUtf16(companion::FittedResultJson(guid, outcome)));
}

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

void StartSign(const SignParamBlock& block, const SignRequestOptions* options = nullptr) {
    Signing& signing = g_companion.signing;
    if (signing.active) {
        Notify(NTF_EXE_RETURN, kSigningRunning);
        return;
    }
    signing = Signing{};
    if (options != nullptr) {
        signing.withEvidence = true;
        signing.evidence.options = *options;
        signing.evidence.captureStart =
            evidence::Rfc3339Utc(std::chrono::system_clock::now());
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
        } else if (companion::OnScreenPadOpen(block, g_companion.logo)) {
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
    SendResult(signing.guid,
               pad.code == companion::SIGN_OK
                   ? companion::SignWithStrokes(signing.block, signing.guid, pad.strokes,
                                                pad.info, signing.Outputs())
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

// 1 for the kinds it takes: a library asking with a newer kind tells an older companion by its 0.
PlatResult OnCopyData(const PlatCopyData& record) {
    if (record.dwData == CD_START_SIGN_EX) {
        SignParamBlock block{};
        VlqxSignOptions options{};
        if (UnpackSignRequest(record.lpData, record.cbData, &block, &options))
            g_companion.pending.push_back(
                {[block, options] { StartSignWith(block, options); }, kOptionsUnusable});
        else
            g_companion.pending.push_back(
                {[] { Notify(NTF_EXE_RETURN, kOptionsUnusable); }, kOptionsUnusable});
    } else if (record.dwData == CD_START_SIGN) {
        SignParamBlock block{};
        std::memcpy(&block, record.lpData, std::min<std::size_t>(record.cbData, sizeof block));
        g_companion.pending.push_back({[block] { StartSign(block); }, kPadNotAvailable});
    } else if (record.dwData == CD_LOGO_IMAGE) {
        const VlqxString path = PayloadText(record.lpData, record.cbData);
        g_companion.pending.push_back({[path] { SetLogo(path); }, kLogoNotFound});
    } else {
        return 0;
    }
    // A sent message does not end the loop's wait; a posted one does.
    g_platWindows.Post(g_companion.self, kWorkQueued, 0, 0);
    return 1;
}

void OnCommand(PlatWParam command) {
    const bool onScreen = g_companion.type == kTypeOnScreenPad;
    switch (command) {
        case CMD_GET_VERSION:
            g_companion.pending.push_back(
                {[] { SendText(CD_VERSION_TEXT, VersionText()); }, kPadNotAvailable});
            break;
        case CMD_GET_SERIAL:
            g_companion.pending.push_back({[onScreen] {
                                               SendText(CD_SERIAL_TEXT,
                                                        onScreen ? VLQX_TEXT("SCREEN-0001")
                                                                 : VLQX_TEXT("SIM-0001"));
                                           },
                                           kPadNotAvailable});
            break;
        case CMD_ABORT:
            g_companion.pending.push_back({Abort, kPadNotAvailable});
            break;
        case CMD_UNINITIAL:
            g_companion.pending.push_back({UnInitial, kPadNotAvailable});
            break;
        default:
            break;
    }
}

PlatResult CompanionProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    const bool request =
        msg == PLAT_WM_COPYDATA || (g_companion.message != 0 && msg == g_companion.message);
    if (request && !companion::FromHost({g_companion.library, g_companion.hostPid}, msg, wParam))
        return 0;
    // Nothing may leave a window procedure: a request that cannot be recorded is not taken.
    PlatResult taken = 0;
    if (msg == PLAT_WM_COPYDATA && lParam != 0) {
        companion::RunGuarded(
            "recording a copy-data request",
            [&] { taken = OnCopyData(*reinterpret_cast<const PlatCopyData*>(lParam)); },
            [&] { taken = 0; });
        return taken;
    }
    if (msg == kWorkQueued) return 0;
    if (g_companion.message != 0 && msg == g_companion.message) {
        companion::RunGuarded(
            "recording a command", [&] { OnCommand(wParam); }, [] {});
        return 0;
    }
    return g_platWindows.DefaultProc(wnd, msg, wParam, lParam);
}

std::int32_t StartCode(const companion::Arguments& args) {
    if (!PadAvailable()) return kPadNotAvailable;
    if (args.hasLogo && !LogoExists(args.logo)) return kLogoNotFound;
    return 0;
}

bool OpensSession(std::int32_t startCode) { return startCode == 0 || startCode == 20; }

void RunPending() {
    while (!g_companion.pending.empty() && !g_companion.done) {
        const Request request = std::move(g_companion.pending.front());
        g_companion.pending.pop_front();
        const std::uint64_t answered = g_companion.answers;
        companion::RunGuarded("a request", request.run, [&request, answered] {
            if (g_companion.answers == answered) Notify(NTF_EXE_RETURN, request.failure);
        });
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

void WatchLibraryProcess() {
    g_companion.libraryWatch = g_platCompanion.WatchProcess(g_companion.hostPid);
}

bool LibraryProcessEnded() {
    return g_companion.libraryWatch != nullptr &&
           g_platCompanion.WatchedProcessEnded(g_companion.libraryWatch);
}

// Waits for the next message, the end of the library's process or the next thing due: the
// simulated pad's result, the window check, or the on-screen pad's events while its window is
// open.
void Serve() {
    const Signing& signing = g_companion.signing;
    PlatMsg msg{};
    WatchLibraryProcess();
    const std::uint64_t checkMs =
        g_companion.libraryWatch != nullptr ? kWindowCheckMs : kUnwatchedCheckMs;
    std::uint64_t nextCheck = g_platThreads.TickMs() + checkMs;
    while (!g_companion.done) {
        RunPending();
        if (g_companion.done) break;
        companion::OnScreenPadPump();
        companion::PadOutcome pad;
        if (signing.window && companion::OnScreenPadTakeOutcome(&pad)) {
            FinishGuarded([&pad] { FinishOnScreen(pad); });
            // Once more round, so that the toolkit takes the closed window off the screen.
            continue;
        }
        const std::uint64_t now = g_platThreads.TickMs();
        if (signing.active && !signing.window && now >= signing.dueMs) {
            FinishGuarded(FinishSign);
            continue;
        }
        if (now >= nextCheck) {
            nextCheck = now + checkMs;
            if (!g_platWindows.IsWindow(g_companion.library)) {
                Quit();
                break;
            }
        }
        std::uint64_t until = nextCheck;
        if (signing.active && !signing.window) until = std::min(until, signing.dueMs);
        const std::uint32_t timeout = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            until - now, signing.window ? companion::OnScreenPadPumpInterval() : kPlatInfinite));
        if (g_platCompanion.WaitMessageOrProcessEnd(&msg, timeout, g_companion.libraryWatch)) {
            g_platWindows.Dispatch(&msg);
        } else if (LibraryProcessEnded()) {  // asked only then: under Wine each ask is a request
            Quit();
            break;
        }
    }
    g_platCompanion.CloseProcessWatch(g_companion.libraryWatch);
    g_companion.libraryWatch = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<VlqxString> argList = companion::HostArguments(argc, argv);
    const VlqxString printLayout = Utf8ToUtf16("--print-layout");
    if (!argList.empty() && argList[0] == printLayout) return companion::PrintLayout(argList);

    const companion::Arguments args = companion::ParseArguments(argList);
    g_companion.type = args.type;
    g_companion.library = args.handle;
    if (g_companion.library == nullptr) return 2;
    const VlqxChar* cls = VLQX_TEXT("Velsig WPF Wrapper Window Class");
    if (!g_platWindows.RegisterWindowClass(cls, CompanionProc)) return 3;
    g_companion.self = g_platWindows.CreateMessageWindow(cls, VLQX_TEXT("Velsig WPF Wrapper"));
    if (g_companion.self == nullptr) return 4;
    g_companion.message = g_platWindows.RegisterMessage(VLQX_WRAPPER_MESSAGE_NAME);
    if (g_companion.message == 0) return 5;

    g_companion.hostPid = g_platWindows.WindowProcessId(g_companion.library);
    Notify(NTF_EXE_HANDLE, reinterpret_cast<PlatLParam>(g_companion.self));
    const std::int32_t startCode = StartCode(args);
    if (startCode == 0 && args.hasLogo) g_companion.logo = args.logo;
    Notify(NTF_EXE_RETURN, startCode);
    // A start that opens no session leaves the host nothing to close this companion with.
    if (OpensSession(startCode))
        Serve();
    else
        Quit();
    g_platWindows.UnregisterWindowClass(cls);
    return 0;
}
