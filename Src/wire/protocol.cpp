// protocol.cpp: building and reading the payloads of the message protocol.
#include "wire/protocol.h"

#include <cstring>

LogoPathBlock MakeLogoPathBlock(const VlqxChar* path) {
    LogoPathBlock block;
    std::memset(&block, 0, sizeof block);
    for (std::size_t i = 0; path != nullptr && i < kMaxPathChars && path[i] != 0; ++i)
        block.path[i] = path[i];
    return block;
}

// Scanned four units at a time: a result text can be megabytes long. The payload need not be
// aligned, so it is read through memcpy.
std::size_t PayloadUnits(const void* data, std::uint32_t bytes) {
    if (data == nullptr) return 0;
    static_assert(sizeof(VlqxChar) == 2, "four units to a 64-bit word");
    const unsigned char* raw = static_cast<const unsigned char*>(data);
    const std::size_t units = bytes / sizeof(VlqxChar);
    std::size_t length = 0;
    for (; length + 4 <= units; length += 4) {
        std::uint64_t word;
        std::memcpy(&word, raw + length * 2, sizeof word);
        // Non-zero exactly when one of the four 16-bit lanes is zero.
        if ((word - 0x0001000100010001u) & ~word & 0x8000800080008000u) break;
    }
    for (; length < units; ++length) {
        VlqxChar c;
        std::memcpy(&c, raw + length * 2, sizeof c);
        if (c == 0) break;
    }
    return length;
}

VlqxString PayloadText(const void* data, std::uint32_t bytes) {
    const std::size_t length = PayloadUnits(data, bytes);
    // A payload the system delivers is aligned: its units are then copied in one step.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(VlqxChar) == 0)
        return VlqxString(static_cast<const VlqxChar*>(data), length);
    VlqxString text(length, VlqxChar(0));
    if (length != 0) std::memcpy(&text[0], data, length * sizeof(VlqxChar));
    return text;
}

namespace {

VlqxChar FoldAscii(VlqxChar c) { return (c >= 'A' && c <= 'Z') ? VlqxChar(c - 'A' + 'a') : c; }

}  // namespace

bool SameImageName(const VlqxChar* a, const VlqxChar* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    return *a == *b;
}
