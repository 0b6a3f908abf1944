// pdf_ink.cpp: the pen data read for drawing only: positions and pressure, in the units they
// come in, since the appearance fits the strokes into the field keeping their aspect. Only
// pen-down samples leave ink.
#include "api/pdf_ink.h"

#include <cmath>
#include <cstdint>
#include <locale>
#include <sstream>

#include "pen/pen_record.h"

namespace {

bool InkOfRecord(const std::string& bytes, std::vector<pdf::InkStroke>* ink, std::string* why) {
    pen::PenRecord record;
    pen::PenRecordError error = pen::PenRecordError::kNone;
    if (!pen::ReadPenRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                            &record, &error)) {
        *why = std::string("the pen record cannot be read: ") + pen::PenRecordErrorText(error);
        return false;
    }
    const bool hasS = pen::Includes(record.channels, pen::Channel::S);
    const bool hasF = pen::Includes(record.channels, pen::Channel::F);
    bool inStroke = false;
    for (const pen::RealPoint& p : pen::RealPoints(record)) {
        const auto at = [&](pen::Channel c) { return p[static_cast<std::size_t>(c)]; };
        if (hasS && at(pen::Channel::S) == 0) {
            inStroke = false;
            continue;
        }
        if (!inStroke) ink->emplace_back();
        inStroke = true;
        const double pressure = hasF ? at(pen::Channel::F) : 1.0;
        ink->back().push_back(
            {at(pen::Channel::X), at(pen::Channel::Y), std::fmin(1.0, std::fmax(0.0, pressure))});
    }
    return true;
}

bool InkOfText(const std::string& text, std::vector<pdf::InkStroke>* ink, std::string* why) {
    std::istringstream lines(text);
    std::string line;
    pdf::InkStroke current;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) {
            if (!current.empty()) ink->push_back(std::move(current));
            current.clear();
            continue;
        }
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        pdf::InkPoint p{};
        long long timeMs = 0;
        std::string extra;
        if (!(fields >> p.x >> p.y >> p.pressure >> timeMs) || (fields >> extra) ||
            !std::isfinite(p.x) || !std::isfinite(p.y) || !(p.pressure >= 0 && p.pressure <= 1)) {
            *why = "line " + std::to_string(number) +
                   " of the pen text is not \"x y pressure timeMs\"";
            return false;
        }
        current.push_back(p);
    }
    if (!current.empty()) ink->push_back(std::move(current));
    return true;
}

// Every channel's text, as far as drawing needs it: after the "vlqx-pen 2" header and its
// channels line, "stroke ..." lines each followed by samples "x y pressure timeMs tiltX tiltY
// rotation down deviceTimeUs"; a hovering sample ends the stroke's ink, the next one down starts
// more. The library may not use the companion's reader, which also keeps the stroke details.
bool InkOfChannels(const std::string& text, std::vector<pdf::InkStroke>* ink, std::string* why) {
    static const char kColumns[] =
        "channels x y pressure timeMs tiltX tiltY rotation down deviceTimeUs";
    std::istringstream lines(text);
    std::string line;
    int number = 0, header = 0;
    bool inStroke = false, anyStroke = false;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (header < 2) {
            if (line != (header == 0 ? "vlqx-pen 2" : kColumns)) break;
            ++header;
            continue;
        }
        if (line.rfind("sampling ", 0) == 0 && !anyStroke) continue;
        if (line.rfind("stroke ", 0) == 0) {
            anyStroke = true;
            inStroke = false;
            continue;
        }
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        pdf::InkPoint p{};
        double tiltX, tiltY, rotation;
        long long timeMs = 0, deviceUs = 0;
        int down = 0;
        std::string extra;
        if (!anyStroke ||
            !(fields >> p.x >> p.y >> p.pressure >> timeMs >> tiltX >> tiltY >> rotation >> down >>
              deviceUs) ||
            (fields >> extra) || (down != 0 && down != 1) || !std::isfinite(p.x) ||
            !std::isfinite(p.y) || !(p.pressure >= 0 && p.pressure <= 1)) {
            header = -1;
            break;
        }
        if (!down) {
            inStroke = false;
            continue;
        }
        if (!inStroke) ink->emplace_back();
        inStroke = true;
        ink->back().push_back(p);
    }
    if (header != 2) {
        *why = "line " + std::to_string(number) + " of the vlqx-pen 2 text cannot be read";
        return false;
    }
    return true;
}

}  // namespace

bool InkOfPenData(const std::string& bytes, std::vector<pdf::InkStroke>* ink, std::string* why) {
    ink->clear();
    const bool record = bytes.compare(0, 4, std::string("SDI\0", 4)) == 0;
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    const bool channels = first != std::string::npos && bytes.compare(first, 8, "vlqx-pen") == 0;
    if (!(record     ? InkOfRecord(bytes, ink, why)
          : channels ? InkOfChannels(bytes, ink, why)
                     : InkOfText(bytes, ink, why)))
        return false;
    if (ink->empty()) *why = "the pen data hold no pen-down sample";
    return !ink->empty();
}
