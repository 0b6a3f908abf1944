// dispatch_fuzz.cpp: runs the window procedure on a sequence of messages built from the fuzz
// bytes: notices with any code and value, copy-data records of any kind and payload (lParam always
// points to a record built here, as the system guarantees for a sent copy-data), the window's own
// messages, and any other message. Platform entries that would reach real windows are harmless
// fakes; the session state is reset before each input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "messaging/message_window.h"
#include "platform/platform.h"
#include "session/session_record.h"
#include "session/session_state.h"
#include "vlqx7310.h"
#include "wire/protocol.h"

namespace {

constexpr std::uint32_t kCompanionMsg = 0xC123;
PlatWnd const kOwnWindow = reinterpret_cast<PlatWnd>(0x1000);

int g_callbacks = 0;
int g_destroyed = 0;
int g_quits = 0;

#define CHECK(cond)                                                                       \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

void Callback(std::int32_t, VlqxGuid, std::vector<VlqxString>, std::vector<VlqxString>) {
    ++g_callbacks;
    CHECK(g_bSignPending.load() == 0);
}

struct State {
    PlatWnd dll, exe;
    SignResultCallback callback;
    std::uint8_t flags[7];
    std::int32_t exeReturn;
    VlqxString reply;

    bool operator==(const State& o) const {
        return dll == o.dll && exe == o.exe && callback == o.callback &&
               std::memcmp(flags, o.flags, sizeof flags) == 0 && exeReturn == o.exeReturn &&
               reply == o.reply;
    }
};

State Snapshot() {
    State s{
        g_hDllWnd.load(), g_hExeWnd.load(), g_pfnSignResult.load(), {}, g_nExeReturn.load(), {}};
    const std::atomic<std::uint8_t>* flags[7] = {&g_bStopLoop,   &g_bSignPending, &g_bWaitExeHandle,
                                                 &g_bWaitReply,  &g_bWndActive,   &g_bBusy,
                                                 &g_bInitialized};
    for (int i = 0; i < 7; ++i) s.flags[i] = flags[i]->load();
    std::lock_guard<std::mutex> lock(g_companionReplyLock);
    s.reply = g_strExeReply;
    return s;
}

// The text a reply payload carries, read the plain way.
VlqxString ExpectedText(const unsigned char* payload, std::uint32_t bytes) {
    VlqxString text;
    for (std::uint32_t i = 0; payload != nullptr && i + 2 <= bytes; i += 2) {
        VlqxChar c;
        std::memcpy(&c, payload + i, sizeof c);
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

void InstallFakes() {
    g_platWindows.DefaultProc = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) -> PlatResult {
        return 0;
    };
    g_platWindows.DestroyWindow = [](PlatWnd wnd) {
        CHECK(wnd == kOwnWindow);
        ++g_destroyed;
        return true;
    };
    g_platWindows.PostQuit = [](int) { ++g_quits; };
    g_platWindows.Post = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) { return false; };
    g_platWindows.Send = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam) -> PlatResult {
        return 0;
    };
    g_platWindows.SendTimeout = [](PlatWnd, std::uint32_t, PlatWParam, PlatLParam, std::uint32_t,
                                   PlatResult*) { return false; };
    g_platWindows.IsWindow = [](PlatWnd) { return false; };
    // Messages come straight into the procedure, with no sender to tell.
    g_platWindows.TellsMessageSender = [] { return false; };
    g_platThreads.Wake = [] {};
    g_platThreads.WakeThread = [](PlatThread) {};
    g_platText.ShowMessageBox = [](const VlqxChar*) {};
    g_platText.DebugOutput = [](const VlqxChar*) {};
    g_platThreads.Sleep = [](std::uint32_t) {};
    std::cout.setstate(std::ios::failbit);  // trace lines would only slow the run
}

void SendCopyData(FuzzedDataProvider& in, PlatWParam wParam) {
    const State before = Snapshot();
    const bool known = in.ConsumeBool();
    const std::uintptr_t kind = known ? in.ConsumeIntegralInRange<std::uintptr_t>(0, 3)
                                      : in.ConsumeIntegral<std::uintptr_t>();
    const bool noRecord = in.ConsumeIntegralInRange(0, 15) == 0;
    const bool odd = in.ConsumeBool();
    const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 1u << 16);
    const std::vector<unsigned char> bytes = in.ConsumeBytes<unsigned char>(length);
    // Exactly the payload's size, so that a read past its end is caught; at an odd address when
    // asked, since nothing promises alignment.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes.size() + (odd ? 1 : 0)]);
    unsigned char* payload = buffer.get() + (odd ? 1 : 0);
    if (!bytes.empty()) std::memcpy(payload, bytes.data(), bytes.size());
    PlatCopyData record{kind, static_cast<std::uint32_t>(bytes.size()),
                        bytes.empty() && in.ConsumeBool() ? nullptr : payload};
    const int callbacksBefore = g_callbacks;
    WindowProc(kOwnWindow, PLAT_WM_COPYDATA, wParam,
               noRecord ? 0 : reinterpret_cast<PlatLParam>(&record));
    const State after = Snapshot();
    CHECK(g_callbacks - callbacksBefore <= 1);
    if (noRecord || kind > CD_SIGN_RESULT) {
        CHECK(after == before);
        CHECK(g_callbacks == callbacksBefore);
        return;
    }
    if (kind == CD_SIGN_RESULT) {
        CHECK(g_bSignPending.load() == 0);
        CHECK(after.flags[3] == before.flags[3]);  // a result ends no request's wait
        if (before.callback == nullptr) CHECK(g_callbacks == callbacksBefore);
        return;
    }
    CHECK(g_callbacks == callbacksBefore);
    const VlqxString expected =
        ExpectedText(static_cast<const unsigned char*>(record.lpData), record.cbData);
    CHECK(after.reply == before.reply || after.reply == expected);
}

