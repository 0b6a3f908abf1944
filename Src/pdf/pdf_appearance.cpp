#include <algorithm>
#include <cstdio>

#include "pdf/pdf_update.h"

namespace pdf {

namespace {

void Num(double v, std::string& out) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    out += buf;
}

}  // namespace

std::string InkContent(const std::vector<InkStroke>& ink, double width, double height,
                       double inkWidth, const std::array<double, 3>& rgb) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const InkStroke& s : ink)
        for (const InkPoint& p : s) {
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
    std::string out = "q ";
    for (double c : rgb) Num(std::clamp(c, 0.0, 1.0), out), out += ' ';
    out += "RG 1 J 1 j\n";
    if (x0 > x1) return out + "Q\n";
    // The ink keeps half its width clear of the box's edges.
    double margin = std::min({inkWidth / 2 + 1, width / 4, height / 4});
    double w = std::max(width - 2 * margin, 1e-6), h = std::max(height - 2 * margin, 1e-6);
    double bw = std::max(x1 - x0, 1e-9), bh = std::max(y1 - y0, 1e-9);
    double scale = std::min(w / bw, h / bh);
    double ox = margin + (w - bw * scale) / 2, oy = margin + (h - bh * scale) / 2;
    auto X = [&](double x) { return ox + (x - x0) * scale; };
    auto Y = [&](double y) { return height - (oy + (y - y0) * scale); };
    double lastWidth = -1;
    for (const InkStroke& s : ink) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const InkPoint& a = s[i];
            const InkPoint& b = i + 1 < s.size() ? s[i + 1] : s[i];
            if (i + 1 == s.size() && s.size() > 1) break;  // a lone point is still a dot
            double p = std::clamp((a.pressure + b.pressure) / 2, 0.0, 1.0);
            double lw = inkWidth * (0.25 + 0.75 * p);
            if (std::abs(lw - lastWidth) > 0.005) {
                Num(lw, out);
                out += " w ";
                lastWidth = lw;
            }
            Num(X(a.x), out), out += ' ', Num(Y(a.y), out), out += " m ";
            Num(X(b.x), out), out += ' ', Num(Y(b.y), out), out += " l S\n";
        }
    }
    return out + "Q\n";
}

namespace {

// WinAnsi's bytes where they are Latin-1's; the rest as "?".
std::string WinAnsi(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        unsigned cp = c;
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (n > 1 && i + n <= utf8.size()) {
            cp = c & (0x7F >> n);
            for (int k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        } else if (n > 1) {
            n = 1, cp = '?';
        }
        i += n;
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0xFF) cp = '?';
        if (cp == '(' || cp == ')' || cp == '\\') out += '\\';
        out += static_cast<char>(cp);
    }
    return out;
}

}  // namespace

std::string TextContent(const std::vector<std::string>& lines, double width, double height) {
    if (lines.empty() || width <= 0 || height <= 0) return "";
    std::size_t longest = 1;
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    // Helvetica's characters average about half an em.
    double size = std::min(height / static_cast<double>(lines.size()) * 0.8,
                           width / (0.55 * static_cast<double>(longest)));
    std::string out = "q 0.2 g BT /Helv ";
    Num(size, out);
    out += " Tf\n";
    double y = height - size;
    for (const std::string& l : lines) {
        out += "1 0 0 1 ";
        Num(std::min(2.0, width / 20), out);
        out += ' ';
        Num(y, out);
        out += " Tm (" + WinAnsi(l) + ") Tj\n";
        y -= size * 1.15;
    }
    return out + "ET Q\n";
}

std::string PdfText(const std::string& utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return utf8;
    std::string out = "\xFE\xFF";
    auto unit = [&](unsigned u) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    };
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        unsigned cp = 0xFFFD;
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > utf8.size()) {
            ++i;
        } else {
            cp = n == 1 ? c : c & (0x7F >> n);
            for (int k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
            i += n;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string PdfDate(std::time_t when) {
    // The civil date of a day count, so that no platform's calendar call is needed.
    long long secs = static_cast<long long>(when), days = secs / 86400, rest = secs % 86400;
    if (rest < 0) rest += 86400, --days;
    long long z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    long long y = yoe + era * 400 + (m <= 2);
    char buf[96];
    std::snprintf(buf, sizeof buf, "D:%04lld%02lld%02lld%02lld%02lld%02lld+00'00'", y, m, d,
                  rest / 3600, rest / 60 % 60, rest % 60);
    return buf;
}

std::vector<std::string> SignatoryLines(const std::string& name, const std::string& reason,
                                        std::time_t when) {
    std::vector<std::string> lines;
    if (!name.empty()) lines.push_back(name);
    std::string d = PdfDate(when);  // D:YYYYMMDDHHmmSS
    std::string line = d.substr(2, 4) + "-" + d.substr(6, 2) + "-" + d.substr(8, 2) + " " +
                       d.substr(10, 2) + ":" + d.substr(12, 2) + " UTC";
    if (!reason.empty()) line += " - " + reason;
    lines.push_back(line);
    return lines;
}

}  // namespace pdf
