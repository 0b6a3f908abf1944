// encoding.h: the text forms keys, digests and envelopes travel in: hex, base64 (padded and
// raw) and bech32. Decoders accept only the canonical form, so one value has one spelling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "evidence/status.h"

namespace evidence {

std::string Hex(const std::uint8_t* data, std::size_t n);  // lowercase
bool IsLowerHex(std::string_view text, std::size_t bytes);

// RFC 4648 base64; padded: with '=' (minisign), raw: without (age).
std::string Base64(const std::uint8_t* data, std::size_t n, bool padded);
/// False on any character outside the alphabet, wrong padding, or unused bits that are not zero.
template <class Out>
bool Base64Decode(std::string_view text, bool padded, Out& out);

// BIP 173 bech32 (the original checksum constant, as age uses). Encode gives lowercase text;
// upperCase asks for the all-capitals form of age's secret keys.
std::string Bech32(std::string_view hrp, const std::uint8_t* data, std::size_t n, bool upperCase);
/// The hrp compared without regard to case; mixed case is refused.
template <class Out>
bool Bech32Decode(std::string_view text, std::string_view hrp, Out& out);

}  // namespace evidence
