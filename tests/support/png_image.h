// png_image.h: a PNG read back to its pixels, to check what the companion drew.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace support {

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;  // row by row, 4 bytes a pixel

    const unsigned char* At(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
    int Alpha(int x, int y) const { return At(x, y)[3]; }
    // Inked pixels of row y.
    int RowInk(int y) const {
        int n = 0;
        for (int x = 0; x < width; ++x) n += Alpha(x, y) > 0;
        return n;
    }
};

/// The PNG's pixels as RGBA; an empty image when the bytes are no PNG.
Image DecodePng(const std::string& bytes);

}  // namespace support
