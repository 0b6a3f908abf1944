// platform_posix.cpp: threads, time and the wake-up, diagnostics output and text helpers on POSIX,
// their tables, and the table of the system calls that tests may fail.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/posix/internal.h"

namespace {

// Shared by the handle and the running thread; the last of the two to let go frees it.
struct ThreadRecord {
    pthread_t thread;
    PlatThreadProc proc;
    void* arg;
    std::shared_ptr<PosixThreadQueue> queue;  // made here, so that a wake-up can come first
    std::atomic<std::uint8_t> ended{0};
    // One reference belongs to the handle and is dropped by CloseThread, the other to Trampoline.
    std::atomic<int> refs{2};
    bool joined = false;
};

void Release(ThreadRecord* record) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes the other side's writes visible before the delete.
    if (record->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

// Stays null on threads that StartThread did not make, so IsCallingThread is false there for every
// handle.
thread_local ThreadRecord* t_ownRecord = nullptr;

void* Trampoline(void* arg) {
    ThreadRecord* record = static_cast<ThreadRecord*>(arg);
    t_ownRecord = record;
    PosixThreadBegins(record->queue);
    record->proc(record->arg);
    // The windows and connections go before ended is set, so whoever sees ThreadEnded return true
    // can count on their being closed.
    PosixThreadEnds();
    record->ended.store(1, std::memory_order_release);
    // Must come last: if the handle is already closed, this frees the record.
    Release(record);
    return nullptr;
}

PlatThread StartThread(PlatThreadProc proc, void* arg) {
    ThreadRecord* record = new (std::nothrow) ThreadRecord;
    if (record == nullptr) return nullptr;
    record->proc = proc;
    record->arg = arg;
    record->queue = PosixNewThreadQueue();
    if (record->queue == nullptr ||
        pthread_create(&record->thread, nullptr, Trampoline, record) != 0) {
        // No thread runs at this point, so the record is deleted directly; a single Release would
        // only bring the count from 2 to 1 and leak it.
        delete record;
        return nullptr;
    }
    return record;
}

void WakeThread(PlatThread thread) {
    // The handle's reference keeps the record and its queue valid even after the thread has ended,
    // so a late wake-up still has a queue to reach.
    if (thread != nullptr) PosixWakeQueue(static_cast<ThreadRecord*>(thread)->queue.get());
}

bool ThreadEnded(PlatThread thread) {
    return static_cast<ThreadRecord*>(thread)->ended.load(std::memory_order_acquire) != 0;
}

void RetireThread(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    // An unload on the thread itself (the host exits from its callback) cannot wait for it.
    if (record->joined || pthread_equal(record->thread, pthread_self())) return;
    // Blocks until the thread is done, but keeps the handle's reference: CloseThread must still
    // follow to drop it.
    pthread_join(record->thread, nullptr);
    record->joined = true;
}

void CloseThread(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    // A joined thread's id may no longer be used, so only an unjoined one is detached; the system
    // then reclaims it when it ends by itself.
    if (!record->joined) pthread_detach(record->thread);
    Release(record);
}

bool IsCallingThread(PlatThread thread) { return thread != nullptr && t_ownRecord == thread; }

void SleepMs(std::uint32_t milliseconds) {
    // The nanosecond part must stay below one billion, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the loop
    // sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::uint64_t TickMs() {
    timespec ts;
    // The monotonic clock does not jump when the wall clock is set. The fraction is cut, not
    // rounded: 2 s and 345678901 ns give 2345.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// The process's one wake-up, an auto-reset event.
std::mutex g_wakeLock;
std::condition_variable g_wakeCond;
// Guarded by g_wakeLock. It remembers a wake-up that comes while nobody waits, and several such
// wake-ups count as one.
bool g_wakeSet = false;

void Wake() {
    {
        std::lock_guard<std::mutex> lock(g_wakeLock);
        g_wakeSet = true;
    }
    // Every waiter is notified, but the first to get the lock clears the flag; the others find it
    // false and wait on until their timeout.
    g_wakeCond.notify_all();
}

void WaitWake(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(g_wakeLock);
    // The condition is tested before sleeping, so an earlier Wake returns at once, and a spurious
    // wake-up does not end the wait. The caller is not told whether it was woken or timed out.
    g_wakeCond.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return g_wakeSet; });
    g_wakeSet = false;
}

void MessageBoxText(const VlqxChar* text) {
    std::fprintf(stderr, "MessageBox: %s\n", Utf16ToUtf8Lenient(text).c_str());
    std::fflush(stderr);
}

void DebugOutput(const VlqxChar* text) {
    std::fprintf(stderr, "OutputDebugString: %s\n", Utf16ToUtf8Lenient(text).c_str());
    std::fflush(stderr);
}

// Each byte becomes one unit: the identifier is ASCII, and no byte fails.
int WidenAnsi(const char* in, int inBytes, VlqxChar* out, int outChars, std::uint32_t* lastError) {
    // A negative length means a terminated string, and the terminator is counted and copied too:
    // "abc" with -1 needs 4 units. With an explicit length no terminator is added.
    const int needed = inBytes < 0 ? static_cast<int>(std::strlen(in)) + 1 : inBytes;
    // Zero capacity is a size query: nothing is written and out is not touched.
    if (outChars == 0) return needed;
    if (outChars < needed) {
        *lastError = 122;  // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    // Going through unsigned char keeps high bytes from being sign-extended: 0xE9 becomes 0x00E9,
    // not 0xFFE9.
    for (int i = 0; i < needed; ++i) out[i] = static_cast<unsigned char>(in[i]);
    return needed;
}

int HexDigit(VlqxChar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads count hex digits at *pos into value; false on anything else.
bool ReadHex(const VlqxChar* text, std::size_t* pos, int count, std::uint64_t* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
        // The terminator is no hex digit, so a short string stops the loop here and is not read
        // past its end.
        const int digit = HexDigit(text[*pos]);
        if (digit < 0) return false;
        *value = (*value << 4) | static_cast<unsigned>(digit);
        ++*pos;
    }
    return true;
}

// Accepts only the braced form with digit groups of 8, 4, 4, 4 and 12, in either case. Anything
// else, null included, gives the all-zero GUID, never a half-filled one. Each check returns on its
// first mismatch, so pos does not move on beyond the terminator.
VlqxGuid GuidFromString(const VlqxChar* braced) {
    VlqxGuid guid{};
    const VlqxGuid none{};
    std::size_t pos = 0;
    std::uint64_t v = 0;
    if (braced == nullptr || braced[pos++] != '{') return none;
    if (!ReadHex(braced, &pos, 8, &v) || braced[pos++] != '-') return none;
    guid.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(braced, &pos, 4, &v) || braced[pos++] != '-') return none;
    guid.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(braced, &pos, 4, &v) || braced[pos++] != '-') return none;
    guid.Data3 = static_cast<std::uint16_t>(v);
    // The last two groups fill Data4 byte by byte in text order; the dash between them falls after
    // two bytes, hence the test at i == 2.
    for (int i = 0; i < 8; ++i) {
        if (i == 2 && braced[pos++] != '-') return none;
        if (!ReadHex(braced, &pos, 2, &v)) return none;
        guid.Data4[i] = static_cast<std::uint8_t>(v);
    }
    // The closing brace must also end the string: trailing text makes the whole identifier
    // invalid.
    if (braced[pos++] != '}' || braced[pos] != 0) return none;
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

constexpr PlatformText MakeText() {
    PlatformText t{};
    t.ShowMessageBox = &MessageBoxText;
    t.DebugOutput = &DebugOutput;
    t.WidenAnsi = &WidenAnsi;
    t.GuidFromString = &GuidFromString;
    return t;
}

constexpr PosixSyscalls MakeSyscalls() {
    PosixSyscalls t{};
    t.socket = &::socket;
    t.bind = &::bind;
    t.listen = &::listen;
    t.accept4 = &::accept4;
    t.connect = &::connect;
    t.poll = &::poll;
    t.eventfd = &::eventfd;
    t.pipe2 = &::pipe2;
    t.fork = &::fork;
    t.execv = &::execv;
    t.pidfd_open = &PosixPidfdOpen;
    return t;
}

}  // namespace

// The earlier extern declaration in internal.h gives this constant external linkage, so other
// files can restore entries from it.
constexpr PosixSyscalls g_posixSysDefault = MakeSyscalls();
// The writable copy that calls go through. Its initialiser is a constant, so it is filled before
// dynamic initialisation starts.
PosixSyscalls g_posixSys = g_posixSysDefault;

constexpr PlatformThreads g_platThreadsDefault = MakeThreads();
PlatformThreads g_platThreads = g_platThreadsDefault;
constexpr PlatformText g_platTextDefault = MakeText();
PlatformText g_platText = g_platTextDefault;
