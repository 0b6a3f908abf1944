// virtual_clock.h: virtual milliseconds for the library's waits, so that a test of a 30 s limit
// takes no time.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace support {

/// The platform's clock and pause, replaced: a pause advances the clock by what it was asked
/// for, counts itself, then runs duringPause (what the message thread would do at that moment).
struct VirtualClock {
    std::uint64_t now = 0;
    int pauses = 0;
    std::function<void()> duringPause;
};

inline VirtualClock g_clock;

/// Starts the clock at start and points the thread table's TickMs and WaitWake at it; a test's
/// PlatformRestore gives the real ones back.
inline void UseVirtualClock(std::uint64_t start) {
    g_clock = VirtualClock{};
    g_clock.now = start;
    g_platThreads.TickMs = [] { return g_clock.now; };
    g_platThreads.WaitWake = [](std::uint32_t ms) {
        ++g_clock.pauses;
        g_clock.now += ms;
        if (g_clock.duringPause) g_clock.duringPause();
    };
}

}  // namespace support
