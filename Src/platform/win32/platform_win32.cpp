// platform_win32.cpp: the platform operations with the Windows calls of the same names, and
// their tables. platform.h comes before <windows.h> so that the tables' member names stay as
// declared.
#include "platform/companion_ops.h"
#include "platform/platform.h"
#include "platform/win32/internal.h"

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
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

// The table's types stand for the Windows ones on 32- and 64-bit Windows alike.
static_assert(sizeof(PlatCopyData) == sizeof(COPYDATASTRUCT), "copy-data record layout");
static_assert(offsetof(PlatCopyData, dwData) == offsetof(COPYDATASTRUCT, dwData) &&
                  offsetof(PlatCopyData, cbData) == offsetof(COPYDATASTRUCT, cbData) &&
                  offsetof(PlatCopyData, lpData) == offsetof(COPYDATASTRUCT, lpData),
              "copy-data record fields");
static_assert(sizeof(PlatCopyData::dwData) == sizeof(ULONG_PTR), "copy-data kind size");
static_assert(sizeof(PlatWnd) == sizeof(HWND), "window handle size");
static_assert(sizeof(PlatWParam) == sizeof(WPARAM) && sizeof(PlatLParam) == sizeof(LPARAM) &&
                  sizeof(PlatResult) == sizeof(LRESULT),
              "message parameter sizes");
static_assert(static_cast<PlatWParam>(-1) > 0 && static_cast<PlatLParam>(-1) < 0,
              "WPARAM unsigned, LPARAM signed");
static_assert(sizeof(VlqxChar) == sizeof(WCHAR), "UTF-16 text");

std::atomic<std::uint8_t> g_bProcessEnding{0};

