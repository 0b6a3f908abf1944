// messages.cpp: message-only windows and their messages, with the Windows calls of the same
// names.
#include "platform/win32/ops.h"

namespace win32 {
namespace {

struct ClassEntry {
    ATOM atom;
    PlatWndProc proc;
    wchar_t name[256];
};
ClassEntry g_classes[8];

PlatWndProc ProcOf(HWND wnd) {
    const ATOM atom = static_cast<ATOM>(GetClassWord(wnd, GCW_ATOM));
    for (const ClassEntry& entry : g_classes)
        if (entry.atom != 0 && entry.atom == atom) return entry.proc;
    return nullptr;
}

LRESULT CALLBACK WindowThunk(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    PlatWndProc proc = ProcOf(wnd);
    if (proc == nullptr) return DefWindowProcW(wnd, msg, wParam, lParam);
    return proc(wnd, msg, wParam, lParam);
}

}  // namespace

bool RegisterWindowClass(const VlqxChar* className, PlatWndProc proc) {
    for (ClassEntry& entry : g_classes) {
        if (entry.atom != 0) continue;
        WNDCLASSW wc{};
        wc.style = 0;
        wc.lpfnWndProc = WindowThunk;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = className;
        if (lstrlenW(className) >= 256) return false;
        lstrcpyW(entry.name, className);
        entry.proc = proc;
        entry.atom = RegisterClassW(&wc);
        return entry.atom != 0;
    }
    return false;
}

void UnregisterWindowClass(const VlqxChar* className) {
    // At process exit a stopped thread may hold the window manager's locks, and no load follows.
    if (g_bProcessEnding.load(std::memory_order_acquire) != 0) return;
    if (!UnregisterClassW(className, GetModuleHandleW(nullptr))) return;
    for (ClassEntry& entry : g_classes)
        if (entry.atom != 0 && lstrcmpiW(entry.name, className) == 0) entry = ClassEntry{};
}

PlatWnd CreateMessageWindow(const VlqxChar* className, const VlqxChar* title) {
    return CreateWindowExW(0, className, title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

void ShowWindowDefault(PlatWnd wnd) { ShowWindow(static_cast<HWND>(wnd), SW_SHOWDEFAULT); }
bool Destroy(PlatWnd wnd) { return DestroyWindow(static_cast<HWND>(wnd)) != 0; }
bool Exists(PlatWnd wnd) { return IsWindow(static_cast<HWND>(wnd)) != 0; }
std::uint32_t RegisterMessage(const VlqxChar* name) { return RegisterWindowMessageW(name); }

bool Peek(PlatMsg* msg) {
    MSG m;
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) return false;
    *msg = PlatMsg{m.hwnd, m.message, m.wParam, m.lParam, m.time, m.pt.x, m.pt.y};
    return true;
}

// A wake-up is taken before any message, so that a steady flow of messages cannot hide it.
// The event only ends a blocked wait; a set event whose request was already taken is stale.
bool WaitMessageOrProcessEnd(PlatMsg* msg, std::uint32_t timeoutMs, void* watch) {
    ThreadRecord* const record = OwnRecord();
    HANDLE handles[2];
    DWORD count = 0;
    if (watch != nullptr) handles[count++] = watch;  // first: its index is WAIT_OBJECT_0
    if (record != nullptr && record->wake != nullptr) handles[count++] = record->wake;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (record != nullptr && record->woken.exchange(0, std::memory_order_acq_rel) != 0)
            return false;
        if (Peek(msg)) return true;
        DWORD left = INFINITE;
        if (timeoutMs != kPlatInfinite) {
            const ULONGLONG waited = GetTickCount64() - start;
            if (waited >= timeoutMs) return false;
            left = static_cast<DWORD>(timeoutMs - waited);
        }
        // Peek has just found the queue empty: wait for input that comes after it.
        const DWORD woke = MsgWaitForMultipleObjectsEx(count, handles, left, QS_ALLINPUT, 0);
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) return false;
        if (watch != nullptr && woke == WAIT_OBJECT_0) return false;
    }
}

bool WaitMessage(PlatMsg* msg, std::uint32_t timeoutMs) {
    return WaitMessageOrProcessEnd(msg, timeoutMs, nullptr);
}

void WakeThread(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    record->woken.store(1, std::memory_order_release);
    SetEvent(record->wake);
}

void Dispatch(const PlatMsg* msg) {
    MSG m{};
    m.hwnd = static_cast<HWND>(msg->hwnd);
    m.message = msg->message;
    m.wParam = msg->wParam;
    m.lParam = msg->lParam;
    m.time = msg->time;
    m.pt.x = msg->ptX;
    m.pt.y = msg->ptY;
    TranslateMessage(&m);
    DispatchMessageW(&m);
}

PlatResult DefaultProc(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    return DefWindowProcW(static_cast<HWND>(wnd), msg, wParam, lParam);
}

void PostQuit(int exitCode) { PostQuitMessage(exitCode); }

bool Post(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    return PostMessageW(static_cast<HWND>(wnd), msg, wParam, lParam) != 0;
}

PlatResult Send(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam) {
    return SendMessageW(static_cast<HWND>(wnd), msg, wParam, lParam);
}

bool SendTimeout(PlatWnd wnd, std::uint32_t msg, PlatWParam wParam, PlatLParam lParam,
                 std::uint32_t timeoutMs, PlatResult* result) {
    DWORD_PTR answer = 0;
    const LRESULT handled = SendMessageTimeoutW(static_cast<HWND>(wnd), msg, wParam, lParam,
                                                SMTO_NORMAL, timeoutMs, &answer);
    *result = handled != 0 ? static_cast<PlatResult>(answer) : 0;
    return handled != 0;
}

// Windows does not tell who sent or posted a message.
std::uint32_t MessageSenderProcessId() { return 0; }
bool TellsMessageSender() { return false; }

std::uint32_t WindowProcessId(PlatWnd wnd) {
    DWORD pid = 0;
    if (GetWindowThreadProcessId(static_cast<HWND>(wnd), &pid) == 0) return 0;
    return pid;
}

}  // namespace win32
