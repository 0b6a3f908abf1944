// der.cpp: the element reader, and the builder's encoding taken out.
#include "tsa/der.h"

namespace tsa {

std::string Built(ksba_der_t d) {
    unsigned char* out = nullptr;
    std::size_t n = 0;
    std::string der;
    if (!ksba_der_builder_get(d, &out, &n)) der.assign(reinterpret_cast<char*>(out), n);
    ksba_free(out);
    ksba_der_release(d);
    return der;
}

bool Next(Der* in, unsigned char* tag, Der* content, Der* whole) {
    if (in->n < 2 || (in->p[0] & 0x1f) == 0x1f) return false;
    const unsigned char* start = in->p;
    std::size_t at = 2, len = in->p[1];
    if (len & 0x80) {
        const std::size_t count = len & 0x7f;
        if (count == 0 || count > 4 || in->n < 2 + count) return false;
        len = 0;
        for (std::size_t i = 0; i < count; ++i) len = (len << 8) | in->p[2 + i];
        at += count;
    }
    if (len > in->n - at) return false;
    *tag = start[0];
    *content = {start + at, len};
    if (whole) *whole = {start, at + len};
    in->p += at + len;
    in->n -= at + len;
    return true;
}

}  // namespace tsa
