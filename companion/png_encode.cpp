// png_encode.cpp: the rendered ink as PNG, with its resolution (pHYs) when one is known.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "signing.h"

namespace companion {

namespace {

void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void AppendBigEndian(std::string* out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

// The pHYs chunk: pixels per metre on both axes.
std::string PhysChunk(double dotsPerInch) {
    const double perMetre = std::min(dotsPerInch / 0.0254, 4294967295.0);
    const std::uint32_t ppm = static_cast<std::uint32_t>(std::max(1.0, std::round(perMetre)));
    std::string typeAndData = "pHYs";
    AppendBigEndian(&typeAndData, ppm);
    AppendBigEndian(&typeAndData, ppm);
    typeAndData.push_back(1);  // the unit is the metre
    std::string chunk;
    AppendBigEndian(&chunk, 9);
    chunk += typeAndData;
    AppendBigEndian(&chunk, Crc32(typeAndData));
    return chunk;
}

}  // namespace

std::string EncodePng(const std::vector<unsigned char>& rgba, std::int32_t width,
                      std::int32_t height, double dotsPerInch) {
    std::string png;
    if (stbi_write_png_to_func(AppendBytes, &png, width, height, 4, rgba.data(), width * 4) == 0)
        png.clear();
    // Right after the header chunk, which the writer puts first (8 + 25 bytes): pHYs must come
    // before the image data.
    constexpr std::size_t kAfterHeader = 33;
    if (dotsPerInch > 0 && png.size() > kAfterHeader && png.compare(12, 4, "IHDR") == 0)
        png.insert(kAfterHeader, PhysChunk(dotsPerInch));
    return png;
}

}  // namespace companion
