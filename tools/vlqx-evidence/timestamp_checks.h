// timestamp_checks.h: verify's lines for the time-stamp token beside the signature and for who
// signed, after the evidence module's own checks.
#pragma once

#include <string>
#include <vector>

#include "evidence/evidence.h"

struct TimestampRequest {
    std::string tsaCert;  // the authority's certificate (PEM or DER); empty: not checked
    std::string token;    // the response file; empty: <manifest>.tsr
    long toleranceSeconds = 300;
};

/// Appends the timestamp's checks (or a "not checked" line when a token lies there and no
/// certificate is given) and the manifest's signer, both only once the signature holds.
void AddTimestampChecks(const evidence::VerifyRequest& request, const TimestampRequest& stamp,
                        std::vector<evidence::VerifyCheck>* checks);

/// "YYYY-MM-DDTHH:MM:SS[.f]Z" moved by seconds, as "YYYYMMDDHHMMSS"; empty when not a time.
std::string ShiftedUtc(const std::string& rfc3339, long seconds);
