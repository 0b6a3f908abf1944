// system_random_posix.cpp: libgcrypt's generator, which reads getrandom() here.
#include <gcrypt.h>

#include "evidence/system_random.h"

namespace evidence {

void SystemRandomBytes(void* out, std::size_t n) { gcry_randomize(out, n, GCRY_STRONG_RANDOM); }

}  // namespace evidence
