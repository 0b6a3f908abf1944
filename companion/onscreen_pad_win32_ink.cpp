// onscreen_pad_win32_ink.cpp: the Win32 pad's signing area, drawn antialiased into a bitmap of
// its own: GDI's pens have no antialiasing.
#include <algorithm>
#include <cmath>
#include <vector>

#include "onscreen_pad_win32.h"

namespace companion {

namespace {

// How much of the pixel at (px, py) a round-capped piece of half-width r covers, by its
// distance from the piece: full within r - 0.5, none beyond r + 0.5.
double Coverage(const DrawSegment& s, double k, double px, double py) {
    const double ax = s.x0 * k, ay = s.y0 * k, bx = s.x1 * k, by = s.y1 * k;
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double distance = std::hypot(px - (ax + t * dx), py - (ay + t * dy));
    return std::clamp(s.width * k / 2 + 0.5 - distance, 0.0, 1.0);
}

}  // namespace

void PaintInk(HDC dc, const RECT& area, const std::vector<DrawSegment>& segments, double k,
              std::uint32_t ink) {
    const int w = area.right - area.left, h = area.bottom - area.top;
    if (w <= 0 || h <= 0) return;
    std::vector<float> cover(static_cast<std::size_t>(w) * h, 0.0f);
    for (const DrawSegment& s : segments) {
        const double r = s.width * k / 2 + 1;
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min(s.x0, s.x1) * k - r)));
        const int x1 = std::min(w - 1, static_cast<int>(std::ceil(std::max(s.x0, s.x1) * k + r)));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min(s.y0, s.y1) * k - r)));
        const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max(s.y0, s.y1) * k + r)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                float& c = cover[static_cast<std::size_t>(y) * w + x];
                c = std::max(c, static_cast<float>(Coverage(s, k, x + 0.5, y + 0.5)));
            }
    }
    // White paper, the signing line a quarter above the bottom, then the ink over both; the
    // window shows opaque ink even for a translucent colour, so that it can be seen.
    std::vector<std::uint32_t> pixels(cover.size(), 0xFFFFFF);
    const int line = h * 3 / 4;
    for (int x = std::min(w, Px(16)); x < std::max(0, w - Px(16)); ++x)
        pixels[static_cast<std::size_t>(line) * w + x] = 0x8C8C8C;
    const unsigned inkRgb[3] = {ink & 0xFF, (ink >> 8) & 0xFF, (ink >> 16) & 0xFF};  // B, G, R
    for (std::size_t i = 0; i < cover.size(); ++i) {
        if (cover[i] <= 0) continue;
        std::uint32_t mixed = 0;
        for (int c = 0; c < 3; ++c) {
            const double under = (pixels[i] >> (8 * c)) & 0xFF;
            mixed |= static_cast<std::uint32_t>(std::lround(under + (inkRgb[c] - under) * cover[i]))
                     << (8 * c);
        }
        pixels[i] = mixed;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, area.left, area.top, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0,
                      0, static_cast<UINT>(h), pixels.data(), &info, DIB_RGB_COLORS);
    HPEN grey = CreatePen(PS_SOLID, 1, RGB(140, 140, 140));
    HGDIOBJ old = SelectObject(dc, grey);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, area.left, area.top, area.right, area.bottom);
    SelectObject(dc, oldBrush);
    SelectObject(dc, old);
    DeleteObject(grey);
}

}  // namespace companion
