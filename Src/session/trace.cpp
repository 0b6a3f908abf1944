// trace.cpp: trace lines on standard output, unlocked, as every thread writes them.
#include "session/trace.h"

#include <iostream>

void TraceLine(const char* text) { std::cout << text << std::endl; }
void TraceLine(const char* text, std::int64_t value) { std::cout << text << value << std::endl; }
void TraceLine(const char* text, std::uint64_t value) { std::cout << text << value << std::endl; }
void TraceLine(const char* text, const void* handle) { std::cout << text << handle << std::endl; }
void TraceLine(const char* text, const std::string& bytes) {
    std::cout << text << bytes << std::endl;
}
void TraceRaw(const char* text) { std::cout << text; }
