// companion_ops.h: the platform operations that only the companion and the tests call (the
// library's own loop neither peeks nor watches a process), filled by each backend beside the
// library's tables.
#pragma once

#include "platform/platform.h"

struct PlatformCompanion {
    /// As WaitMessage, but never waits: takes at most one message of the calling thread, and
    /// hands the messages that others send to the thread's windows to their procedure.
    bool (*Peek)(PlatMsg* msg);
    /// As WaitMessage, and also false once the process of a WatchProcess watch has ended (a
    /// null watch: only WaitMessage).
    bool (*WaitMessageOrProcessEnd)(PlatMsg* msg, std::uint32_t timeoutMs, void* watch);
    /// A watch on the process that tells when it ends, without waking it and whatever its id
    /// comes to name afterwards; null when it is gone or cannot be watched.
    void* (*WatchProcess)(std::uint32_t pid);
    /// True once the watched process has ended (a process that has ended but is not yet reaped
    /// counts as ended); never waits.
    bool (*WatchedProcessEnded)(void* watch);
    /// Releases a watch that WatchProcess gave; null is ignored.
    void (*CloseProcessWatch)(void* watch);
};

/// The operations in use, and the platform's own.
extern PlatformCompanion g_platCompanion;
extern const PlatformCompanion g_platCompanionDefault;
