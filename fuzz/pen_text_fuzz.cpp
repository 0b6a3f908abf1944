// pen_text_fuzz.cpp: any text the simulated pad may be given as its pen samples file. What the
// readers accept must write back into a text they read again as the same strokes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signing.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s:\n[%s]\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<companion::Stroke> strokes;
    std::vector<companion::StrokeInfo> info;
    if (!companion::ParsePenText(text, &strokes, &info)) return 0;

    // Both forms: once written, their numbers are at the written precision and stay there.
    const std::string plain = companion::FormatPenSamples(strokes);
    std::vector<companion::Stroke> back;
    std::vector<companion::StrokeInfo> backInfo;
    if (!companion::ParsePenSamples(plain, &back)) Fail("the plain text does not read", plain);
    if (companion::FormatPenSamples(back) != plain) Fail("the plain text changes", plain);

    const std::string channels = companion::FormatPenChannels(strokes, info);
    if (!companion::ParsePenChannels(channels, &back, &backInfo))
        Fail("the channel text does not read", channels);
    if (back.size() != strokes.size()) Fail("strokes lost", channels);
    if (companion::FormatPenChannels(back, backInfo) != channels)
        Fail("the channel text changes", channels);
    return 0;
}
