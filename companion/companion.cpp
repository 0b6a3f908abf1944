// companion.cpp: the companion signing process: its loop, the protocol and the pads.
//
// Started by the library as Wrapper/Velsig_WPF_Wrapper.exe -handle=N -type=T [-logo=PATH].
// Requests are recorded by the window procedure and answered from the loop, so that no answer
// reaches the library before the send that carried its request has returned.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include "launch/launch.h"
#include "messaging/protocol.h"
#include "onscreen_pad.h"
#include "platform/platform.h"
#include "result/text_convert.h"
#include "signing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kTypeOnScreenPad = 1;
constexpr std::int32_t kTypeSimulatedPad = 2;
// Codes of the start and of the requests, beside the library's own.
constexpr std::int32_t kPadNotAvailable = 101;
constexpr std::int32_t kLogoNotFound = 102;
constexpr std::int32_t kSigningRunning = 103;
// The simulated pad takes this long to sign, so that a host can still abort.
constexpr auto kSimulatedSigning = std::chrono::milliseconds(200);
constexpr auto kLibraryCheck = std::chrono::milliseconds(500);

PlatWnd g_self = nullptr;
PlatWnd g_library = nullptr;
std::uint32_t g_message = 0;
std::int32_t g_type = 0;
bool g_done = false;
std::deque<std::function<void()>> g_pending;
std::mt19937_64 g_random;
// The logo the on-screen pad shows: the last one that existed when it was named.
VlqxString g_logo;

struct Signing {
    bool active = false;
    bool window = false;  // the on-screen pad's window is open
    std::string guid;
    SignParamBlock block{};
    Clock::time_point due;
} g_signing;

void Notify(std::uint32_t notice, PlatLParam value) {
    g_platform.Send(g_library, g_message, notice, value);
}

void SendText(std::uint32_t kind, VlqxString text) {
    text.push_back(0);
    PlatCopyData record{kind, static_cast<std::uint32_t>(text.size() * sizeof(VlqxChar)), &text[0]};
    g_platform.Send(g_library, PLAT_WM_COPYDATA, reinterpret_cast<PlatWParam>(g_self),
                    reinterpret_cast<PlatLParam>(&record));
}

void SendResult(const std::string& guid, const companion::SignOutcome& outcome) {
    SendText(CD_SIGN_RESULT, Utf8ToUtf16(companion::ResultJson(guid, outcome)));
}

// Ends the signing and closes its window, if any; whoever calls this sends a result, or none.
void DropSigning() {
    if (g_signing.window) {
        companion::OnScreenPadAbort();
        companion::PadOutcome dropped;
        companion::OnScreenPadTakeOutcome(&dropped);
    }
    g_signing.active = false;
    g_signing.window = false;
}

void Quit() {
    DropSigning();
    Notify(NTF_EXE_CLOSING, 0);
    g_platform.DestroyWindow(g_self);
    g_done = true;
}

bool PadAvailable() {
    return g_type == kTypeSimulatedPad ||
           (g_type == kTypeOnScreenPad && companion::OnScreenPadAvailable());
}

bool LogoExists(const VlqxString& path) {
    std::error_code error;
    try {
        return std::filesystem::is_regular_file(companion::PathOf(path), error);
    } catch (const std::exception&) {
        return false;
    }
}

void StartSign(const SignParamBlock& block) {
    if (!PadAvailable()) {
        Notify(NTF_EXE_RETURN, kPadNotAvailable);
        return;
    }
    if (g_signing.active) {
        Notify(NTF_EXE_RETURN, kSigningRunning);
        return;
    }
    g_signing = Signing{};
    g_signing.guid = companion::NewGuidText(g_random);
    g_signing.block = block;
    g_signing.due = Clock::now() + kSimulatedSigning;
    if (g_type == kTypeOnScreenPad) {
        // Parameters out of range get their result at once, without a window.
        g_signing.due = Clock::now();
        if (companion::ParamsValid(block)) {
            if (!companion::OnScreenPadOpen(block, g_logo)) {
                Notify(NTF_EXE_RETURN, kPadNotAvailable);
                return;
            }
            g_signing.window = true;
        }
    }
    g_signing.active = true;
    Notify(NTF_EXE_RETURN, 0);
}

