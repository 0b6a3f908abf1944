// onscreen_pad.cpp: the signing window's layout, the same on every target.
#include "onscreen_pad.h"

#include <algorithm>
#include <cmath>

namespace companion {

PadLayout LayoutFor(std::int32_t width, std::int32_t height) {
    PadLayout layout;
    const double scale =
        std::min({1.0, static_cast<double>(PadLayout::kMaxAreaWidth) / std::max(1, width),
                  static_cast<double>(PadLayout::kMaxAreaHeight) / std::max(1, height)});
    layout.areaWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
    layout.areaHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
    return layout;
}

}  // namespace companion
