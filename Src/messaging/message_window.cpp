// message_window.cpp: the window procedure and the message thread.
#include "messaging/message_window.h"

#include <atomic>
#include <exception>

#include "launch/launch.h"
#include "platform/platform.h"
#include "result/sign_result.h"
#include "session/session_state.h"
#include "session/trace.h"
#include "wire/protocol.h"

namespace {

// An answer that no request may take is dropped, and said so: kept, it would answer the next.
void TraceDropped(AnswerFate fate, bool text) {
    switch (fate) {
        case FATE_LATE:
            TraceLine(text ? "WindowProc() late reply text dropped."
                           : "WindowProc() late code dropped.");
            break;
        case FATE_UNASKED:
            TraceLine(text ? "WindowProc() unasked reply text dropped."
                           : "WindowProc() unasked code dropped.");
            break;
        case FATE_WRONG_KIND:
            TraceLine(text ? "WindowProc() reply text dropped: a code is awaited."
                           : "WindowProc() code dropped: a reply text is awaited.");
            break;
        default:
            break;
    }
}

void OnReplyText(const PlatCopyData& record) {
    TraceDropped(TakeReplyText(PayloadText(record.lpData, record.cbData)), true);
}

// A result the handler cannot decode must not end the message thread; its signing session is
// over all the same, since no second result will come for it.
void OnSignResult(const PlatCopyData& record) {
    if (TakeCalledOffResult()) {
        TraceLine("WindowProc() sign result of a called-off signing dropped.");
        return;
    }
    // Any process may send one where senders cannot be told; none is owed without a signing.
    if (!SigningPending()) {
        TraceLine("WindowProc() sign result dropped: no signing pending.");
        return;
    }
    // The unload would wait for it with the library about to go.
    if (!BeginResultDelivery()) {
        TraceLine("WindowProc() sign result dropped: the library is unloading.");
        return;
    }
    bool decoded = false;
    try {
        HandleSignResultPayload(record.lpData, record.cbData);
        decoded = true;
    } catch (const std::exception& e) {
        TraceLine("WindowProc() sign result not decoded: ", std::string(e.what()));
    } catch (...) {
        TraceLine("WindowProc() sign result not decoded.");
    }
    EndResultDelivery();
    if (!decoded) SignResultArrived();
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

// The sender's process where the platform tells it, else the announced window's owner.
std::uint32_t AnnouncerOf(PlatLParam lParam) {
    if (g_platWindows.TellsMessageSender()) return g_platWindows.MessageSenderProcessId();
    return g_platWindows.WindowProcessId(reinterpret_cast<PlatWnd>(lParam));
}

// A window notice is the companion's only while a start waits for one, and only from a
// process of the companion's image: any process of the user can send one. Where senders cannot
// be told a null window names no process; taken all the same, it can only fail the start.
void OnWindowNotice(PlatLParam lParam) {
    const std::uint32_t pid = AnnouncerOf(lParam);
    const bool untoldNoWindow = lParam == 0 && !g_platWindows.TellsMessageSender();
    if (!StartAwaitsWindow() || (!untoldNoWindow && !IsCompanionProcess(pid))) {
        TraceLine("WindowProc() window notice dropped, from process ",
                  static_cast<std::int64_t>(pid));
        return;
    }
    TraceLine("WindowProc() Get exe handle=", reinterpret_cast<const void*>(lParam));
    TakeCompanionWindow(pid, reinterpret_cast<PlatWnd>(lParam));
}

void OnReturnNotice(PlatLParam lParam) {
    const std::int32_t code = static_cast<std::int32_t>(lParam);
    // Traced before its waiter is released: the line comes before what the host writes next.
    TraceLine("WindowProc() Exe return=", static_cast<std::int64_t>(code));
    const AnswerFate fate = TakeReturnCode(code);
    TraceDropped(fate, false);
    if (fate != FATE_LATE_START) return;
    TraceLine("WindowProc() late code of a start dropped.");
    // That start was reported failed: the signing it began must not deliver a result.
    if (code == RC_OK) {
        OweCalledOffSigning();
        PostCompanionCommand(CMD_ABORT);
    }
}

void OnNotice(PlatWParam wParam, PlatLParam lParam) {
    switch (wParam) {
        case NTF_EXE_HANDLE:
            OnWindowNotice(lParam);
            break;
        case NTF_EXE_RETURN:
            OnReturnNotice(lParam);
            break;
        case NTF_EXE_CLOSING:
            TraceLine("WindowProc() Exe is closing.");
            OnClosingNotice();
            break;
        default:
            break;
    }
}

// Where the platform tells a message's sender, the companion speaks only from its announced
// process, or before its announcement from a process of its image; a sender that cannot be
// told is nobody. Elsewhere every sender counts, as with window messages.
bool FromCompanion() {
    if (!g_platWindows.TellsMessageSender()) return true;
    const std::uint32_t sender = g_platWindows.MessageSenderProcessId();
    if (sender == 0) return false;
    const std::uint32_t companion = CompanionProcessId();
    return companion != 0 ? sender == companion : IsCompanionProcess(sender);
}

// The window ends only by the library's own doing: the unload's WM_CLOSE, the destruction that
// follows it, the quit that destruction posts. Any process of the user can send those messages,
// and a window gone would leave the library without one for the rest of its life. Where the
// platform tells senders, this process's own are taken too.
std::atomic<std::uint32_t> g_nOwnPid{0};
std::atomic<std::uint8_t> g_bCloseAllowed{0};
thread_local bool t_destroying = false;

bool FromThisProcess() {
    return g_platWindows.TellsMessageSender() &&
           g_platWindows.MessageSenderProcessId() == g_nOwnPid.load(std::memory_order_acquire);
}

bool EndingAllowed(std::uint32_t msg) {
    if (msg == PLAT_WM_DESTROY) return t_destroying || FromThisProcess();
    return g_bCloseAllowed.load(std::memory_order_acquire) != 0 || FromThisProcess();
}

void DestroyOwnWindow(PlatWnd wnd) {
    t_destroying = true;
    g_platWindows.DestroyWindow(wnd);
    t_destroying = false;
}

}  // namespace

void AllowWindowClose() { g_bCloseAllowed.store(1, std::memory_order_release); }

PlatResult WindowProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    switch (msg) {
        case PLAT_WM_DESTROY:
        case PLAT_WM_CLOSE:
            if (!EndingAllowed(msg)) {
                TraceLine("WindowProc() window message from elsewhere refused: ",
                          static_cast<std::int64_t>(msg));
                return 0;
            }
            break;
        default:
            break;
    }
    switch (msg) {
        case PLAT_WM_DESTROY:
            TraceLine("WindowProc() Get WM_DESTROY");
            g_platWindows.PostQuit(0);
            NoteLibraryWindow(nullptr);
            break;
        case PLAT_WM_ACTIVATE:
            NoteWindowActive(true);
            break;
        case PLAT_WM_CLOSE:
            TraceLine("WindowProc() Get WM_CLOSE");
            NoteWindowActive(false);
            DestroyOwnWindow(wnd);
            break;
        case PLAT_WM_COPYDATA:
            if (FromCompanion()) OnCopyData(lParam);
            break;
        default: {
            // An unregistered message (0) must not turn WM_NULL into a notice.
            const std::uint32_t wrapperMsg = CompanionMessage();
            if (wrapperMsg != 0 && msg == wrapperMsg && FromCompanion()) OnNotice(wParam, lParam);
            break;
        }
    }
    return g_platWindows.DefaultProc(wnd, msg, wParam, lParam);
}

