// ink_smooth.cpp: a Catmull-Rom curve through the pen's samples for drawing.
#include "ink_smooth.h"

#include <algorithm>
#include <cmath>

namespace companion {

namespace {

double CatmullRom(double p0, double p1, double p2, double p3, double t) {
    return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
}

}  // namespace

Stroke SmoothStroke(const Stroke& stroke) {
    Stroke out;
    out.reserve(stroke.size());
    for (std::size_t i = 0; i < stroke.size(); ++i) {
        const PenSample& a = stroke[i];
        out.push_back(a);
        if (i + 1 == stroke.size() || !a.down || !stroke[i + 1].down) continue;
        const PenSample& b = stroke[i + 1];
        // The run's ends stand in for missing neighbours: the curve leaves and meets them
        // straight.
        const PenSample& before = i > 0 && stroke[i - 1].down ? stroke[i - 1] : a;
        const PenSample& after = i + 2 < stroke.size() && stroke[i + 2].down ? stroke[i + 2] : b;
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const int steps =
            std::clamp(static_cast<int>(std::ceil(length / kSmoothStepPx)), 1, kSmoothMaxSteps);
        for (int k = 1; k < steps; ++k) {
            const double t = static_cast<double>(k) / steps;
            PenSample p = a;
            p.x = CatmullRom(before.x, a.x, b.x, after.x, t);
            p.y = CatmullRom(before.y, a.y, b.y, after.y, t);
            p.pressure = a.pressure + (b.pressure - a.pressure) * t;
            p.timeMs = a.timeMs + static_cast<std::int64_t>(std::lround((b.timeMs - a.timeMs) * t));
            p.deviceTimeUs = -1;
            out.push_back(p);
        }
    }
    return out;
}

}  // namespace companion
