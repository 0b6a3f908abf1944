// svg_encode.cpp: the strokes as SVG outlines, one path per stroke.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decimal_text.h"
#include "ink_geometry.h"
#include "signing.h"

namespace companion {

namespace {

struct Point {
    double x, y;
};

void AppendPoint(std::string* d, char command, Point p) {
    d->push_back(command);
    AppendFixed(d, p.x, 2);
    d->push_back(' ');
    AppendFixed(d, p.y, 2);
}

void AppendArc(std::string* d, double r, bool large, Point to) {
    d->push_back('A');
    AppendFixed(d, r, 3);
    d->push_back(' ');
    AppendFixed(d, r, 3);
    d->append(large ? " 0 1 0 " : " 0 0 0 ");
    AppendFixed(d, to.x, 2);
    d->push_back(' ');
    AppendFixed(d, to.y, 2);
}

// Every outline turns the same way, so that the nonzero rule fills their union once.
void AppendCircle(std::string* d, Point c, double r) {
    AppendPoint(d, 'M', {c.x + r, c.y});
    AppendArc(d, r, true, {c.x - r, c.y});
    AppendArc(d, r, true, {c.x + r, c.y});
    d->push_back('Z');
}

// The outline of two circles and their outer tangents: the segment a-b whose radius runs from
// ra to rb.
void AppendSegmentOutline(std::string* d, Point a, double ra, Point b, double rb) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    if (length <= std::fabs(ra - rb)) {
        if (ra >= rb)
            AppendCircle(d, a, ra);
        else
            AppendCircle(d, b, rb);
        return;
    }
    const double ux = dx / length, uy = dy / length;
    const double nx = -uy, ny = ux;
    const double s = (ra - rb) / length, c = std::sqrt(1 - s * s);
    const double px = s * ux + c * nx, py = s * uy + c * ny;  // towards one tangent
    const double mx = s * ux - c * nx, my = s * uy - c * ny;  // and the other
    AppendPoint(d, 'M', {a.x + ra * px, a.y + ra * py});
    AppendPoint(d, 'L', {b.x + rb * px, b.y + rb * py});
    AppendArc(d, rb, s < 0, {b.x + rb * mx, b.y + rb * my});
    AppendPoint(d, 'L', {a.x + ra * mx, a.y + ra * my});
    AppendArc(d, ra, s > 0, {a.x + ra * px, a.y + ra * py});
    d->push_back('Z');
}

}  // namespace

std::string EncodeSvg(const std::vector<Stroke>& strokes, std::int32_t width, std::int32_t height,
                      std::uint32_t inkColor, std::int32_t inkWidth, double dotsPerInch) {
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"";
    if (dotsPerInch > 0) {
        AppendFixed(&svg, width * 25.4 / dotsPerInch, 3);
        svg += "mm\" height=\"";
        AppendFixed(&svg, height * 25.4 / dotsPerInch, 3);
        svg += "mm";
    } else {
        AppendInt(&svg, width);
        svg += "\" height=\"";
        AppendInt(&svg, height);
    }
    svg += "\" viewBox=\"0 0 ";
    AppendInt(&svg, width);
    svg += ' ';
    AppendInt(&svg, height);
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(inkColor & 0xFFFFFFu));
    svg += "\">\n<g fill=\"";
    svg += colour;
    svg += '"';
    // On the group, as the PNG's alpha: strokes that cross do not darken each other.
    const unsigned alpha = inkColor >> 24;
    if (alpha != 255) {
        svg += " opacity=\"";
        AppendFixed(&svg, alpha / 255.0, 4);
        svg += '"';
    }
    svg += ">\n";
    for (const Stroke& stroke : strokes) {
        std::string d;
        ForEachPiece(stroke, [&](const PenSample& a, const PenSample& b) {
            AppendSegmentOutline(&d, {a.x, a.y}, Radius(a.pressure, inkWidth), {b.x, b.y},
                                 Radius(b.pressure, inkWidth));
        });
        if (!d.empty()) svg += "<path d=\"" + d + "\"/>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace companion
