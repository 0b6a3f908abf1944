// platform_posix.cpp: threads, sleep, diagnostics output and text helpers on POSIX, and the table.
#include <dlfcn.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
    std::atomic<int> refs{2};
    bool joined = false;
};

void Release(ThreadRecord* record) {
    if (record->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

thread_local ThreadRecord* t_ownRecord = nullptr;

void* Trampoline(void* arg) {
    ThreadRecord* record = static_cast<ThreadRecord*>(arg);
    t_ownRecord = record;
    PosixThreadBegins(record->queue);
    record->proc(record->arg);
    PosixThreadEnds();
    record->ended.store(1, std::memory_order_release);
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
        delete record;
        return nullptr;
    }
    return record;
}

void WakeThread(PlatThread thread) {
    if (thread != nullptr) PosixWakeQueue(static_cast<ThreadRecord*>(thread)->queue.get());
}

bool ThreadEnded(PlatThread thread) {
    return static_cast<ThreadRecord*>(thread)->ended.load(std::memory_order_acquire) != 0;
}

void RetireThread(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    // An unload on the thread itself (the host exits from its callback) cannot wait for it.
    if (record->joined || pthread_equal(record->thread, pthread_self())) return;
    pthread_join(record->thread, nullptr);
    record->joined = true;
}

void CloseThread(PlatThread thread) {
    ThreadRecord* record = static_cast<ThreadRecord*>(thread);
    if (!record->joined) pthread_detach(record->thread);
    Release(record);
}

bool IsCallingThread(PlatThread thread) { return thread != nullptr && t_ownRecord == thread; }

// Taken while the library loads: a path the loader was given relative to the current directory
// would name another file once the host changes directory.
std::string OwnFileNow() {
    Dl_info info{};
    char resolved[PATH_MAX];
    if (dladdr(reinterpret_cast<void*>(&OwnFileNow), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] != 0 && realpath(info.dli_fname, resolved) != nullptr)
        return resolved;
    const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    return n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : std::string();
}
const std::string g_ownFile = OwnFileNow();

bool LibraryFile(VlqxChar* path, std::uint32_t capacity) {
    if (g_ownFile.empty()) return false;
    VlqxString wide;
    // UTF-8 to UTF-16; a file name's bytes are taken as they come, without judging them.
    for (std::size_t i = 0; i < g_ownFile.size();) {
        const unsigned char lead = static_cast<unsigned char>(g_ownFile[i++]);
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        std::uint32_t cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
        for (int k = 0; k < extra && i < g_ownFile.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(g_ownFile[i++]) & 0x3Fu);
        if (cp >= 0x10000) {
            wide.push_back(static_cast<VlqxChar>(0xD800 + ((cp - 0x10000) >> 10)));
            wide.push_back(static_cast<VlqxChar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<VlqxChar>(cp));
        }
    }
    if (wide.size() + 1 > capacity) return false;
    std::copy(wide.begin(), wide.end(), path);
    path[wide.size()] = 0;
    return true;
}

// The handler of the library's logic for forked children; one registration for the process.
std::atomic<void (*)()> g_forkChildReset{nullptr};
void ForkChild() {
    if (void (*reset)() = g_forkChildReset.load(std::memory_order_acquire)) reset();
}
const int g_forkChildRegistered = pthread_atfork(nullptr, nullptr, ForkChild);

void OnForkChild(void (*reset)()) { g_forkChildReset.store(reset, std::memory_order_release); }

void SleepMs(std::uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::uint64_t TickMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// The process's one wake-up, an auto-reset event.
std::mutex g_wakeLock;
std::condition_variable g_wakeCond;
bool g_wakeSet = false;

void Wake() {
    {
        std::lock_guard<std::mutex> lock(g_wakeLock);
        g_wakeSet = true;
    }
    g_wakeCond.notify_all();
}

void WaitWake(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(g_wakeLock);
    g_wakeCond.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return g_wakeSet; });
    g_wakeSet = false;
}

void MessageBoxText(const VlqxChar* text) {
    std::fprintf(stderr, "MessageBox: %s\n", PosixToUtf8(text).c_str());
    std::fflush(stderr);
}

void DebugOutput(const VlqxChar* text) {
    std::fprintf(stderr, "OutputDebugString: %s\n", PosixToUtf8(text).c_str());
    std::fflush(stderr);
}

// Each byte becomes one unit: the identifier is ASCII, and no byte fails.
int WidenAnsi(const char* in, int inBytes, VlqxChar* out, int outChars, std::uint32_t* lastError) {
    const int needed = inBytes < 0 ? static_cast<int>(std::strlen(in)) + 1 : inBytes;
    if (outChars == 0) return needed;
    if (outChars < needed) {
        *lastError = 122;  // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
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
        const int digit = HexDigit(text[*pos]);
        if (digit < 0) return false;
        *value = (*value << 4) | static_cast<unsigned>(digit);
        ++*pos;
    }
    return true;
}

// Peer credentials name every local sender; 0 is one whose process this namespace cannot see.
bool TellsMessageSender() { return true; }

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
    for (int i = 0; i < 8; ++i) {
        if (i == 2 && braced[pos++] != '-') return none;
        if (!ReadHex(braced, &pos, 2, &v)) return none;
        guid.Data4[i] = static_cast<std::uint8_t>(v);
    }
    if (braced[pos++] != '}' || braced[pos] != 0) return none;
    return guid;
}

}  // namespace

std::string PosixToUtf8(const VlqxChar* text) {
    std::string out;
    for (std::size_t i = 0; text != nullptr && text[i] != 0; ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Casts pick the overload or the exact type that the table's entry names.
constexpr PosixSyscalls g_posixSysDefault = {
    ::socket, ::bind,  ::listen, ::accept4, ::connect, ::poll,
    ::eventfd, ::pipe2, ::fork,  ::execv,   PosixPidfdOpen,
};

PosixSyscalls g_posixSys = g_posixSysDefault;

// constexpr, so that both tables are in place before any constructor of the library runs.
constexpr PlatformOps g_platformDefault = {
    StartThread,
    ThreadEnded,
    RetireThread,
    CloseThread,
    IsCallingThread,
    SleepMs,
    TickMs,
    Wake,
    WaitWake,
    PosixRegisterWindowClass,
    PosixUnregisterWindowClass,
    PosixCreateMessageWindow,
    PosixShowWindow,
    PosixDestroyWindow,
    PosixIsWindow,
    PosixRegisterMessage,
    PosixPeekMessage,
    PosixWaitMessage,
    PosixWaitMessageOrProcessEnd,
    WakeThread,
    PosixDispatchMessage,
    PosixDefWindowProc,
    PosixPostQuitMessage,
    PosixPostMessage,
    PosixSendMessage,
    PosixSendMessageTimeout,
    PosixWindowProcessId,
    PosixMessageSenderPid,
    TellsMessageSender,
    PosixProcessSnapshot,
    PosixProcessNext,
    PosixCloseSnapshot,
    PosixOpenProcessFullAccess,
    PosixProcessImageName,
    PosixWatchProcess,
    PosixWatchedProcessEnded,
    PosixCloseProcessWatch,
    LibraryFile,
    OnForkChild,
    PosixShellStartHidden,
    MessageBoxText,
    DebugOutput,
    WidenAnsi,
    GuidFromString,
};

PlatformOps g_platform = g_platformDefault;
