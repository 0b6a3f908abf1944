// threads.cpp: the Windows threads the library starts, their retirement at unload, and time.
#include <new>

#include "platform/win32/ops.h"

namespace win32 {
namespace {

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

}  // namespace

ThreadRecord* OwnRecord() {
    const std::uint32_t self = GetCurrentThreadId();
    for (std::atomic<ThreadRecord*>& slot : g_threads) {
        ThreadRecord* record = slot.load(std::memory_order_acquire);
        if (record != nullptr && record->id.load(std::memory_order_acquire) == self) return record;
    }
    return nullptr;
}

namespace {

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

// The process's one wake-up: made with the image, closed with it (a library loaded and
// unloaded many times keeps no handle of each load).
struct OwnedEvent {
    HANDLE handle;
    ~OwnedEvent() {
        if (handle != nullptr) CloseHandle(handle);
    }
};
const OwnedEvent g_wakeEvent{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

}  // namespace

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

}  // namespace win32
