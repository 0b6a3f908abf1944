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

// The one question put to the platform about the message being handled: which process sent
// it, where it tells senders (0: one it cannot name).
struct Sender {
    bool told;
    std::uint32_t pid;
};

Sender MessageSender() {
    if (!g_platWindows.TellsMessageSender()) return Sender{false, 0};
    return Sender{true, g_platWindows.MessageSenderProcessId()};
}

// Did the message come from a process that `is` accepts? A sender that cannot be named is no
// process; where senders are not told, `untold` answers.
template <typename Is, typename Untold>
bool CameFrom(const Sender& sender, Is is, Untold untold) {
    if (!sender.told) return untold();
    return sender.pid != 0 && is(sender.pid);
}

// A window notice is the companion's only while a start waits for one, and only from a
// process of the companion's image: any process of the user can send one. Where senders cannot
// be told the announced window's owner stands in, and a null window names no process; taken
// all the same, it can only fail the start.
void OnWindowNotice(PlatLParam lParam) {
    Sender sender = MessageSender();
    if (!sender.told) sender.pid = g_platWindows.WindowProcessId(reinterpret_cast<PlatWnd>(lParam));
    const std::uint32_t pid = sender.pid;
    const auto untold = [lParam, pid] { return lParam == 0 || IsCompanionProcess(pid); };
    if (!StartAwaitsWindow() || !CameFrom(sender, IsCompanionProcess, untold)) {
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
    return CameFrom(
        MessageSender(),
        [](std::uint32_t pid) {
            const std::uint32_t companion = CompanionProcessId();
            return companion != 0 ? pid == companion : IsCompanionProcess(pid);
        },
        [] { return true; });
}

// The window ends only by the library's own doing: the unload's WM_CLOSE, the destruction that
// follows it, the quit that destruction posts. Any process of the user can send those messages,
// and a window gone would leave the library without one for the rest of its life. Where the
// platform tells senders, this process's own are taken too.
std::atomic<std::uint32_t> g_nOwnPid{0};
std::atomic<std::uint8_t> g_bCloseAllowed{0};
thread_local bool t_destroying = false;

bool FromThisProcess() {
    return CameFrom(
        MessageSender(),
        [](std::uint32_t pid) { return pid == g_nOwnPid.load(std::memory_order_acquire); },
        [] { return false; });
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
            const std::uint32_t companionMsg = CompanionMessage();
            if (companionMsg != 0 && msg == companionMsg && FromCompanion())
                OnNotice(wParam, lParam);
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
    NoteCompanionMessage(g_platWindows.RegisterMessage(VLQX_COMPANION_MESSAGE_NAME));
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
