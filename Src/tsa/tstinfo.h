// tstinfo.h: the TSTInfo a token's SignedData carries, read with the DER reader (libksba has
// no reader for it).
#pragma once

#include <string>

namespace tsa {

struct TstInfo {
    std::string content;  // the eContent's bytes, TSTInfo's DER, as signed
    std::string hashOid;  // the imprint's algorithm, DER content of its OID
    std::string digest;   // the imprint
    std::string genTime;  // GeneralizedTime as written, "YYYYMMDDHHMMSS[.f]Z"
    std::string nonce;    // the integer's content bytes, empty when absent
};

/// The TSTInfo of a token (ContentInfo of SignedData of id-ct-TSTInfo); false with *why.
bool ReadTstInfo(const std::string& token, TstInfo* info, std::string* why);

}  // namespace tsa
