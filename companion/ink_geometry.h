// ink_geometry.h: the pieces of ink a stroke leaves and their radius, shared by the raster and
// the SVG.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "signing.h"

namespace companion {

inline double Radius(double pressure, std::int32_t inkWidth) {
    return std::max(0.5, InkWidthAt(inkWidth, pressure) / 2.0);
}

// What leaves ink: a piece between two touching samples not both without pressure.
inline bool Inks(const PenSample& a, const PenSample& b) {
    return !(a.pressure <= 0 && b.pressure <= 0) && a.down && b.down;
}

// Each piece of ink of the stroke, f(a, b): one from each touching sample to the next, and a
// dot where a touching sample has no touching neighbour (a stroke of one sample).
template <typename F>
void ForEachPiece(const Stroke& stroke, F f) {
    for (std::size_t i = 0; i < stroke.size(); ++i) {
        const PenSample& a = stroke[i];
        const bool joinedBefore = i > 0 && stroke[i - 1].down && a.down;
        const bool joinedAfter = i + 1 < stroke.size() && stroke[i + 1].down && a.down;
        if (!joinedBefore && !joinedAfter && Inks(a, a)) f(a, a);
        if (joinedAfter && Inks(a, stroke[i + 1])) f(a, stroke[i + 1]);
    }
}

}  // namespace companion
