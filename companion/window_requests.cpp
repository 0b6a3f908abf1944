// window_requests.cpp: the companion's window procedure records each request of the library;
// the loop runs them, so that no answer reaches the library before the send that carried its
// request has returned.
#include <algorithm>
#include <cstring>

#include "companion_process.h"
#include "host.h"
#include "requests.h"

namespace companion::process {

namespace {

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

}  // namespace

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

}  // namespace companion::process
