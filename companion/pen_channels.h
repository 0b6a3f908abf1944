// pen_channels.h: which channels a signing's strokes measured, the one answer every output gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "signing.h"

namespace companion {

/// What the stroke at index measured, as PenChannel bits. A stroke without info came from a
/// plain pen text or the built-in signature, whose samples carry pressure: it measured that.
std::uint32_t StrokeMeasured(const std::vector<StrokeInfo>& info, std::size_t index);

/// What every one of the strokes measured; 0 for no strokes. The manifest's channels, the
/// record's channels and pen2's measured all follow from this.
std::uint32_t MeasuredByEvery(std::size_t strokes, const std::vector<StrokeInfo>& info);

}  // namespace companion
