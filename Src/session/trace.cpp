// trace.cpp: trace lines on standard output, unlocked, as every thread writes them; or nowhere;
// or to the host's handler, one line at a time.
#include "session/trace.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>

namespace {

std::atomic<std::uint8_t> g_nTraceMode{VLQX_TRACE_STDOUT};
// Changed and called under g_traceLock, so that a replaced handler is known not to run;
// recursive, since a handler may set the sink from inside its call.
VlqxTraceHandler g_pfnTraceHandler = nullptr;
void* g_pTraceContext = nullptr;
std::recursive_mutex g_traceLock;

void ToHandler(const std::string& line) {
    std::lock_guard<std::recursive_mutex> lock(g_traceLock);
    if (g_nTraceMode.load(std::memory_order_acquire) != VLQX_TRACE_HANDLER) return;
    g_pfnTraceHandler(g_pTraceContext, line.c_str());
}

template <typename... Parts>
void Line(const Parts&... parts) {
    const std::uint8_t mode = g_nTraceMode.load(std::memory_order_acquire);
    if (mode == VLQX_TRACE_STDOUT) {
        (std::cout << ... << parts) << std::endl;
    } else if (mode == VLQX_TRACE_HANDLER) {
        std::ostringstream line;
        (line << ... << parts);
        ToHandler(line.str());
    }
}

}  // namespace

void TraceLine(const char* text) { Line(text); }
void TraceLine(const char* text, std::int64_t value) { Line(text, value); }
void TraceLine(const char* text, std::uint64_t value) { Line(text, value); }
void TraceLine(const char* text, const void* handle) { Line(text, handle); }
void TraceLine(const char* text, const std::string& bytes) { Line(text, bytes); }

void TraceRaw(const char* text) {
    const std::uint8_t mode = g_nTraceMode.load(std::memory_order_acquire);
    if (mode == VLQX_TRACE_STDOUT) {
        std::cout << text;
    } else if (mode == VLQX_TRACE_HANDLER) {
        std::string line(text);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        ToHandler(line);
    }
}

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
