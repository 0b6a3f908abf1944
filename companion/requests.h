// requests.h: which messages the companion takes as the host's requests, and what becomes of a
// request, or a signing's end, whose handling fails.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace companion {

/// The host as the companion learned it at its start: the library's window from the command
/// line and the process that owned it then (0 where the platform could not tell).
struct HostIdentity {
    PlatWnd library = nullptr;
    std::uint32_t pid = 0;
};

/// True for a message the host may have sent. A copy-data message must name the library's
/// window in wParam, and that window must still be the host's. Where the platform tells
/// senders, every request must come from the host's process. Where it does not (Windows), any
/// process that can send to the companion's window and names the library's window passes.
bool FromHost(const HostIdentity& host, std::uint32_t msg, PlatWParam wParam);

/// Runs step; an exception out of it (a text that is not UTF-16, a block it cannot read, no
/// memory) is written to standard error with what was being done and then failed runs, whose
/// own exception is only written. Nothing leaves this call.
void RunGuarded(const char* what, const std::function<void()>& step,
                const std::function<void()>& failed);

}  // namespace companion
