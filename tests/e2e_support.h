// e2e_support.h: driving the real library against the companion double from a host process.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "vlqx7310.h"

namespace e2e {

using support::Kill;
using support::OwnPid;
using support::ProcessAlive;
using support::SetEnv;

/// Polls cond every 10 ms for up to limitMs; true when it held.
inline bool WaitFor(const std::function<bool()>& cond, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 10) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

/// Milliseconds taken by f.
template <typename F>
long long TimeMs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace e2e
