// der.h: just enough DER for the outer layers of a time-stamp response and its TSTInfo: a
// reader of definite lengths, one element at a time, and what libksba's builder encoded.
#pragma once

#include <ksba.h>

#include <cstddef>
#include <string>

namespace tsa {

struct Der {
    const unsigned char* p = nullptr;
    std::size_t n = 0;
};

/// The next element of in: its tag byte, its content and its whole encoding; in moves past it.
/// False at the end or for an encoding this reader does not take (long tags, indefinite or
/// over-long lengths).
bool Next(Der* in, unsigned char* tag, Der* content, Der* whole = nullptr);

/// What the builder d encoded, empty when it could not; d is released either way.
std::string Built(ksba_der_t d);

inline Der DerOf(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
inline std::string Text(const Der& d) {
    return std::string(reinterpret_cast<const char*>(d.p), d.n);
}

}  // namespace tsa