void FinishSign() {
    g_signing.active = false;
    SendResult(g_signing.guid,
               g_type == kTypeOnScreenPad
                   ? companion::SignWithStrokes(g_signing.block, g_signing.guid, {})
                   : companion::SignWithSimulatedPad(g_signing.block, g_signing.guid));
}

// The signer has ended the on-screen signing: its strokes become the result as the simulated
// pad's do.
void FinishOnScreen(const companion::PadOutcome& pad) {
    g_signing.active = false;
    g_signing.window = false;
    companion::SignOutcome outcome;
    if (pad.code == companion::SIGN_OK)
        outcome = companion::SignWithStrokes(g_signing.block, g_signing.guid, pad.strokes);
    else
        outcome.code = pad.code;
    SendResult(g_signing.guid, outcome);
}

void Abort() {
    Notify(NTF_EXE_RETURN, 0);
    if (!g_signing.active) return;
    DropSigning();
    companion::SignOutcome outcome;
    outcome.code = companion::SIGN_ABORTED;
    SendResult(g_signing.guid, outcome);
}

void SetLogo(const VlqxString& path) {
    // An empty path takes the logo away; a missing file leaves the logo as it was.
    const bool usable = path.empty() || LogoExists(path);
    if (usable) {
        g_logo = path;
        if (g_signing.window) companion::OnScreenPadSetLogo(path);
    }
    Notify(NTF_EXE_RETURN, usable ? 0 : kLogoNotFound);
}

void UnInitial() {
    Notify(NTF_EXE_RETURN, 0);
    // The library has closed the session and takes no result any more.
    Quit();
}

void OnCopyData(const PlatCopyData& record) {
    if (record.dwData == CD_START_SIGN) {
        SignParamBlock block{};
        std::memcpy(&block, record.lpData, std::min<std::size_t>(record.cbData, sizeof block));
        g_pending.push_back([block] { StartSign(block); });
    } else if (record.dwData == CD_LOGO_IMAGE) {
        const VlqxString path = PayloadText(record.lpData, record.cbData);
        g_pending.push_back([path] { SetLogo(path); });
    }
}

void OnCommand(PlatWParam command) {
    switch (command) {
        case CMD_GET_VERSION:
            g_pending.push_back([] {
                SendText(CD_VERSION_TEXT, !PadAvailable() ? VLQX_TEXT("no pad")
                                          : g_type == kTypeOnScreenPad
                                              ? VLQX_TEXT("Velsig on-screen pad 1.0")
                                              : VLQX_TEXT("Velsig simulated pad 1.0"));
            });
            break;
        case CMD_GET_SERIAL:
            g_pending.push_back([] {
                SendText(CD_SERIAL_TEXT, !PadAvailable()              ? VLQX_TEXT("")
                                         : g_type == kTypeOnScreenPad ? VLQX_TEXT("SCREEN-0001")
                                                                      : VLQX_TEXT("SIM-0001"));
            });
            break;
        case CMD_ABORT:
            g_pending.push_back(Abort);
            break;
        case CMD_UNINITIAL:
            g_pending.push_back(UnInitial);
            break;
        default:
            break;
    }
}

PlatResult CompanionProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    if (msg == PLAT_WM_COPYDATA && lParam != 0) {
        OnCopyData(*reinterpret_cast<const PlatCopyData*>(lParam));
        return 0;
    }
    if (g_message != 0 && msg == g_message) {
        OnCommand(wParam);
        return 0;
    }
    return g_platform.DefaultProc(wnd, msg, wParam, lParam);
}

struct Arguments {
    PlatWnd handle = nullptr;
    std::int32_t type = 0;
    bool hasLogo = false;
    VlqxString logo;
};

