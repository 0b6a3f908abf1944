// pdf_filter.h: undoing a stream's filters (FlateDecode with or without a PNG predictor), and
// compressing for the writer; the size a stream may inflate to is bounded.
#ifndef VLQX_PDF_PDF_FILTER_H
#define VLQX_PDF_PDF_FILTER_H

#include <string>
#include <string_view>

#include "pdf/pdf_object.h"

namespace pdf {

Code Inflate(std::string_view in, std::string& out, std::size_t limit = kMaxDecoded);
Code Deflate(std::string_view in, std::string& out);
// The filters a stream dictionary names, undone over its raw data.
Code DecodeStream(const Object& dict, std::string_view raw, std::string& out);

}  // namespace pdf

#endif
