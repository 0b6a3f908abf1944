// pen_iso.h: a signing's strokes as a signature time-series record (ISO/IEC 19794-7) and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signing.h"

namespace companion {

/// Where the host gives no resolution, pixels are taken at this many per inch.
constexpr double kRecordDefaultDotsPerInch = 96;

/// The record of the strokes: X, Y, T (ms since the first sample) and S (pen down) always; F,
/// TX, TY, R where every stroke measured them (MeasuredByEvery). Each stroke ends with one sample,
/// S = 0, at its last position and time: the lift that tells the strokes apart. Empty when the
/// record cannot hold them (a signing longer than its time channel's 65.5 s, say).
std::string IsoRecordOf(const std::vector<Stroke>& strokes, const std::vector<StrokeInfo>& info,
                        double dotsPerInch);

/// Strokes from a record of any writer: a stroke is a run of samples with S = 1 (all of them
/// where the record has no S); pressure 1 where it has no F. False, with the reader's reason in
/// *reason, for a record that cannot be read.
bool StrokesOfIsoRecord(const std::string& bytes, double dotsPerInch, std::vector<Stroke>* strokes,
                        std::vector<StrokeInfo>* info, std::string* reason);

/// Whether a pen samples file holds a record rather than a pen text.
bool LooksLikeIsoRecord(const std::string& bytes);

}  // namespace companion
