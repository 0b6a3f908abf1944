// system_random.h: the operating system's own random source, per platform.
#pragma once

#include <cstddef>

namespace evidence {

/// Fills out with n bytes of the system's cryptographic random source; aborts the process when
/// the source fails (no caller may go on with key material it did not get).
void SystemRandomBytes(void* out, std::size_t n);

}  // namespace evidence
