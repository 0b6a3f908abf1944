// ink_smooth.h: the ink as it is drawn (on screen, in the PNG and the SVG): a curve through the
// samples instead of straight pieces between them. The pen data keep the samples as taken.
#pragma once

#include "signing.h"

namespace companion {

/// The stroke with points added on a Catmull-Rom curve through each run of samples with the
/// pen down, about one every kSmoothStepPx and at most kSmoothMaxSteps per piece. Every sample
/// stays, in its order; a hovering sample is kept as it is and no curve crosses it. Added
/// points take the pressure and time of their place between the two samples.
Stroke SmoothStroke(const Stroke& stroke);

constexpr double kSmoothStepPx = 2;
constexpr int kSmoothMaxSteps = 16;

}  // namespace companion
