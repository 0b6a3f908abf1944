// sign_result.h: decoding the companion's JSON sign result and handing it to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "vlqx7310.h"

struct SignResult {
    std::int32_t ErrorCode;
    VlqxGuid SessionId;
    std::vector<VlqxString> ImageFile;
    std::vector<VlqxString> ImageData;
};

/// Raised when the braced session identifier cannot be widened: hr is the last platform error
/// as an HRESULT (0x80070000 | low 16 bits), or E_OUTOFMEMORY.
struct WideningError : std::runtime_error {
    WideningError(std::uint32_t hresult);
    std::uint32_t hr;
};

constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kEOutOfMemory = 0x8007000E;

/// Deepest nesting of arrays and objects a result text may have; a real result has two levels.
constexpr int kMaxResultNesting = 64;

/// Parses a UTF-8 result text as exactly one JSON value: strict, no comments. A text nested
/// deeper than kMaxResultNesting fails as any malformed text does, with parse_error 101, while it
/// is read.
nlohmann::json ParseResultText(const std::string& utf8);

/// Decodes a result text. Fails with the JSON library's exceptions, std::range_error
/// "bad conversion" or WideningError; nothing is caught. Results and failures are those of the
/// text converted to UTF-8 and read through ParseResultText; but a long text of a list is copied
/// from the text straight into the result, so that a result costs little more than its text and
/// its lists.
SignResult DecodeSignResult(const VlqxChar* text, std::size_t length);
SignResult DecodeSignResult(const VlqxString& text);

/// Decodes the text and delivers it to the callback read once (SignCallback). Without a
/// callback only the waits are ended. Ends the pending signing session and the current wait.
void HandleSignResult(const VlqxChar* text, std::size_t length);
void HandleSignResult(const VlqxString& text);

/// HandleSignResult for a copy-data payload: its text up to the first NUL within the size, as
/// PayloadText reads it, without copying it where the payload is aligned.
void HandleSignResultPayload(const void* data, std::uint32_t bytes);
