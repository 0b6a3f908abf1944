// trace.h: one trace line, by default on standard output followed by the end of line and a
// flush; the host may turn the lines off or take them itself.
#pragma once

#include <cstdint>
#include <string>

#include "vlqx7310.h"

void TraceLine(const char* text);
void TraceLine(const char* text, std::int64_t value);
void TraceLine(const char* text, std::uint64_t value);
void TraceLine(const char* text, const void* handle);
void TraceLine(const char* text, const std::string& bytes);
/// Writes text as it is: no end of line, no flush. A host's handler gets it as a line, without
/// its final line feed.
void TraceRaw(const char* text);

/// Where the lines go from now on (a VlqxTraceMode); false, and nothing changed, for an
/// unknown mode or VLQX_TRACE_HANDLER without a handler. Waits for a handler call in progress;
/// a line that waited some 200 ms for one goes on without the lock (trace.cpp).
bool SetTraceSink(std::int32_t mode, VlqxTraceHandler handler, void* context);
