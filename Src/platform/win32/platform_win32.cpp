// platform_win32.cpp: the platform operations with the Windows calls of the same names.
// platform.h comes before <windows.h> so that the table's member names stay as declared.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#define UNICODE
#define _UNICODE
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>

static_assert(sizeof(PlatCopyData) == sizeof(COPYDATASTRUCT), "copy-data record layout");
static_assert(sizeof(PlatWnd) == sizeof(HWND), "window handle size");

namespace {

// The thread's procedure runs between entered and left; RetireThread reads both.
struct ThreadRecord {
    HANDLE handle;
    HANDLE wake;  // manual-reset: WakeThread ends the thread's WaitMessage
    PlatThreadProc proc;
    void* arg;
    std::atomic<std::uint8_t> entered{0};
    std::atomic<std::uint8_t> left{0};
    bool retired = false;
};

// The record of the calling thread when StartThread made it; null for other threads.
thread_local ThreadRecord* t_record = nullptr;

DWORD WINAPI ThreadThunk(LPVOID arg) {
    ThreadRecord* record = static_cast<ThreadRecord*>(arg);
    t_record = record;
    record->entered.store(1, std::memory_order_release);
    record->proc(record->arg);
    record->left.store(1, std::memory_order_release);
    return 0;
}

PlatThread StartThread(PlatThreadProc proc, void* arg) {
    ThreadRecord* record = new (std::nothrow) ThreadRecord;
    if (record == nullptr) return nullptr;
    record->proc = proc;
    record->arg = arg;
    record->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (record->wake == nullptr) {
        delete record;
        return nullptr;
    }
    record->handle = CreateThread(nullptr, 0, ThreadThunk, record, 0, nullptr);
    if (record->handle == nullptr) {
        CloseHandle(record->wake);
        delete record;
        return nullptr;
    }
    return record;
}

bool ThreadEnded(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    return record->left.load(std::memory_order_acquire) != 0 ||
           WaitForSingleObject(record->handle, 0) == WAIT_OBJECT_0;
}

// The address range of the module that holds this code (the DLL, or a test's executable).
void OwnImage(std::uintptr_t* begin, std::uintptr_t* end) {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&OwnImage), &module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        reinterpret_cast<const unsigned char*>(module) + dos->e_lfanew);
    *begin = reinterpret_cast<std::uintptr_t>(module);
    *end = *begin + nt->OptionalHeader.SizeOfImage;
}

// The unload holds the loader lock, so the thread's exit (which needs the lock) cannot be
// waited for. Instead: the thread is done with the library once it has left its procedure and
// its instruction pointer is outside the image; a thread that the loader has not yet let run
// has executed none of it and is stopped for good.
void RetireThread(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    std::uintptr_t begin = 0, end = 0;
    OwnImage(&begin, &end);
    for (;;) {
        if (WaitForSingleObject(record->handle, 0) == WAIT_OBJECT_0) break;
        if (SuspendThread(record->handle) == static_cast<DWORD>(-1)) break;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        const bool known = GetThreadContext(record->handle, &context) != 0;
        const std::uintptr_t ip = known ? static_cast<std::uintptr_t>(context.Eip) : begin;
        const bool inImage = ip >= begin && ip < end;
        if (!inImage && record->entered.load(std::memory_order_acquire) == 0) {
            TerminateThread(record->handle, 0);
            break;
        }
        ResumeThread(record->handle);
        if (!inImage && record->left.load(std::memory_order_acquire) != 0) break;
        Sleep(1);
    }
    record->retired = true;
}

void CloseThread(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    CloseHandle(record->handle);
    // A thread that was not retired may still use its record.
    if (record->retired) {
        CloseHandle(record->wake);
        delete record;
    }
}

void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

std::uint64_t TickMs() { return GetTickCount64(); }

// The process's one wake-up: an auto-reset event, made at the first use.
HANDLE WakeEvent() {
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

void Wake() { SetEvent(WakeEvent()); }

void WaitWake(std::uint32_t milliseconds) {
    const HANDLE event = WakeEvent();
    if (event == nullptr) {
        Sleep(milliseconds);
        return;
    }
    WaitForSingleObject(event, milliseconds);
}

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

bool WaitMessage(PlatMsg* msg, std::uint32_t timeoutMs) {
    const HANDLE wake = t_record != nullptr ? t_record->wake : nullptr;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (Peek(msg)) return true;
        DWORD left = INFINITE;
        if (timeoutMs != kPlatInfinite) {
            const ULONGLONG waited = GetTickCount64() - start;
            if (waited >= timeoutMs) return false;
            left = static_cast<DWORD>(timeoutMs - waited);
        }
        const DWORD woke = MsgWaitForMultipleObjectsEx(wake != nullptr ? 1 : 0, &wake, left,
                                                       QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (wake != nullptr && woke == WAIT_OBJECT_0) {
            ResetEvent(wake);
            return false;
        }
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) return false;
    }
}

