// timestamp_fetch.h: asking a time-stamping authority for a token over the manifest's
// signature: one HTTP/1.0 POST over the companion table's NetExchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "signing.h"

namespace companion {

struct HttpUrl {
    std::string host;
    std::uint16_t port = 80;
    std::string path = "/";
};

/// "http://host[:port][/path]"; false for anything else (https included: not taken).
bool ParseHttpUrl(const std::string& url, HttpUrl* out);

/// The body of a 200 answer to a POST of body with the content type; false with *why when the
/// exchange fails, the status is another or the answer is malformed or over its cap.
bool HttpPost(const HttpUrl& url, const std::string& contentType, const std::string& body,
              std::string* reply, std::string* why);

/// The authority's response (DER) over SHA-256 of the signature file's bytes, checked to be a
/// granted one; false with *why.
bool FetchTimestamp(const std::string& url, const std::string& signatureFile, std::string* tsr,
                    std::string* why);

/// Fetches the token over the signature file and places it at path through put (which lists
/// it), with its entry "tsr:" (base64); false, with a trace line naming why, when either fails.
bool PutTimestamp(
    const std::string& url, const std::string& signatureFile, const std::filesystem::path& path,
    const std::function<bool(const std::filesystem::path&, const void*, std::size_t)>& put,
    SignOutcome* outcome);

}  // namespace companion
