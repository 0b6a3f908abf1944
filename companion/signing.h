// signing.h: what a signing session makes of its parameters: pen samples, image, files, result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vlqx7310.h"

namespace companion {

struct EvidenceRequest;

/// Result codes of a signing session ("ErrorCode" of the result).
enum SignCode : std::int32_t {
    SIGN_OK = 0,
    SIGN_CANCELLED = 1,       ///< the signer cancelled
    SIGN_ABORTED = 2,         ///< the host aborted
    SIGN_NOTHING = 3,         ///< no ink
    SIGN_PAD_FAILURE = 4,     ///< the pad (or its pen samples) could not be read
    SIGN_OUTPUT_FAILURE = 5,  ///< no usable output folder, or a file could not be written
    SIGN_INVALID_PARAMS = 6,  ///< size or ink width out of range
};

constexpr std::int32_t kMaxImageSide = 4096;
constexpr std::int32_t kMaxInkWidth = 100;

struct PenSample {
    double x;
    double y;
    double pressure;  ///< 0 to 1
    std::int64_t timeMs;
};
typedef std::vector<PenSample> Stroke;

/// A path from UTF-16 text; may raise on text the platform cannot convert.
std::filesystem::path PathOf(const VlqxString& text);

/// A text field of the parameter block: up to its first NUL, never past its end.
VlqxString FieldText(const VlqxChar* field, std::size_t chars);

/// The built-in signature, fitted into a width x height image.
std::vector<Stroke> BuiltInSignature(std::int32_t width, std::int32_t height);

/// Reads "x y pressure timeMs" lines, a blank line between strokes. False on a malformed line.
bool ParsePenSamples(const std::string& text, std::vector<Stroke>* strokes);
std::string FormatPenSamples(const std::vector<Stroke>& strokes);

/// The stroke's width in image pixels where the pen presses with pressure 0 to 1; the image
/// and the window's ink both follow it.
double InkWidthAt(std::int32_t inkWidth, double pressure);

/// Straight RGBA, row by row; transparent where there is no ink. *inked tells whether the pen
/// left any ink, whatever the colour's alpha.
std::vector<unsigned char> RenderInk(const std::vector<Stroke>& strokes, std::int32_t width,
                                     std::int32_t height, std::uint32_t inkColor,
                                     std::int32_t inkWidth, bool* inked = nullptr);

/// The PNG file of an RGBA image; empty when it cannot be encoded.
std::string EncodePng(const std::vector<unsigned char>& rgba, std::int32_t width,
                      std::int32_t height);

std::string Base64(const std::string& bytes);

struct SignOutcome {
    std::int32_t code = SIGN_OK;
    std::vector<std::string> imageFile;  ///< UTF-8
    std::vector<std::string> imageData;  ///< UTF-8
};

/// An outcome that is its code alone: no files, no data.
SignOutcome OutcomeOf(std::int32_t code);

/// Whether the image size and ink width are in range.
bool ParamsValid(const SignParamBlock& block);

/// Renders the strokes and writes <guid>.png and <guid>.pen.txt into the output folder; with
/// evidence, the files WriteEvidenceOutcome makes instead.
SignOutcome SignWithStrokes(const SignParamBlock& block, const std::string& guid,
                            const std::vector<Stroke>& strokes,
                            const EvidenceRequest* evidence = nullptr);

/// Runs a simulated-pad signing for the block: reads the pen samples, renders, writes
/// <guid>.png and <guid>.pen.txt into the output folder.
SignOutcome SignWithSimulatedPad(const SignParamBlock& block, const std::string& guid,
                                 const EvidenceRequest* evidence = nullptr);

/// The result text sent to the library.
std::string ResultJson(const std::string& guid, const SignOutcome& outcome);

/// The largest result text sent, in UTF-16 bytes: a copy-data message above about 2 MiB never
/// arrives under Wine.
constexpr std::size_t kMaxResultBytes = 1u << 20;

/// The result text within maxBytes of UTF-16: the largest data entries are left out until it
/// fits (their files stay listed); a result that still does not fit is an output failure.
std::string FittedResultJson(const std::string& guid, SignOutcome outcome,
                             std::size_t maxBytes = kMaxResultBytes);

}  // namespace companion