void SendNotice(FuzzedDataProvider& in, std::uint32_t msg) {
    const State before = Snapshot();
    const PlatWParam wParam = in.ConsumeBool() ? in.ConsumeIntegralInRange<PlatWParam>(0, 4)
                                               : in.ConsumeIntegral<PlatWParam>();
    const PlatLParam lParam = in.ConsumeIntegral<PlatLParam>();
    WindowProc(kOwnWindow, msg, wParam, lParam);
    const State after = Snapshot();
    if (msg == 0 ||
        (wParam != NTF_EXE_HANDLE && wParam != NTF_EXE_RETURN && wParam != NTF_EXE_CLOSING)) {
        CHECK(after == before);  // WM_NULL while unregistered, or a code that is no notice
        return;
    }
    // With no sender to tell, no closing notice can be a companion's that already left.
    if (wParam == NTF_EXE_CLOSING) {
        CHECK(after.exe == nullptr);
        CHECK(g_bInitialized.load() == 0);
        CHECK(g_bSignPending.load() == 0);
        CHECK(g_bWaitReply.load() == 0);
        CHECK(g_bWaitExeHandle.load() == 0);
    } else if (wParam == NTF_EXE_HANDLE && before.flags[2] != 0 && g_bWaitExeHandle.load() == 0) {
        CHECK(after.exe == reinterpret_cast<PlatWnd>(lParam));  // the value before the flag
    } else if (wParam == NTF_EXE_RETURN && before.flags[3] != 0 && g_bWaitReply.load() == 0) {
        CHECK(after.exeReturn == static_cast<std::int32_t>(lParam));
    }
}

void SendOther(FuzzedDataProvider& in) {
    const std::uint32_t msg = in.ConsumeIntegral<std::uint32_t>();
    if (msg == PLAT_WM_COPYDATA) return SendCopyData(in, in.ConsumeIntegral<PlatWParam>());
    const std::uint32_t registered = g_uWrapperMsg.load();
    if (registered != 0 && msg == registered) return SendNotice(in, msg);
    const State before = Snapshot();
    const int destroyed = g_destroyed, quits = g_quits;
    WindowProc(kOwnWindow, msg, in.ConsumeIntegral<PlatWParam>(), in.ConsumeIntegral<PlatLParam>());
    const State after = Snapshot();
    switch (msg) {
        case PLAT_WM_DESTROY:
        case PLAT_WM_CLOSE:
            // Not the library's own doing (no unload, no destruction of its own): refused.
            CHECK(after == before);
            CHECK(g_destroyed == destroyed && g_quits == quits);
            break;
        case PLAT_WM_ACTIVATE:
            CHECK(g_bWndActive.load() == 1);
            break;
        default:
            CHECK(after == before);
            CHECK(g_destroyed == destroyed && g_quits == quits);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = (InstallFakes(), true);
    (void)installed;
    FuzzedDataProvider in(data, size);
    ResetSessionState();
    g_hDllWnd.store(kOwnWindow);
    g_uWrapperMsg.store(in.ConsumeIntegralInRange(0, 7) == 0 ? 0 : kCompanionMsg);
    g_pfnSignResult.store(in.ConsumeBool() ? Callback : nullptr);
    const std::uint8_t bits = in.ConsumeIntegral<std::uint8_t>();
    g_bSignPending.store(bits & 1);
    g_bWaitReply.store((bits >> 1) & 1);
    g_bWaitExeHandle.store((bits >> 2) & 1);
    g_bInitialized.store((bits >> 3) & 1);
    g_bWndActive.store((bits >> 4) & 1);
    g_bBusy.store((bits >> 5) & 1);
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0:
                SendNotice(in, g_uWrapperMsg.load());
                break;
            case 1:
                SendCopyData(in, in.ConsumeIntegral<PlatWParam>());
                break;
            default:
                SendOther(in);
                break;
        }
    }
    ResetSessionState();
    return 0;
}