unsigned MessageThreadProc(void*) {
    if (!g_platWindows.RegisterWindowClass(VLQX_WINDOW_CLASS, WindowProc)) return 0;
    const PlatWnd wnd = g_platWindows.CreateMessageWindow(VLQX_WINDOW_CLASS, VLQX_WINDOW_TITLE);
    NoteLibraryWindow(wnd);
    if (wnd == nullptr) {
        TraceLine("CreateWindow fail.");
        return 0;
    }
    g_nOwnPid.store(g_platWindows.WindowProcessId(wnd), std::memory_order_release);
    g_bCloseAllowed.store(0, std::memory_order_release);
    g_platWindows.ShowWindow(wnd);
    NoteWrapperMessage(g_platWindows.RegisterMessage(VLQX_WRAPPER_MESSAGE_NAME));
    // A message-only window is never activated; it is usable from here on.
    NoteWindowActive(true);
    // Blocks until a message comes; the unload wakes it after setting the stop flag.
    PlatMsg msg{};
    while (!MessageLoopStopping()) {
        if (g_platWindows.WaitMessage(&msg, kPlatInfinite)) g_platWindows.Dispatch(&msg);
        // Only the quit that the window's destruction posts ends the loop.
        if (msg.message == PLAT_WM_QUIT) {
            if (LibraryWindow() == nullptr) break;
            TraceLine("WindowProc() quit from elsewhere refused.");
            msg.message = 0;
        }
    }
    // The stop flag may end the loop with the window still there. Left to the thread's exit, it
    // would go only after the unload (which holds the loader lock on Windows), and the class
    // could not be unregistered.
    const PlatWnd left = LibraryWindow();
    if (left != nullptr) DestroyOwnWindow(left);
    return 0;
}