namespace {

// The thread's procedure runs between entered and left; RetireThread reads both.
struct ThreadRecord {
    HANDLE handle;
    HANDLE wake;  // auto-reset: lets WakeThread end a WaitMessage that blocks
    PlatThreadProc proc;
    void* arg;
    std::atomic<std::uint32_t> id{0};
    std::atomic<std::uint8_t> woken{0};  // WakeThread's request, taken by one WaitMessage
    std::atomic<std::uint8_t> entered{0};
    std::atomic<std::uint8_t> left{0};
    bool retired = false;
};

// The records of the threads that StartThread made and CloseThread has not released, so that
// WaitMessage finds its thread's own. Not thread_local: its first use would take runtime locks
// on the new thread, and a thread stopped while it holds them (at process exit, or a thread
// that RetireThread stops before it enters) leaves the unload and the exit waiting on them.
constexpr int kMaxThreads = 64;
std::atomic<ThreadRecord*> g_threads[kMaxThreads];

bool Enlist(ThreadRecord* record) {
    for (std::atomic<ThreadRecord*>& slot : g_threads) {
        ThreadRecord* empty = nullptr;
        if (slot.compare_exchange_strong(empty, record, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void Delist(ThreadRecord* record) {
    for (std::atomic<ThreadRecord*>& slot : g_threads) {
        ThreadRecord* same = record;
        if (slot.compare_exchange_strong(same, nullptr, std::memory_order_acq_rel)) return;
    }
}

// The calling thread's record; null for a thread that StartThread did not make.
ThreadRecord* OwnRecord() {
    const std::uint32_t self = GetCurrentThreadId();
    for (std::atomic<ThreadRecord*>& slot : g_threads) {
        ThreadRecord* record = slot.load(std::memory_order_acquire);
        if (record != nullptr && record->id.load(std::memory_order_acquire) == self) return record;
    }
    return nullptr;
}

DWORD WINAPI ThreadThunk(LPVOID arg) {
    ThreadRecord* record = static_cast<ThreadRecord*>(arg);
    record->id.store(GetCurrentThreadId(), std::memory_order_release);
    record->entered.store(1, std::memory_order_release);
    record->proc(record->arg);
    record->left.store(1, std::memory_order_release);
    return 0;
}

void FreeRecord(ThreadRecord* record) {
    Delist(record);
    if (record->wake != nullptr) CloseHandle(record->wake);
    delete record;
}

PlatThread StartThread(PlatThreadProc proc, void* arg) {
    ThreadRecord* record = new (std::nothrow) ThreadRecord;
    if (record == nullptr) return nullptr;
    record->handle = nullptr;
    record->proc = proc;
    record->arg = arg;
    record->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (record->wake == nullptr || !Enlist(record)) {
        FreeRecord(record);
        return nullptr;
    }
    record->handle = CreateThread(nullptr, 0, ThreadThunk, record, 0, nullptr);
    if (record->handle == nullptr) {
        FreeRecord(record);
        return nullptr;
    }
    return record;
}

bool IsCallingThread(PlatThread thread) { return thread != nullptr && OwnRecord() == thread; }

bool ThreadEnded(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    return g_bProcessEnding.load(std::memory_order_acquire) != 0 ||
           record->left.load(std::memory_order_acquire) != 0 ||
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

std::uintptr_t InstructionPointer(const CONTEXT& context) {
#if defined(_WIN64)
    return static_cast<std::uintptr_t>(context.Rip);
#else
    return static_cast<std::uintptr_t>(context.Eip);
#endif
}

// The unload holds the loader lock, so the thread's exit (which needs the lock) cannot be
// waited for. Instead: the thread is done with the library once it has left its procedure and
// its instruction pointer is outside the image; a thread that the loader has not yet let run
// has executed none of it and is stopped for good. At process exit the system has already
// stopped every other thread, wherever it was.
void RetireThread(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    std::uintptr_t begin = 0, end = 0;
    OwnImage(&begin, &end);
    while (g_bProcessEnding.load(std::memory_order_acquire) == 0) {
        if (WaitForSingleObject(record->handle, 0) == WAIT_OBJECT_0) break;
        if (SuspendThread(record->handle) == static_cast<DWORD>(-1)) break;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        const bool known = GetThreadContext(record->handle, &context) != 0;
        const std::uintptr_t ip = known ? InstructionPointer(context) : begin;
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
    Delist(record);
    // A thread that still runs may still use its record.
    const bool done = record->retired || WaitForSingleObject(record->handle, 0) == WAIT_OBJECT_0;
    CloseHandle(record->handle);
    if (done) {
        CloseHandle(record->wake);
        delete record;
    }
}

void SleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

std::uint64_t TickMs() { return GetTickCount64(); }

// The process's one wake-up: made with the image, closed with it (a library loaded and
// unloaded many times keeps no handle of each load).
struct OwnedEvent {
    HANDLE handle;
    ~OwnedEvent() {
        if (handle != nullptr) CloseHandle(handle);
    }
};
const OwnedEvent g_wakeEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

void Wake() {
    if (g_wakeEvent.handle != nullptr) SetEvent(g_wakeEvent.handle);
}

void WaitWake(std::uint32_t milliseconds) {
    if (g_wakeEvent.handle == nullptr) {
        Sleep(milliseconds);
        return;
    }
    WaitForSingleObject(g_wakeEvent.handle, milliseconds);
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

// A process that has ended stays open while anyone holds a handle to it, its name still
// readable; only its signalled state tells (an exit code may be STILL_ACTIVE's value).
bool ProcessImageName(std::uint32_t pid, VlqxChar* name) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return false;
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    const bool known = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                       QueryFullProcessImageNameW(process, 0, &path[0], &size) != 0;
    CloseHandle(process);
    if (!known) return false;
    path.resize(size);
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
    lstrcpynW(name, base.c_str(), 260);
    return true;
}

void* WatchProcess(std::uint32_t pid) {
    return pid == 0 ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, pid);
}

// The handle is signalled once the process has ended, whatever its exit code.
bool WatchedProcessEnded(void* watch) { return WaitForSingleObject(watch, 0) == WAIT_OBJECT_0; }

void CloseProcessWatch(void* watch) {
    if (watch != nullptr) CloseHandle(watch);
}

// The module that holds this code, whatever name it was loaded by.
bool LibraryFile(VlqxChar* path, std::uint32_t capacity) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&LibraryFile), &module))
        return false;
    const DWORD length = GetModuleFileNameW(module, path, capacity);
    return length > 0 && length < capacity;
}

// Windows has no fork.
void OnForkChild(void (*)()) {}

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

// constexpr, so that the tables are in place before any constructor of the library runs.
constexpr PlatformThreads MakeThreads() {
    PlatformThreads t{};
    t.StartThread = &StartThread;
    t.ThreadEnded = &ThreadEnded;
    t.RetireThread = &RetireThread;
    t.CloseThread = &CloseThread;
    t.IsCallingThread = &IsCallingThread;
    t.WakeThread = &WakeThread;
    t.Sleep = &SleepMs;
    t.TickMs = &TickMs;
    t.Wake = &Wake;
    t.WaitWake = &WaitWake;
    return t;
}

constexpr PlatformWindows MakeWindows() {
    PlatformWindows t{};
    t.RegisterWindowClass = &RegisterWindowClass;
    t.UnregisterWindowClass = &UnregisterWindowClass;
    t.CreateMessageWindow = &CreateMessageWindow;
    t.ShowWindow = &ShowWindowDefault;
    t.DestroyWindow = &Destroy;
    t.IsWindow = &Exists;
    t.RegisterMessage = &RegisterMessage;
    t.WaitMessage = &WaitMessage;
    t.Dispatch = &Dispatch;
    t.DefaultProc = &DefaultProc;
    t.PostQuit = &PostQuit;
    t.Post = &Post;
    t.Send = &Send;
    t.SendTimeout = &SendTimeout;
    t.WindowProcessId = &WindowProcessId;
    t.MessageSenderProcessId = &MessageSenderProcessId;
    t.TellsMessageSender = &TellsMessageSender;
    return t;
}

constexpr PlatformProcesses MakeProcesses() {
    PlatformProcesses t{};
    t.ProcessSnapshot = &ProcessSnapshot;
    t.ProcessNext = &ProcessNext;
    t.CloseSnapshot = &CloseSnapshot;
    t.OpenProcessFullAccess = &OpenProcessFullAccess;
    t.ProcessImageName = &ProcessImageName;
    t.LibraryFile = &LibraryFile;
    t.OnForkChild = &OnForkChild;
    t.ShellStartHidden = &ShellStartHidden;
    return t;
}

constexpr PlatformText MakeText() {
    PlatformText t{};
    t.ShowMessageBox = &ShowMessageBox;
    t.DebugOutput = &DebugOutput;
    t.WidenAnsi = &WidenAnsi;
    t.GuidFromString = &GuidFromString;
    return t;
}

constexpr PlatformCompanion MakeCompanion() {
    PlatformCompanion t{};
    t.Peek = &Peek;
    t.WaitMessageOrProcessEnd = &WaitMessageOrProcessEnd;
    t.WatchProcess = &WatchProcess;
    t.WatchedProcessEnded = &WatchedProcessEnded;
    t.CloseProcessWatch = &CloseProcessWatch;
    return t;
}

}  // namespace

constexpr PlatformThreads g_platThreadsDefault = MakeThreads();
PlatformThreads g_platThreads = g_platThreadsDefault;
constexpr PlatformWindows g_platWindowsDefault = MakeWindows();
PlatformWindows g_platWindows = g_platWindowsDefault;
constexpr PlatformProcesses g_platProcessesDefault = MakeProcesses();
PlatformProcesses g_platProcesses = g_platProcessesDefault;
constexpr PlatformText g_platTextDefault = MakeText();
PlatformText g_platText = g_platTextDefault;
constexpr PlatformCompanion g_platCompanionDefault = MakeCompanion();
PlatformCompanion g_platCompanion = g_platCompanionDefault;
