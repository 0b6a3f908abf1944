// gcrypt_entropy_win32.cpp: libgcrypt's entropy on Windows from RtlGenRandom (the C runtime's
// rand_s), linked with --wrap in place of libgcrypt's own gatherer. That one walks every handle
// and process of the system (NtQuerySystemInformation), which under Wine crashes the server when
// processes start and end meanwhile: every program of the prefix then ends with exit code 0.
// RSA and ECDSA signing draw blinding values from libgcrypt's pool, so every signature fills it.
#define _CRT_RAND_S
#include <stdlib.h>

#include <cstddef>
#include <cstring>

extern "C" int __wrap__gcry_rndw32_gather_random(void (*add)(const void*, std::size_t, int),
                                                 int origin, std::size_t length, int level) {
    // Level 0 asks for no entropy at all.
    if (level == 0) return 0;
    unsigned char buffer[64];
    while (length > 0) {
        const std::size_t take = length < sizeof buffer ? length : sizeof buffer;
        for (std::size_t i = 0; i < take; i += sizeof(unsigned int)) {
            unsigned int value = 0;
            if (rand_s(&value) != 0) return -1;
            const std::size_t n = take - i < sizeof value ? take - i : sizeof value;
            std::memcpy(buffer + i, &value, n);
        }
        add(buffer, take, origin);
        length -= take;
    }
    std::memset(buffer, 0, sizeof buffer);
    return 0;
}
