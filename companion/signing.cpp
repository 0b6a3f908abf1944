// signing.cpp: a signing's parameters checked, its outputs made and placed (or sealed as
// evidence), the simulated pad's strokes read.
#include "signing.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "evidence/encoding.h"
#include "evidence_output.h"
#include "ink_smooth.h"
#include "output_files.h"
#include "pen_iso.h"
#include "sampling.h"

namespace companion {

namespace {

bool ReadFile(const std::filesystem::path& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

std::filesystem::path PathOf(const VlqxString& text) {
#if defined(_WIN32)
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
    return std::filesystem::path(std::u16string(text.begin(), text.end()));
#endif
}

VlqxString FieldText(const VlqxChar* field, std::size_t chars) {
    return VlqxString(field, std::find(field, field + chars, VlqxChar(0)));
}

std::string Base64(const std::string& bytes) {
    return evidence::Base64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                            true);
}

SignOutcome OutcomeOf(std::int32_t code) {
    SignOutcome outcome;
    outcome.code = code;
    return outcome;
}

bool ParamsValid(const SignParamBlock& block) {
    return block.width >= 1 && block.width <= kMaxImageSide && block.height >= 1 &&
           block.height <= kMaxImageSide && block.inkWidth >= 1 && block.inkWidth <= kMaxInkWidth;
}

namespace {

// The output folder of the block; empty when it names none or no existing folder.
std::filesystem::path OutputFolder(const SignParamBlock& block) {
    std::filesystem::path folder;
    std::error_code error;
    try {
        const VlqxString text = FieldText(block.outputFolder, std::size(block.outputFolder));
        if (!text.empty()) folder = PathOf(text);
    } catch (const std::exception&) {
        folder.clear();
    }
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) folder.clear();
    return folder;
}

}  // namespace

SignOutcome SignWithStrokes(const SignParamBlock& block, const std::string& guid,
                            const std::vector<Stroke>& strokes, const std::vector<StrokeInfo>& info,
                            const SignOptions& options) {
    if (!ParamsValid(block)) return OutcomeOf(SIGN_INVALID_PARAMS);
    const std::filesystem::path folder = OutputFolder(block);
    if (folder.empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);

    // Only the drawing is smoothed: the pen data and the record keep the samples as taken.
    std::vector<Stroke> drawn;
    if (options.smoothInk)
        for (const Stroke& s : strokes) drawn.push_back(SmoothStroke(s));
    const std::vector<Stroke>& ink = options.smoothInk ? drawn : strokes;
    // Judged by where the pen touched, so that an ink colour without alpha still counts.
    bool inked = false;
    const std::vector<unsigned char> rgba =
        RenderInk(ink, block.width, block.height, block.inkColor, block.inkWidth, &inked);
    if (!inked) return OutcomeOf(SIGN_NOTHING);

    const std::string png = EncodePng(rgba, block.width, block.height, options.dotsPerInch);
    if (png.empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);
    struct Output {
        const char* suffix;
        const char* prefix;
        std::string bytes;
        std::string data;
    };
    const evidence::ManifestSampling sampling = SamplingOf(strokes, info, options.dotsPerInch);
    std::vector<Output> outputs;
    outputs.push_back({".png", "png:", png, Base64(png)});
    const std::string pen = FormatPenSamples(strokes);
    outputs.push_back({".pen.txt", "pen:", pen, pen});
    if (options.svg) {
        const std::string svg = EncodeSvg(ink, block.width, block.height, block.inkColor,
                                          block.inkWidth, options.dotsPerInch);
        outputs.push_back({".svg", "svg:", svg, svg});
    }
    if (options.penChannels) {
        const std::string channels = WithSamplingLine(FormatPenChannels(strokes, info), sampling);
        outputs.push_back({".pen2.txt", "pen2:", channels, channels});
    }
    if (options.isoRecord) {
        const std::string record = IsoRecordOf(strokes, info, options.dotsPerInch);
        if (record.empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);
        outputs.push_back({".iso19794-7", "iso:", record, Base64(record)});
    }

    if (options.evidence != nullptr) {
        std::vector<EvidenceFile> files;
        // The SVG's outlines follow every segment and its pressure: pen data, sealed as such.
        // The PNG is what is shown and stays.
        for (const Output& o : outputs)
            files.push_back({o.suffix, o.prefix, o.bytes, o.data, std::string(o.prefix) != "png:"});
        return WriteEvidenceOutcome(*options.evidence, folder, guid, files,
                                    MeasuredChannelNames(strokes.size(), info), sampling);
    }
    SignOutcome outcome;
    PlacedFiles placed;
    for (const Output& o : outputs) {
        const std::filesystem::path path = folder / (guid + o.suffix);
        if (!PlaceNewFile(&placed, path, o.bytes.data(), o.bytes.size())) {
            RemovePlacedFiles(&placed);
            return OutcomeOf(SIGN_OUTPUT_FAILURE);
        }
        outcome.imageFile.push_back(path.u8string());
        outcome.imageData.push_back(o.prefix + o.data);
    }
    return outcome;
}

SignOutcome SignWithSimulatedPad(const SignParamBlock& block, const std::string& guid,
                                 const SignOptions& options) {
    if (!ParamsValid(block)) return OutcomeOf(SIGN_INVALID_PARAMS);
    if (OutputFolder(block).empty()) return OutcomeOf(SIGN_OUTPUT_FAILURE);

    std::vector<Stroke> strokes;
    std::vector<StrokeInfo> info;
    const VlqxString penFile = FieldText(block.penSamplesFile, std::size(block.penSamplesFile));
    if (penFile.empty()) {
        strokes = BuiltInSignature(block.width, block.height);
    } else {
        std::string text;
        bool read = false;
        try {
            read = ReadFile(PathOf(penFile), &text);
        } catch (const std::exception&) {
            read = false;
        }
        if (!read) return OutcomeOf(SIGN_PAD_FAILURE);
        if (LooksLikeIsoRecord(text)) {
            if (!StrokesOfIsoRecord(text, options.dotsPerInch, &strokes, &info, nullptr))
                return OutcomeOf(SIGN_PAD_FAILURE);
        } else if (!ParsePenText(text, &strokes, &info)) {
            return OutcomeOf(SIGN_PAD_FAILURE);
        }
    }
    return SignWithStrokes(block, guid, strokes, info, options);
}

}  // namespace companion
