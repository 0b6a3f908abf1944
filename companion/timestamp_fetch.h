// timestamp_fetch.h: asking a time-stamping authority for a token over the manifest's
// signature (net/timestamp_client.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "signing.h"

namespace companion {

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
