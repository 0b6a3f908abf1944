// companion.cpp: the companion signing process: its start and its loop.
//
// Started by the library as Wrapper/Velsig_WPF_Wrapper.exe -handle=N -type=T [-logo=PATH];
// `--print-layout W H` prints the on-screen pad's layout for a W x H image and exits.
// Requests are recorded by the window procedure and answered from the loop, so that no answer
// reaches the library before the send that carried its request has returned.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "arguments.h"
#include "companion_process.h"
#include "host.h"
#include "onscreen_pad.h"
#include "platform/companion_ops.h"
#include "platform/platform.h"
#include "text/utf.h"
#include "wire/protocol.h"

using namespace companion::process;

namespace {

std::int32_t StartCode(const companion::Arguments& args) {
    if (!PadAvailable()) return kPadNotAvailable;
    if (args.hasLogo && !LogoExists(args.logo)) return kLogoNotFound;
    return 0;
}

bool OpensSession(std::int32_t startCode) { return startCode == 0 || startCode == 20; }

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
            if (!signing.window || !companion::OnScreenPadTakeMessage(msg))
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
    g_companion.message = g_platWindows.RegisterMessage(VLQX_COMPANION_MESSAGE_NAME);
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