// Each argument as UTF-16, split by the Windows command-line rules.
std::vector<VlqxString> CommandLine(int argc, char** argv) {
    std::vector<VlqxString> args;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide != nullptr && i < count; ++i) args.emplace_back(wide[i]);
    if (wide != nullptr) LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) {
        try {
            args.push_back(Utf8ToUtf16(argv[i]));
        } catch (const std::exception&) {
            args.emplace_back();
        }
    }
#endif
    return args;
}

bool StartsWith(const VlqxString& text, const char* prefix, VlqxString* rest) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n || !std::equal(prefix, prefix + n, text.begin())) return false;
    *rest = text.substr(n);
    return true;
}

std::int64_t Decimal(const VlqxString& text) {
    return std::strtoll(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
}

Arguments ParseArguments(int argc, char** argv) {
    Arguments parsed;
    VlqxString value;
    for (const VlqxString& arg : CommandLine(argc, argv)) {
        if (StartsWith(arg, "-handle=", &value)) {
            // Only a 32-bit value is a window's handle; any other names no window.
            const std::int64_t handle = Decimal(value);
            parsed.handle = handle >= INT32_MIN && handle <= INT32_MAX
                                ? WindowFromLong(static_cast<std::int32_t>(handle))
                                : nullptr;
        } else if (StartsWith(arg, "-type=", &value)) {
            parsed.type = static_cast<std::int32_t>(Decimal(value));
        } else if (StartsWith(arg, "-logo=", &value)) {
            parsed.hasLogo = true;
            parsed.logo = value;
        }
    }
    return parsed;
}

std::int32_t StartCode(const Arguments& args) {
    if (!PadAvailable()) return kPadNotAvailable;
    if (args.hasLogo && !LogoExists(args.logo)) return kLogoNotFound;
    return 0;
}

void SeedRandom() {
    std::random_device device;
    std::seed_seq seed {
        static_cast<std::uint64_t>(device()), static_cast<std::uint64_t>(device()),
            static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()),
#if defined(_WIN32)
            static_cast<std::uint64_t>(GetCurrentProcessId())
    };
#else
            static_cast<std::uint64_t>(getpid())
    };
#endif
    g_random.seed(seed);
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments args = ParseArguments(argc, argv);
    g_type = args.type;
    g_library = args.handle;
    if (g_library == nullptr) return 2;
    SeedRandom();
    const VlqxChar* cls = VLQX_TEXT("Velsig WPF Wrapper Window Class");
    if (!g_platform.RegisterWindowClass(cls, CompanionProc)) return 3;
    g_self = g_platform.CreateMessageWindow(cls, VLQX_TEXT("Velsig WPF Wrapper"));
    if (g_self == nullptr) return 4;
    g_message = g_platform.RegisterMessage(VLQX_WRAPPER_MESSAGE_NAME);
    if (g_message == 0) return 5;

    Notify(NTF_EXE_HANDLE, reinterpret_cast<PlatLParam>(g_self));
    const std::int32_t startCode = StartCode(args);
    if (startCode == 0 && args.hasLogo) g_logo = args.logo;
    Notify(NTF_EXE_RETURN, startCode);
    // A companion whose pad is missing stays, so that the host can still close it.
    PlatMsg msg{};
    Clock::time_point nextCheck = Clock::now() + kLibraryCheck;
    while (!g_done) {
        while (!g_pending.empty() && !g_done) {
            const std::function<void()> action = std::move(g_pending.front());
            g_pending.pop_front();
            action();
        }
        if (g_done) break;
        companion::OnScreenPadPump();
        companion::PadOutcome pad;
        if (g_signing.window && companion::OnScreenPadTakeOutcome(&pad)) FinishOnScreen(pad);
        if (g_signing.active && !g_signing.window && Clock::now() >= g_signing.due) FinishSign();
        if (g_platform.Peek(&msg)) {
            g_platform.Dispatch(&msg);
            continue;
        }
        g_platform.Sleep(1);
        if (Clock::now() >= nextCheck) {
            nextCheck = Clock::now() + kLibraryCheck;
            if (!g_platform.IsWindow(g_library)) Quit();
        }
    }
    g_platform.UnregisterWindowClass(cls);
    return 0;
}
