// mouse_history.cpp: the mouse's merged readings, in time order and each once.
#include "mouse_history.h"

namespace companion {

namespace {

// The clock's distance from last, read across its wrap: the history spans seconds, not weeks.
std::int64_t Unwrapped(const MouseSample& last, std::uint32_t timeMs) {
    const auto delta = static_cast<std::int32_t>(timeMs - static_cast<std::uint32_t>(last.timeMs));
    return last.timeMs + delta;
}

}  // namespace

std::vector<MouseSample> MovesSince(const MouseSample& last, const MouseMove* history, int count) {
    std::vector<MouseSample> taken;
    if (count <= 0) return taken;
    // Back from the message to last: the message's time need not be the one the history
    // recorded for it, so last's place at or before its time ends the run too.
    int older = 1;
    while (older < count) {
        const MouseMove& m = history[older];
        const std::int64_t at = Unwrapped(last, m.timeMs);
        if (at < last.timeMs || (m.x == last.x && m.y == last.y && at <= last.timeMs)) break;
        ++older;
    }
    MouseSample before = last;
    for (int i = older - 1; i >= 0; --i) {
        MouseSample s;
        s.x = history[i].x;
        s.y = history[i].y;
        s.timeMs = Unwrapped(before, history[i].timeMs);
        const bool again = s.x == before.x && s.y == before.y;
        if (i == 0) {
            // The message's own reading ends the event (a release where the mouse stopped is
            // one), unless its history already brought that place.
            if (again && !taken.empty()) break;
            if (s.timeMs < before.timeMs) s.timeMs = before.timeMs;
        } else if (again || s.timeMs < before.timeMs) {
            continue;
        }
        taken.push_back(s);
        before = s;
    }
    return taken;
}

}  // namespace companion
