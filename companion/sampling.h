// sampling.h: how densely a signing was sampled, as its manifest states it.
#pragma once

#include <string>
#include <vector>

#include "evidence/manifest.h"
#include "signing.h"

namespace companion {

/// The sampling of the strokes. Intervals are those between neighbouring samples of a stroke,
/// every stroke's pooled, in the device's microseconds where both samples have them, else in
/// whole ms; median (the lower of the middle two for an even count) and minimum. Events are
/// the input events that brought the samples (one a sample for pen texts and records). dpi is
/// the host's resolution, else the one the record takes for pixels.
evidence::ManifestSampling SamplingOf(const std::vector<Stroke>& strokes,
                                      const std::vector<StrokeInfo>& info, double dotsPerInch);

/// The pen2 text with a line after its header, "sampling events=N samples=N
/// medianIntervalUs=N minIntervalUs=N rateHz=N dpi=N serial=S" (S empty when unknown).
std::string WithSamplingLine(const std::string& pen2, const evidence::ManifestSampling& sampling);

}  // namespace companion
