// internal.h: what the Windows platform files share: the process-ending mark, set through
// NoteProcessEnding by the entry point.
#pragma once

#include <atomic>
#include <cstdint>

/// Set by the entry point when the process ends with the library loaded: the system has then
/// stopped every other thread, wherever it was, and no later load can follow in this process.
extern std::atomic<std::uint8_t> g_bProcessEnding;
