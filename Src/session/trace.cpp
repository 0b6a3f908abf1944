// trace.cpp: trace lines on standard output. Each line is written whole, in one call, so that
// lines of the host thread and the message thread never mix.
#include "session/trace.h"

#include <iostream>
#include <mutex>
#include <sstream>

namespace {

std::mutex g_traceLock;

// One insertion per line: the host's own output, written without this lock, cannot split it.
void Write(std::string text, bool endLine) {
    std::lock_guard<std::mutex> lock(g_traceLock);
    if (endLine) text.push_back('\n');
    std::cout << text;
    if (endLine) std::cout.flush();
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
