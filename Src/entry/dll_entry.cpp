// dll_entry.cpp: the library's load and unload steps.
#include "messaging/message_window.h"
#include "result/result_handler.h"
#include "result/result_queue.h"
#include "session/session_state.h"
#include "session/trace.h"
#include "wire/protocol.h"

namespace {

void ForgetInForkedChild() {
    ForgetSessionInForkedChild();
    ForgetResultHandlerInForkedChild();
    ForgetResultQueueInForkedChild();
}

void Unload() {
    TraceLine("DllMain() DLL_PROCESS_DETACH...");
    // A host callback that does not return must not hold the unload (and, on Windows, the
    // loader lock) for ever; one on this thread is the unload's own caller.
    const bool delivered = AwaitResultDelivery(OnMessageThread() ? 0 : kUnloadDeliveryLimitMs);
    const bool awaitThread = delivered || OnMessageThread();
    if (!awaitThread)
        TraceLine(
            "DllMain() unload goes on without waiting for the host's result callback, "
            "still running after ms=",
            static_cast<std::int64_t>(kUnloadDeliveryLimitMs));
    // A thread that no longer runs (at process exit) cannot answer the close.
    const PlatWnd wnd = LibraryWindow();
    AllowWindowClose();
    if (awaitThread && wnd != nullptr && !MessageThreadGone())
        g_platWindows.Send(wnd, PLAT_WM_CLOSE, 0, 0);
    StopMessageLoop();
    TraceLine("DllMain() wait for close...");
    while (awaitThread && LibraryWindow() != nullptr && !MessageThreadGone())
        g_platThreads.Sleep(10);
    if (MessageThread() != nullptr) {
        // No code of the library may run once the unload has returned; a thread left in the
        // host's callback is let go instead.
        if (awaitThread) g_platThreads.RetireThread(MessageThread());
        g_platThreads.CloseThread(MessageThread());
        NoteMessageThread(nullptr);
    }
    // A later load in the same process registers the class again.
    g_platWindows.UnregisterWindowClass(VLQX_WINDOW_CLASS);
    if (SessionOpen()) PostCompanionCommand(CMD_UNINITIAL);
    TraceLine("DllMain() DLL_PROCESS_DETACH... done.");
}

}  // namespace

int LibraryEntry(std::uint32_t reason, void*) {
    switch (reason) {
        case kDllProcessAttach:
            g_platProcesses.OnForkChild(ForgetInForkedChild);
            NoteMessageThread(g_platThreads.StartThread(MessageThreadProc, nullptr));
            if (MessageThread() == nullptr) TraceLine("DllMain() Failed to create message window.");
            break;
        case kDllProcessDetach:
            Unload();
            break;
        default:
            break;
    }
    return 1;
}