void WakeThread(PlatThread thread) { SetEvent(static_cast<ThreadRecord*>(thread)->wake); }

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
                                                SMTO_ABORTIFHUNG, timeoutMs, &answer);
    *result = handled != 0 ? static_cast<PlatResult>(answer) : 0;
    return handled != 0;
}

std::uint32_t WindowProcessId(PlatWnd wnd) {
    DWORD pid = 0;
    if (GetWindowThreadProcessId(static_cast<HWND>(wnd), &pid) == 0) return 0;
    return pid;
}

struct Snapshot {
    HANDLE handle;
    PROCESSENTRY32W entry;
};

void* ProcessSnapshot() {
    const HANDLE handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    Snapshot* snapshot = new (std::nothrow) Snapshot{handle, {}};
    if (snapshot == nullptr) CloseHandle(handle);
    return snapshot;
}

bool ProcessNext(void* snap, bool first, PlatProcessEntry* entry) {
    Snapshot* snapshot = static_cast<Snapshot*>(snap);
    if (first) {
        snapshot->entry = PROCESSENTRY32W{};
        snapshot->entry.dwSize = sizeof(PROCESSENTRY32W);
    }
    const BOOL ok = first ? Process32FirstW(snapshot->handle, &snapshot->entry)
                          : Process32NextW(snapshot->handle, &snapshot->entry);
    if (!ok) return false;
    entry->pid = snapshot->entry.th32ProcessID;
    static_assert(sizeof entry->exeFile == sizeof snapshot->entry.szExeFile, "exe file name");
    std::memcpy(entry->exeFile, snapshot->entry.szExeFile, sizeof entry->exeFile);
    entry->exeFile[259] = 0;
    return true;
}

void CloseSnapshot(void* snap) {
    Snapshot* snapshot = static_cast<Snapshot*>(snap);
    CloseHandle(snapshot->handle);
    delete snapshot;
}

bool OpenProcessFullAccess(std::uint32_t pid) {
    const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    if (process == nullptr) return false;
    CloseHandle(process);
    return true;
}

bool ProcessImageName(std::uint32_t pid, VlqxChar* name) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    wchar_t path[MAX_PATH * 4];
    DWORD size = sizeof path / sizeof path[0];
    DWORD code = 0;
    const bool known = QueryFullProcessImageNameW(process, 0, path, &size) != 0 &&
                       GetExitCodeProcess(process, &code) != 0 && code == STILL_ACTIVE;
    CloseHandle(process);
    if (!known) return false;
    const wchar_t* base = path;
    for (const wchar_t* p = path; *p != 0; ++p)
        if (*p == L'\\' || *p == L'/') base = p + 1;
    lstrcpynW(name, base, 260);
    return true;
}

std::intptr_t ShellStartHidden(const VlqxChar* file, const VlqxChar* parameters) {
    return reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_HIDE));
}

void ShowMessageBox(const VlqxChar* text) { MessageBoxW(nullptr, text, L"", MB_OK); }

void DebugOutput(const VlqxChar* text) { OutputDebugStringW(text); }

int WidenAnsi(const char* in, int inBytes, VlqxChar* out, int outChars, std::uint32_t* lastError) {
    const int written = MultiByteToWideChar(CP_THREAD_ACP, 0, in, inBytes, out, outChars);
    if (written == 0) *lastError = GetLastError();
    return written;
}

// An identifier that is not a GUID's text gives the all-zero GUID, as on every platform.
VlqxGuid GuidFromString(const VlqxChar* braced) {
    GUID guid{};
    if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(braced), &guid))) guid = GUID{};
    return guid;
}

}  // namespace

constexpr PlatformOps g_platformDefault = {
    StartThread,
    ThreadEnded,
    RetireThread,
    CloseThread,
    SleepMs,
    TickMs,
    Wake,
    WaitWake,
    RegisterWindowClass,
    UnregisterWindowClass,
    CreateMessageWindow,
    ShowWindowDefault,
    Destroy,
    Exists,
    RegisterMessage,
    Peek,
    WaitMessage,
    WakeThread,
    Dispatch,
    DefaultProc,
    PostQuit,
    Post,
    Send,
    SendTimeout,
    WindowProcessId,
    ProcessSnapshot,
    ProcessNext,
    CloseSnapshot,
    OpenProcessFullAccess,
    ProcessImageName,
    ShellStartHidden,
    ShowMessageBox,
    DebugOutput,
    WidenAnsi,
    GuidFromString,
};

PlatformOps g_platform = g_platformDefault;
