// render.cpp: the strokes placed at their extent, or fitted into the size asked for.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "evidence/files.h"
#include "pen_iso.h"
#include "signing.h"

namespace {

bool ParseSize(const std::string& text, std::int32_t* width, std::int32_t* height) {
    unsigned w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &tail) != 2) return false;
    if (w < 1 || h < 1 || w > unsigned(companion::kMaxImageSide) ||
        h > unsigned(companion::kMaxImageSide))
        return false;
    *width = static_cast<std::int32_t>(w);
    *height = static_cast<std::int32_t>(h);
    return true;
}

}  // namespace

int Render(const RenderRequest& r) {
    std::uint32_t ink = 0;
    try {
        ink = static_cast<std::uint32_t>(std::stoul(r.ink, nullptr, 16));
    } catch (const std::exception&) {
        std::fprintf(stderr, "vlqx-evidence: --ink is AARRGGBB in hex\n");
        return 2;
    }
    std::int32_t width = 0, height = 0;
    if ((!r.size.empty() && !ParseSize(r.size, &width, &height)) || r.inkWidth < 1 ||
        r.inkWidth > companion::kMaxInkWidth) {
        std::fprintf(stderr, "vlqx-evidence: --size WxH (1 to %d) or ink width out of range\n",
                     companion::kMaxImageSide);
        return 2;
    }
    // As every other input: a regular file only, so that a FIFO cannot hold the tool.
    std::string bytes;
    const evidence::Status read = evidence::ReadFileText(r.record, bytes);
    if (!read.ok()) {
        std::fprintf(stderr, "vlqx-evidence: %s: %s\n", evidence::CodeName(read.code),
                     read.text.c_str());
        return 1;
    }
    std::vector<companion::Stroke> strokes;
    std::vector<companion::StrokeInfo> info;
    std::string reason;
    if (!companion::StrokesOfIsoRecord(bytes, r.dpi, &strokes, &info, &reason)) {
        std::fprintf(stderr, "vlqx-evidence: not a pen record: %s\n", reason.c_str());
        return 1;
    }
    double minX = std::numeric_limits<double>::max(), minY = minX;
    double maxX = std::numeric_limits<double>::lowest(), maxY = maxX;
    for (const companion::Stroke& stroke : strokes)
        for (const companion::PenSample& s : stroke) {
            minX = std::min(minX, s.x), maxX = std::max(maxX, s.x);
            minY = std::min(minY, s.y), maxY = std::max(maxY, s.y);
        }
    if (minX > maxX) minX = maxX = minY = maxY = 0;
    // Room for the ink's full width and the rasteriser's rounding on every side.
    const double pad = r.inkWidth + 1;
    const double spanX = maxX - minX, spanY = maxY - minY;
    double scale = 1;
    if (width == 0) {
        const auto side = [&](double span) {
            return static_cast<std::int32_t>(
                std::min<double>(companion::kMaxImageSide, std::ceil(span + 2 * pad)));
        };
        width = side(spanX);
        height = side(spanY);
    } else {
        const double fitX = spanX > 0 ? (width - 2 * pad) / spanX : 1e9;
        const double fitY = spanY > 0 ? (height - 2 * pad) / spanY : 1e9;
        scale = std::max(0.0, std::min({fitX, fitY, 1e9}));
        if (scale >= 1e9) scale = 1;
    }
    // Centred: the extent's middle at the image's.
    const double offX = width / 2.0 - (minX + spanX / 2) * scale;
    const double offY = height / 2.0 - (minY + spanY / 2) * scale;
    for (companion::Stroke& stroke : strokes)
        for (companion::PenSample& s : stroke) {
            s.x = s.x * scale + offX;
            s.y = s.y * scale + offY;
        }
    const double dpi = r.dpi * scale;
    const bool svg = r.out.size() >= 4 && r.out.compare(r.out.size() - 4, 4, ".svg") == 0;
    const std::string image =
        svg ? companion::EncodeSvg(strokes, width, height, ink, r.inkWidth, dpi)
            : companion::EncodePng(companion::RenderInk(strokes, width, height, ink, r.inkWidth),
                                   width, height, dpi);
    if (image.empty()) {
        std::fprintf(stderr, "vlqx-evidence: the image could not be made\n");
        return 1;
    }
    const evidence::Status written = evidence::WriteFileBytes(
        r.out, reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
    if (written.ok()) return 0;
    std::fprintf(stderr, "vlqx-evidence: %s: %s\n", evidence::CodeName(written.code),
                 written.text.c_str());
    return 1;
}
