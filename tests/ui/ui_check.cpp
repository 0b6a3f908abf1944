// ui_check.cpp: the on-screen pad tests' image work: makes logos, checks signatures and
// screenshots.
//
//   ui_check make-logo FILE RRGGBB RRGGBB   a 120 x 40 logo, left half and right half
//   ui_check ink PNG W H X0 Y0 X1 Y1 ... [/ X0 Y0 ...]
//                                           the signature is W x H, inked along each polyline
//                                           ("/" between them), blank 20 pixels above and
//                                           below them all
//   ui_check color PNG X Y W H RRGGBB MIN MAX
//                                           the share of pixels of that colour (within 24 per
//                                           channel) in the rectangle is between MIN and MAX
// Exit code 0 when the check holds; otherwise 1 and a line on standard error saying why.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* At(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

bool Load(const char* file, Image* image) {
    int channels = 0;
    unsigned char* pixels = stbi_load(file, &image->width, &image->height, &channels, 4);
    if (pixels == nullptr) {
        std::fprintf(stderr, "cannot decode %s\n", file);
        return false;
    }
    image->rgba.assign(pixels, pixels + static_cast<std::size_t>(image->width) * image->height * 4);
    stbi_image_free(pixels);
    return true;
}

unsigned Rgb(const char* hex) { return static_cast<unsigned>(std::strtoul(hex, nullptr, 16)); }

int Fail(const std::string& why) {
    std::fprintf(stderr, "ui_check: %s\n", why.c_str());
    return 1;
}

int MakeLogo(const char* file, unsigned left, unsigned right) {
    const int w = 120, h = 40;
    std::vector<unsigned char> rgba(w * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned c = x < w / 2 ? left : right;
            unsigned char* p = &rgba[(y * w + x) * 4];
            p[0] = static_cast<unsigned char>(c >> 16);
            p[1] = static_cast<unsigned char>(c >> 8);
            p[2] = static_cast<unsigned char>(c);
            p[3] = 255;
        }
    }
    return stbi_write_png(file, w, h, 4, rgba.data(), w * 4) != 0 ? 0 : Fail("cannot write logo");
}

// Some ink within 3 pixels of (x, y).
bool InkNear(const Image& image, double x, double y) {
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            const int px = static_cast<int>(std::floor(x)) + dx;
            const int py = static_cast<int>(std::floor(y)) + dy;
            if (px >= 0 && py >= 0 && px < image.width && py < image.height &&
                image.At(px, py)[3] > 0)
                return true;
        }
    }
    return false;
}

typedef std::vector<double> Polyline;  // x0 y0 x1 y1 ...

int Ink(const Image& image, int width, int height, const std::vector<Polyline>& lines) {
    if (image.width != width || image.height != height)
        return Fail("signature is " + std::to_string(image.width) + " x " +
                    std::to_string(image.height));
    double top = height, bottom = 0;
    for (const Polyline& points : lines) {
        for (std::size_t i = 0; i + 3 < points.size(); i += 2) {
            const double x0 = points[i], y0 = points[i + 1], x1 = points[i + 2], y1 = points[i + 3];
            top = std::min({top, y0, y1});
            bottom = std::max({bottom, y0, y1});
            const int steps = std::max(1, static_cast<int>(std::hypot(x1 - x0, y1 - y0) / 4));
            for (int s = 0; s <= steps; ++s) {
                const double t = static_cast<double>(s) / steps;
                const double x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
                if (!InkNear(image, x, y))
                    return Fail("no ink near " + std::to_string(x) + "," + std::to_string(y));
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        if (y >= top - 20 && y <= bottom + 20) continue;
        for (int x = 0; x < width; ++x)
            if (image.At(x, y)[3] > 0)
                return Fail("ink away from the stroke at " + std::to_string(x) + "," +
                            std::to_string(y));
    }
    return 0;
}

int Color(const Image& image, int x0, int y0, int w, int h, unsigned rgb, double min, double max) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    long total = 0, hits = 0;
    for (int y = std::max(0, y0); y < std::min(image.height, y0 + h); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width, x0 + w); ++x) {
            const unsigned char* p = image.At(x, y);
            ++total;
            hits +=
                std::abs(p[0] - r) <= 24 && std::abs(p[1] - g) <= 24 && std::abs(p[2] - b) <= 24;
        }
    }
    if (total == 0) return Fail("the rectangle is outside the image");
    const double share = static_cast<double>(hits) / total;
    if (share < min || share > max)
        return Fail("colour share " + std::to_string(share) + " not in [" + std::to_string(min) +
                    ", " + std::to_string(max) + "]");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "make-logo" && argc == 5) return MakeLogo(argv[2], Rgb(argv[3]), Rgb(argv[4]));
    Image image;
    if (what == "ink" && argc >= 9) {
        std::vector<Polyline> lines(1);
        for (int i = 5; i < argc; ++i) {
            if (std::string(argv[i]) == "/")
                lines.emplace_back();
            else
                lines.back().push_back(std::atof(argv[i]));
        }
        for (const Polyline& line : lines)
            if (line.size() < 4 || line.size() % 2 != 0) return Fail("a polyline needs x y pairs");
        if (!Load(argv[2], &image)) return 1;
        return Ink(image, std::atoi(argv[3]), std::atoi(argv[4]), lines);
    }
    if (what == "color" && argc == 10) {
        if (!Load(argv[2], &image)) return 1;
        return Color(image, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                     std::atoi(argv[6]), Rgb(argv[7]), std::atof(argv[8]), std::atof(argv[9]));
    }
    std::fprintf(stderr, "usage: see the head of ui_check.cpp\n");
    return 2;
}
