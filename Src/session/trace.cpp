// trace.cpp: trace lines on standard output, each written whole, in one call, so that lines of
// the host thread and the message thread never mix; or nowhere; or to the host's handler.
#include "session/trace.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/platform.h"

namespace {

std::atomic<std::uint8_t> g_nTraceMode{VLQX_TRACE_STDOUT};
// The output, the mode and the handler change and are used under g_traceLock, and a host's
// handler runs under it for as long as it takes: once SetTraceSink has returned, the replaced
// handler is not called again, unless a line gave up waiting for the lock (LockBriefly) and
// went on without it. Recursive, since a handler may set the sink from inside its call.
VlqxTraceHandler g_pfnTraceHandler = nullptr;
void* g_pTraceContext = nullptr;
std::recursive_mutex g_traceLock;

// At process exit the system may have stopped a thread inside a line: its lock is never given
// back, and the unload's own lines must not wait for it. So a line waits some 200 ms at most,
// also for a host's handler that is still running: past that it is written without the lock,
// beside that handler's call (to the handler as well, in that mode). The pauses are the
// platform's, so that a test's table sees them.
bool LockBriefly() {
    for (int i = 0; i < 1000; ++i) {
        if (g_traceLock.try_lock()) return true;
        g_platThreads.Sleep(0);
    }
    for (int i = 0; i < 200; ++i) {
        if (g_traceLock.try_lock()) return true;
        g_platThreads.Sleep(1);
    }
    return false;
}

// One insertion per line: the host's own output, written without this lock, cannot split it.
// A handler gets the line without its end.
void Write(std::string text, bool endLine) {
    if (g_nTraceMode.load(std::memory_order_acquire) == VLQX_TRACE_OFF) return;
    const bool locked = LockBriefly();
    const std::uint8_t mode = g_nTraceMode.load(std::memory_order_acquire);
    if (mode == VLQX_TRACE_HANDLER) {
        if (!endLine && !text.empty() && text.back() == '\n') text.pop_back();
        g_pfnTraceHandler(g_pTraceContext, text.c_str());
    } else if (mode == VLQX_TRACE_STDOUT) {
        if (endLine) text.push_back('\n');
        std::cout << text;
        if (endLine) std::cout.flush();
    }
    if (locked) g_traceLock.unlock();
}

template <typename T>
void Line(const char* text, const T& value) {
    std::ostringstream line;
    line << text << value;
    Write(line.str(), true);
}

}  // namespace

void TraceLine(const char* text) { Write(text, true); }
void TraceLine(const char* text, std::int64_t value) { Line(text, value); }
void TraceLine(const char* text, std::uint64_t value) { Line(text, value); }
void TraceLine(const char* text, const void* handle) { Line(text, handle); }
void TraceLine(const char* text, const std::string& bytes) { Line(text, bytes); }
void TraceRaw(const char* text) { Write(text, false); }

bool SetTraceSink(std::int32_t mode, VlqxTraceHandler handler, void* context) {
    if (mode != VLQX_TRACE_STDOUT && mode != VLQX_TRACE_OFF && mode != VLQX_TRACE_HANDLER)
        return false;
    if (mode == VLQX_TRACE_HANDLER && handler == nullptr) return false;
    std::lock_guard<std::recursive_mutex> lock(g_traceLock);
    g_pfnTraceHandler = mode == VLQX_TRACE_HANDLER ? handler : nullptr;
    g_pTraceContext = mode == VLQX_TRACE_HANDLER ? context : nullptr;
    g_nTraceMode.store(static_cast<std::uint8_t>(mode), std::memory_order_release);
    return true;
}
