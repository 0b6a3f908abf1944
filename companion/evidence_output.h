// evidence_output.h: a signed outcome's files when the host gave signing options: the pen data
// sealed or in the clear, the manifest that binds the result to its document, its signature.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "messaging/sign_options.h"
#include "signing.h"

namespace companion {

struct EvidenceRequest {
    SignRequestOptions options;
    std::string captureStart;  // RFC 3339 UTC, when the signing was started
    std::int32_t padType = 0;
    std::string companionVersion;
};

/// The pen channels the pen text carries, in the record's channel order.
extern const char* const kPenTextChannels[4];

/// Writes <guid>.png, the pen data (<guid>.pen.age when sealed, else <guid>.pen.txt), and with
/// a document <guid>.manifest.json, with a signing key <guid>.manifest.json.minisig. Any file
/// that cannot be made removes those written and gives an output failure.
SignOutcome WriteEvidenceOutcome(const EvidenceRequest& request,
                                 const std::filesystem::path& folder, const std::string& guid,
                                 const std::string& png, const std::string& pen);

}  // namespace companion
