// message_window.cpp: the window procedure and the message thread.
#include "messaging/message_window.h"

#include <exception>
#include <utility>

#include "messaging/protocol.h"
#include "result/sign_result.h"
#include "session/session_state.h"
#include "session/trace.h"

namespace {

void OnReplyText(const PlatCopyData& record) {
    VlqxString text = PayloadText(record.lpData, record.cbData);
    {
        std::lock_guard<std::mutex> lock(g_strExeReplyLock);
        g_strExeReply = std::move(text);
    }
    ClearAndWake(g_bWaitReply);
}

// A result the handler cannot decode must not end the message thread; its signing session is
// over all the same, since no second result will come for it.
void OnSignResult(const PlatCopyData& record) {
    const VlqxString text = PayloadText(record.lpData, record.cbData);
    try {
        HandleSignResult(text);
        return;
    } catch (const std::exception& e) {
        TraceLine("WindowProc() sign result not decoded: ", std::string(e.what()));
    } catch (...) {
        TraceLine("WindowProc() sign result not decoded.");
    }
    g_bSignPending.store(0, std::memory_order_release);
}

void OnCopyData(PlatLParam lParam) {
    const PlatCopyData* record = reinterpret_cast<const PlatCopyData*>(lParam);
    if (record == nullptr) return;
    switch (record->dwData) {
        case CD_VERSION_TEXT:
        case CD_SERIAL_TEXT:
            OnReplyText(*record);
            break;
        case CD_SIGN_RESULT:
            OnSignResult(*record);
            break;
        default:
            break;
    }
}

// Each notice is traced before its waiter is released, so that the line comes before anything
// the woken host thread writes next.
void OnNotice(PlatWParam wParam, PlatLParam lParam) {
    switch (wParam) {
        case NTF_EXE_HANDLE:
            g_hExeWnd.store(reinterpret_cast<PlatWnd>(lParam), std::memory_order_release);
            TraceLine("WindowProc() Get exe handle=", reinterpret_cast<const void*>(lParam));
            ClearAndWake(g_bWaitExeHandle);
            break;
        case NTF_EXE_RETURN: {
            const std::int32_t code = static_cast<std::int32_t>(lParam);
            g_nExeReturn.store(code, std::memory_order_release);
            TraceLine("WindowProc() Exe return=", static_cast<std::int64_t>(code));
            ClearAndWake(g_bWaitReply);
            break;
        }
        case NTF_EXE_CLOSING:
            TraceLine("WindowProc() Exe is closing.");
            // With no companion window known, the notice comes from a companion that already
            // left (it closes right after answering UnInitial): it must not end the start of
            // the next one. A companion that closes before announcing its window is found gone.
            if (g_hExeWnd.load(std::memory_order_acquire) != nullptr) CloseSession();
            break;
        default:
            break;
    }
}

}  // namespace

PlatResult WindowProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    switch (msg) {
        case PLAT_WM_DESTROY:
            TraceLine("WindowProc() Get WM_DESTROY");
            g_platform.PostQuit(0);
            g_hDllWnd.store(nullptr, std::memory_order_release);
            break;
        case PLAT_WM_ACTIVATE:
            g_bWndActive.store(1, std::memory_order_release);
            break;
        case PLAT_WM_CLOSE:
            TraceLine("WindowProc() Get WM_CLOSE");
            g_bWndActive.store(0, std::memory_order_release);
            g_platform.DestroyWindow(wnd);
            break;
        case PLAT_WM_COPYDATA:
            OnCopyData(lParam);
            break;
        default: {
            // An unregistered message (0) must not turn WM_NULL into a notice.
            const std::uint32_t wrapperMsg = g_uWrapperMsg.load(std::memory_order_acquire);
            if (wrapperMsg != 0 && msg == wrapperMsg) OnNotice(wParam, lParam);
            break;
        }
    }
    return g_platform.DefaultProc(wnd, msg, wParam, lParam);
}

unsigned MessageThreadProc(void*) {
    if (!g_platform.RegisterWindowClass(VLQX_WINDOW_CLASS, WindowProc)) return 0;
    const PlatWnd wnd = g_platform.CreateMessageWindow(VLQX_WINDOW_CLASS, VLQX_WINDOW_TITLE);
    g_hDllWnd.store(wnd, std::memory_order_release);
    if (wnd == nullptr) {
        TraceLine("CreateWindow fail.");
        return 0;
    }
    g_platform.ShowWindow(wnd);
    g_uWrapperMsg.store(g_platform.RegisterMessage(VLQX_WRAPPER_MESSAGE_NAME),
                        std::memory_order_release);
    // A message-only window is never activated; it is usable from here on.
    g_bWndActive.store(1, std::memory_order_release);
    // Blocks until a message comes; the unload wakes it after setting the stop flag.
    PlatMsg msg{};
    while (g_bStopLoop.load(std::memory_order_acquire) == 0) {
        if (g_platform.WaitMessage(&msg, kPlatInfinite)) g_platform.Dispatch(&msg);
        if (msg.message == PLAT_WM_QUIT) break;
    }
    // A WM_QUIT from elsewhere ends the loop with the window still there. Left to the thread's
    // exit, it would go only after the unload (which holds the loader lock on Windows), and the
    // class could not be unregistered.
    const PlatWnd left = g_hDllWnd.load(std::memory_order_acquire);
    if (left != nullptr) g_platform.DestroyWindow(left);
    return 0;
}
