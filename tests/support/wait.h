// wait.h: the one way a test waits for what another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace support {

/// Polls cond every 10 ms for up to limitMs; true when it held.
inline bool WaitFor(const std::function<bool()>& cond, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 10) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

}  // namespace support
