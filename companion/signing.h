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
    SIGN_OUTPUT_FAILURE = 5,  ///< no usable output folder, a file could not be written or its
                              ///< name exists already
    SIGN_INVALID_PARAMS = 6,  ///< size or ink width out of range
};

constexpr std::int32_t kMaxImageSide = 4096;
constexpr std::int32_t kMaxInkWidth = 100;

/// What a pen sample holds beyond x, y and timeMs, which every sample has. A channel a stroke's
/// device did not measure holds a default in its samples (see StrokeInfo::measured).
enum PenChannel : std::uint32_t {
    PEN_PRESSURE = 1u << 0,
    PEN_TILT_X = 1u << 1,
    PEN_TILT_Y = 1u << 2,
    PEN_ROTATION = 1u << 3,
    PEN_CONTACT = 1u << 4,      ///< the device tells contact from hover
    PEN_DEVICE_TIME = 1u << 5,  ///< the device's own timestamp
};
constexpr std::uint32_t kPenAllChannels = (1u << 6) - 1;

struct PenSample {
    double x;
    double y;
    double pressure;  ///< 0 to 1; where it is not measured, 1 (the drawing's default)
    std::int64_t timeMs;
    double tiltX = 0;                ///< degrees, -90 to 90, positive towards +x
    double tiltY = 0;                ///< degrees, -90 to 90, positive towards +y
    double rotation = 0;             ///< degrees, 0 to 360
    bool down = true;                ///< false: the pen hovers, and leaves no ink
    std::int64_t deviceTimeUs = -1;  ///< the device's clock in microseconds; -1 not given
};
typedef std::vector<PenSample> Stroke;

enum PenTool : std::int32_t { TOOL_UNKNOWN, TOOL_PEN, TOOL_ERASER, TOOL_MOUSE, TOOL_TOUCH };

/// What is known of a stroke beside its samples.
struct StrokeInfo {
    PenTool tool = TOOL_UNKNOWN;
    std::uint64_t serial = 0;    ///< the tool's serial; 0 unknown
    std::uint32_t measured = 0;  ///< PenChannel bits the device measured for every sample
    std::uint32_t events = 0;    ///< input events that brought its samples; 0: one per sample
};

/// A path from UTF-16 text; may raise on text the platform cannot convert.
std::filesystem::path PathOf(const VlqxString& text);

/// A text field of the parameter block: up to its first NUL, never past its end.
VlqxString FieldText(const VlqxChar* field, std::size_t chars);

/// The built-in signature, fitted into a width x height image.
std::vector<Stroke> BuiltInSignature(std::int32_t width, std::int32_t height);

/// Reads "x y pressure timeMs" lines, a blank line between strokes. False on a malformed line.
bool ParsePenSamples(const std::string& text, std::vector<Stroke>* strokes);
std::string FormatPenSamples(const std::vector<Stroke>& strokes);

/// The pen text that names its channels: a "vlqx-pen 2" header, a "channels" line, and per
/// stroke a "stroke tool=T serial=N measured=C,..." line followed by one line per sample with
/// every channel. info has one entry per stroke; a missing one is an unknown tool that measured
/// what StrokeMeasured says.
/// The channels every stroke measured (MeasuredByEvery), named as FormatPenChannels names them:
/// x, y and timeMs first.
std::vector<std::string> MeasuredChannelNames(std::size_t strokes,
                                              const std::vector<StrokeInfo>& info);

std::string FormatPenChannels(const std::vector<Stroke>& strokes,
                              const std::vector<StrokeInfo>& info);
/// Reads what FormatPenChannels writes; false on anything else, a stroke without samples too.
bool ParsePenChannels(const std::string& text, std::vector<Stroke>* strokes,
                      std::vector<StrokeInfo>* info);
/// Either form, told apart by the header; info is empty for the plain form.
bool ParsePenText(const std::string& text, std::vector<Stroke>* strokes,
                  std::vector<StrokeInfo>* info);

/// The stroke's width in image pixels where the pen presses with pressure 0 to 1; the image
/// and the window's ink both follow it.
double InkWidthAt(std::int32_t inkWidth, double pressure);

/// Straight RGBA, row by row; transparent where there is no ink. *inked tells whether the pen
/// left any ink, whatever the colour's alpha.
std::vector<unsigned char> RenderInk(const std::vector<Stroke>& strokes, std::int32_t width,
                                     std::int32_t height, std::uint32_t inkColor,
                                     std::int32_t inkWidth, bool* inked = nullptr);

/// The PNG file of an RGBA image; empty when it cannot be encoded. A positive dotsPerInch adds
/// the image's physical size (a pHYs chunk in pixels per metre).
std::string EncodePng(const std::vector<unsigned char>& rgba, std::int32_t width,
                      std::int32_t height, double dotsPerInch = 0);

/// The strokes as an SVG of width x height pixels: one filled path per stroke that leaves ink,
/// the outline of its segments as RenderInk draws them, in the ink colour with its alpha. A
/// positive dotsPerInch gives the size in millimetres. The same input gives the same bytes.
std::string EncodeSvg(const std::vector<Stroke>& strokes, std::int32_t width, std::int32_t height,
                      std::uint32_t inkColor, std::int32_t inkWidth, double dotsPerInch = 0);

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

/// What a host may ask of a signing's output beyond the PNG and the pen text. All off by
/// default: a host that asks nothing gets the files and entries it always got.
struct SignOptions {
    bool svg = false;          ///< <guid>.svg and an "svg:" entry
    bool penChannels = false;  ///< <guid>.pen2.txt and a "pen2:" entry (FormatPenChannels)
    double dotsPerInch = 0;    ///< above 0: the PNG and the SVG carry the physical size
    bool isoRecord = false;    ///< <guid>.iso19794-7 and an "iso:" entry (base64), see pen_iso.h
    /// The PNG and the SVG draw a curve through the samples (the on-screen pad's, as its window
    /// showed them); a simulated signing keeps the straight pieces its files always had.
    bool smoothInk = false;
    /// The host's signing options: the files are written by WriteEvidenceOutcome (pen data
    /// sealed where recipients are given, a manifest, its signature).
    const EvidenceRequest* evidence = nullptr;
};

/// Renders the strokes and writes <guid>.png and <guid>.pen.txt into the output folder, and
/// what the options ask for after them (output_files.h: a name that exists already is an output
/// failure). info: one per stroke, or empty when nothing is known.
SignOutcome SignWithStrokes(const SignParamBlock& block, const std::string& guid,
                            const std::vector<Stroke>& strokes,
                            const std::vector<StrokeInfo>& info = {},
                            const SignOptions& options = {});

/// Runs a simulated-pad signing for the block: reads the pen samples (either pen text form, or a
/// signature time-series record),
/// renders, writes the files as SignWithStrokes does.
SignOutcome SignWithSimulatedPad(const SignParamBlock& block, const std::string& guid,
                                 const SignOptions& options = {});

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
