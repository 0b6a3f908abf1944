// tsa.h: RFC 3161 time-stamping: the request the companion sends, the token it keeps, and the
// checks a verifier makes of it (libksba for the DER builder and the CMS, libgcrypt).
//
// The token is over SHA-256 of the minisign signature file's bytes, as written: that file is
// what `openssl ts -verify -data` is given, and the signature covers the manifest.
#pragma once

#include <string>
#include <vector>

namespace tsa {

/// TimeStampReq {version 1, messageImprint {sha256, digest}, nonce, certReq TRUE} in DER;
/// digest is 32 bytes, nonce 8 (a positive integer is made of them). Empty on failure.
std::string Request(const std::string& digest, const std::string& nonce);

/// The timeStampToken of a TimeStampResp whose status is granted (0 or 1); false with *why.
bool TokenOf(const std::string& response, std::string* token, std::string* why);

struct Check {
    std::string name;
    bool ok = false;
    std::string detail;
};

struct Expected {
    std::string digest;    // SHA-256 the imprint must hold, 32 bytes
    std::string nonce;     // 8 bytes, empty: not checked
    std::string earliest;  // genTime window, "YYYYMMDDHHMMSS" UTC
    std::string latest;
    std::string certDer;  // the authority's certificate, DER
};

/// The response's checks, one line each: status, imprint, time, CMS digest and signature by
/// the certificate, the certificate's purpose. *genTime: the token's time as it reads.
void Verify(const std::string& response, const Expected& expected, std::vector<Check>* checks,
            std::string* genTime);

}  // namespace tsa
