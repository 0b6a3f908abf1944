// pdf_ink.h: a signing's pen data, as its result hands them over, turned into the strokes the
// PDF module draws.
#pragma once

#include <string>
#include <vector>

#include "pdf/pdf_update.h"

/// Strokes of pen-down samples from a pen text ("x y pressure timeMs" lines, a blank line
/// between strokes), a "vlqx-pen 2" text of every channel, or an ISO/IEC 19794-7 record (in
/// these two a stroke is a run of samples with the pen down). False, with the reason in *why,
/// for anything else or for no ink at all.
bool InkOfPenData(const std::string& bytes, std::vector<pdf::InkStroke>* ink, std::string* why);
