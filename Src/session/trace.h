// trace.h: one trace line on standard output, followed by the end of line and a flush.
#pragma once

#include <cstdint>
#include <string>

void TraceLine(const char* text);
void TraceLine(const char* text, std::int64_t value);
void TraceLine(const char* text, std::uint64_t value);
void TraceLine(const char* text, const void* handle);
void TraceLine(const char* text, const std::string& bytes);
/// Writes text as it is: no end of line, no flush.
void TraceRaw(const char* text);
