// guard.cpp: the trace line of a call that an exception ended.
#include "session/guard.h"

#include <string>

#include "session/trace.h"

void TraceGuarded(const char* call, const char* why) noexcept {
    try {
        TraceLine(call, std::string(" ended by ") + why);
    } catch (...) {
        // Out of memory for the line itself: the code still tells the host.
    }
}
