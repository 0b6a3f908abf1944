// joining.h: a thread that cannot outlive its test.
#pragma once

#include <thread>

namespace support {

/// Joins the thread when the scope ends, so a failed ASSERT (which returns at once) never
/// leaves a joinable std::thread behind: that would end the whole test program.
struct JoinOnExit {
    std::thread& thread;
    ~JoinOnExit() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace support
