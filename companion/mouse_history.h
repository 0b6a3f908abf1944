// mouse_history.h: the mouse readings a system merged into one move message, recovered from
// the history it keeps, without the window system (the Win32 pad's, tested natively).
#pragma once

#include <cstdint>
#include <vector>

namespace companion {

/// One reading as the system's history holds it: a place and its millisecond clock, which
/// wraps after 49.7 days.
struct MouseMove {
    int x = 0, y = 0;
    std::uint32_t timeMs = 0;
};

/// A reading taken, its clock carried past the wrap.
struct MouseSample {
    int x = 0, y = 0;
    std::int64_t timeMs = 0;
};

/// The readings of history (most recent first, [0] the message's own) after last, which was
/// taken before in the same stroke (the press's reading keeps its clock as given), oldest first,
/// the message's own last unless the history ended at its place. A reading of history at the place
/// of the one before it, or older than it, is one already taken and left out; where last is not in
/// the history every reading given counts.
std::vector<MouseSample> MovesSince(const MouseSample& last, const MouseMove* history, int count);

}  // namespace companion
