// companion_ops.h: the platform operations that only the companion and the tests call (the
// library's own loop neither peeks nor watches a process), filled by each backend beside the
// library's tables; NetExchange too, which the library's PDF signing reaches through
// net/timestamp_client.h.
#pragma once

#include <cstddef>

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

    // The signing's output files: each is written under a name of its own and then moved to
    // its final name, and no step follows a link or replaces what another process put there.
    /// Creates the file and opens it for writing; null when it cannot, with *exists true when
    /// that is because the name exists in any form (a link, even one that leads nowhere,
    /// counts: none is followed).
    void* (*CreateNewFile)(const VlqxChar* path, bool* exists);
    /// Writes all n bytes to a CreateNewFile file; false when not all could be written.
    bool (*WriteNewFile)(void* file, const void* data, std::size_t n);
    /// Closes a CreateNewFile file; false when what was written may not all have been kept.
    bool (*CloseNewFile)(void* file);
    /// Gives the file from the name to, in the same folder; false, and nothing changed, when it
    /// cannot, with *exists true when that is because to exists in any form (it is never
    /// replaced).
    bool (*MoveNoReplace)(const VlqxChar* from, const VlqxChar* to, bool* exists);
    /// Removes the name, a link itself and never what it leads to; false when it could not.
    bool (*RemoveName)(const VlqxChar* path);

    /// One TCP exchange: connects to host:port, sends the n bytes, then reads until the peer
    /// closes, into buf; *got is what was read. False when the name does not resolve, nothing
    /// accepts, more than cap bytes arrive or the whole exchange takes longer than timeoutMs.
    bool (*NetExchange)(const char* host, std::uint16_t port, const void* data, std::size_t n,
                        char* buf, std::size_t cap, std::size_t* got, std::uint32_t timeoutMs);
};

/// The operations in use, and the platform's own.
extern PlatformCompanion g_platCompanion;
extern const PlatformCompanion g_platCompanionDefault;
