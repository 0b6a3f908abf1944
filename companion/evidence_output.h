// evidence_output.h: a signed outcome's files when the host gave signing options: the pen data
// sealed or in the clear, the manifest that binds the result to its document, its signature.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "evidence/manifest.h"
#include "signing.h"
#include "wire/sign_options.h"

namespace companion {

struct EvidenceRequest {
    SignRequestOptions options;
    std::string captureStart;  // RFC 3339 UTC, when the signing was started
    std::int32_t padType = 0;
    std::string companionVersion;
};

/// One output of a signing: its file's suffix after the session id, its entry's prefix, the
/// file's bytes and the entry's text; pen data are sealed when recipients are given.
struct EvidenceFile {
    std::string suffix;  // ".png"
    std::string prefix;  // "png:"
    std::string bytes;
    std::string data;
    bool penData = false;
};

/// Writes the files in their order, each pen datum as <guid><suffix>.age (age v1) with an entry
/// "<name>.age:" (its prefix's name, the envelope in base64) when recipients are given; then
/// with a document <guid>.manifest.json ("manifest:") over every file written, with a signing
/// key <guid>.manifest.json.minisig ("minisig:"). The manifest's entries are digests of the
/// bytes written. Any file that cannot be made, or whose name exists already, removes those
/// written and gives an output failure (see output_files.h).
SignOutcome WriteEvidenceOutcome(const EvidenceRequest& request,
                                 const std::filesystem::path& folder, const std::string& guid,
                                 const std::vector<EvidenceFile>& files,
                                 const std::vector<std::string>& channels,
                                 const evidence::ManifestSampling& sampling);

}  // namespace companion
