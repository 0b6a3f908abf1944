// pen_channels.cpp: the channels a signing's strokes measured.
#include "pen_channels.h"

namespace companion {

std::uint32_t StrokeMeasured(const std::vector<StrokeInfo>& info, std::size_t index) {
    return index < info.size() ? info[index].measured : static_cast<std::uint32_t>(PEN_PRESSURE);
}

std::uint32_t MeasuredByEvery(std::size_t strokes, const std::vector<StrokeInfo>& info) {
    std::uint32_t every = strokes > 0 ? kPenAllChannels : 0;
    for (std::size_t i = 0; i < strokes; ++i) every &= StrokeMeasured(info, i);
    return every;
}

}  // namespace companion
