// pdf_update.h: the incremental update that adds one signature to a document: the revision's
// bytes, appended after the input's unchanged ones, with a /Contents placeholder that the
// signature fills once the covered bytes are known.
#ifndef VLQX_PDF_PDF_UPDATE_H
#define VLQX_PDF_PDF_UPDATE_H

#include <array>
#include <ctime>

#include "pdf/pdf_structure.h"

namespace pdf {

struct InkPoint {
    double x, y;      // pad units, y growing downwards
    double pressure;  // 0 to 1
};
using InkStroke = std::vector<InkPoint>;

struct EmbeddedFile {
    std::string name;  // as the reader shows it, UTF-8
    std::string bytes;
    std::string mime;  // e.g. application/json; empty: none given
    std::string description;
};

// The MIME type a reader is told for a file of that name (by its extension).
std::string MimeOfName(const std::string& name);
// The file at a UTF-8 path as the revision embeds it: named by its file name, its MIME type by
// that name; false when it cannot be read.
bool ReadEmbeddedFile(const std::string& path, const std::string& description, EmbeddedFile& out);

struct UpdateRequest {
    std::string field;      // an empty signature field to sign, by its full name; or else:
    int page = 1;           // 1-based
    Rect rect{0, 0, 0, 0};  // x1 y1 x2 y2 in the page's default user space
    std::vector<InkStroke> ink;
    double inkWidth = 2.0;                    // points, at full pressure
    std::array<double, 3> inkRgb{0, 0, 0.5};  // 0 to 1
    std::string name, reason, location;       // UTF-8
    std::time_t when = 0;
    std::size_t contentsBytes = 8192;  // room for the DER signature
    std::vector<EmbeddedFile> embed;   // carried inside the signed revision
    std::vector<std::string> text;     // lines below the ink (signatory, date, reason), UTF-8
};

struct PreparedUpdate {
    std::string appended;  // the revision: every byte after the input's
    std::size_t inputSize = 0;
    std::size_t contentsAt = 0;      // file offset of the placeholder's "<"
    std::size_t contentsLength = 0;  // the placeholder with its "<" and ">"
    std::array<std::uint64_t, 4> byteRange{};
    std::int64_t fieldObject = 0;
    std::string fieldName;
};

Code PrepareUpdate(Document& doc, const UpdateRequest& request, PreparedUpdate& out);
// The DER signature hex-encoded into the placeholder; Crypto when it does not fit.
Code FillContents(PreparedUpdate& update, const std::string& der);

// The form XObject's content: the strokes as paths, fitted into width x height keeping their
// aspect, each segment as wide as its pressure asks.
std::string InkContent(const std::vector<InkStroke>& ink, double width, double height,
                       double inkWidth, const std::array<double, 3>& rgb);
// Lines of Helvetica (font resource /Helv) filling width x height, top down; characters outside
// Latin-1 become "?".
std::string TextContent(const std::vector<std::string>& lines, double width, double height);
// The lines below the ink: the signatory (when named), then the date (UTC) and the reason.
std::vector<std::string> SignatoryLines(const std::string& name, const std::string& reason,
                                        std::time_t when);
// A text string for a dictionary: as it is when ASCII, else UTF-16BE with its mark.
std::string PdfText(const std::string& utf8);
// The date as a PDF date string in UTC.
std::string PdfDate(std::time_t when);

}  // namespace pdf

#endif
