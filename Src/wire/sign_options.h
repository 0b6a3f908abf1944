// sign_options.h: the signing options as the library and the companion share them: the
// request that carries them (CD_START_SIGN_EX) and the check both sides make of them.
//
// The request's payload, all integers little-endian as the machine lays them:
//   offset 0   uint32  b, the parameter block's size (1304)
//   4          b       the SignParamBlock
//   4 + b      uint32  o, the options record's size (its own size field says the same)
//   8 + b      o       the VlqxSignOptions record
// A reader takes the fields it knows and reads those past o as absent; bytes past its own
// record's end are a newer sender's fields and are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vlqx7310.h"

/// The options as a signing uses them; paths are UTF-8, an empty one is not given.
struct SignRequestOptions {
    std::string digestAlg;  // empty: no document given
    std::string digestHex;
    std::string signingKey;
    std::string recipients;
    std::uint32_t outputs = 0;
    std::uint32_t resolutionDpi = 0;
    std::string timestampUrl;  // empty: no timestamp asked for
    std::string signatory, reason, location;
    bool ruleGiven = false;  // false: the pad's default rule
    std::uint32_t minStrokes = 0, minPathMm = 0, minExtentMm = 0, minDurationMs = 0;
    std::uint32_t timeoutSeconds = 0;  // 0: no limit of the pad's own
    std::string language;              // empty: the system's
    std::string documentText;          // empty: none shown
};

/// The host's record in this library's layout: the fields past the host's size read as absent.
/// False when the record is too small to hold its size.
bool NormalizeSignOptions(const VlqxSignOptions* host, VlqxSignOptions* out);

std::vector<std::uint8_t> PackSignRequest(const SignParamBlock& block,
                                          const VlqxSignOptions& options);
/// False for a payload that is not a request in the layout above.
bool UnpackSignRequest(const void* data, std::uint32_t bytes, SignParamBlock* block,
                       VlqxSignOptions* options);

/// Checks the options and reads every file they name: the document (hashed), the signing key,
/// the recipients. RC_OK and *resolved filled, else one of the RC_ options codes with *why
/// naming the file and the reason (never a key's content).
ResultCode CheckSignOptions(const VlqxSignOptions& options, SignRequestOptions* resolved,
                            std::string* why);

/// Puts the digest the check computed from the document file into *options, so that the
/// companion's own check takes it and does not read the document again. A record that gave its
/// digest, or names no document, is left as it is.
void CarryDigest(const SignRequestOptions& resolved, VlqxSignOptions* options);
