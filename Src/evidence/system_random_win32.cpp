// system_random_win32.cpp: RtlGenRandom through the C runtime's rand_s. libgcrypt's generator
// is not used on Windows: its entropy gatherer enumerates every handle of the system
// (NtQuerySystemInformation), which under Wine crashes the wineserver when processes start and
// end meanwhile, and that ends every program of the prefix at once.
#define _CRT_RAND_S
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "evidence/system_random.h"

namespace evidence {

void SystemRandomBytes(void* out, std::size_t n) {
    unsigned char* bytes = static_cast<unsigned char*>(out);
    while (n > 0) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            std::fputs("vlqx: the system's random source failed\n", stderr);
            std::abort();
        }
        const std::size_t take = n < sizeof value ? n : sizeof value;
        std::memcpy(bytes, &value, take);
        value = 0;
        bytes += take;
        n -= take;
    }
}

}  // namespace evidence
