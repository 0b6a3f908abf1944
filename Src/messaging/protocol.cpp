// protocol.cpp: building and reading the payloads of the message protocol.
#include "messaging/protocol.h"

#include <cstring>

LogoPathBlock MakeLogoPathBlock(const VlqxChar* path) {
    LogoPathBlock block;
    std::memset(&block, 0, sizeof block);
    for (std::size_t i = 0; path != nullptr && i < kMaxPathChars && path[i] != 0; ++i)
        block.path[i] = path[i];
    return block;
}

VlqxString PayloadText(const void* data, std::uint32_t bytes) {
    VlqxString text;
    if (data == nullptr) return text;
    const std::size_t units = bytes / sizeof(VlqxChar);
    const unsigned char* raw = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < units; ++i) {
        VlqxChar c;
        std::memcpy(&c, raw + i * sizeof c, sizeof c);  // the payload need not be aligned
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}
