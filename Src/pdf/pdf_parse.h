// pdf_parse.h: the syntax of PDF objects over a byte buffer: values, "N G obj" bodies with their
// stream data, and the byte classes both the reader and the writer need.
#ifndef VLQX_PDF_PDF_PARSE_H
#define VLQX_PDF_PDF_PARSE_H

#include <functional>
#include <string_view>
#include <vector>

#include "pdf/pdf_object.h"

namespace pdf {

bool IsWhite(unsigned char c);
bool IsDelimiter(unsigned char c);
void SkipWhiteAndComments(std::string_view s, std::size_t& pos);

// One value at pos (after whitespace); "N G R" becomes a reference. pos ends after it.
Code ParseValue(std::string_view s, std::size_t& pos, ObjectPtr& out, int depth = 0);

// What an indirect /Length resolves to, or -1 when it cannot be told.
using LengthResolver = std::function<std::int64_t(const Object& ref)>;

// The indirect object whose "N G obj" starts at offset. A stream's data are located, not
// copied: dataOffset is an offset into s. Where its /Length is wrong the data end at the next
// "endstream", looked up in endstreams (every one's offset in s, ascending) when given.
Code ParseIndirect(std::string_view s, std::size_t offset, std::int64_t& num, int& gen,
                   ObjectPtr& out, const LengthResolver& length,
                   const std::vector<std::size_t>* endstreams = nullptr);

// An integer token at pos, for the cross-reference tables.
bool ParseUnsigned(std::string_view s, std::size_t& pos, std::uint64_t& v, int maxDigits = 19);

}  // namespace pdf

#endif
