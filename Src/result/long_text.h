// long_text.h: the long string literals of a sign result, read where they lie in the received
// UTF-16 text rather than through the parser.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vlqx7310.h"

// A string literal of at least this many units is taken from the received text as it is, not
// through the parser: the parser would hold it twice more while it reads it, and the document once.
constexpr std::size_t kLongText = 1024;

// A long string literal the parser saw as "": where its content lies in the received text, and
// which string of the text (keys and values, in order) it is.
struct LongText {
    std::size_t ordinal;
    std::size_t begin, end;  // the content, between the quotes
    std::size_t units;       // once its escapes are resolved
    bool escaped;
};

/// The content of a long text, its escapes resolved as the parser resolves them.
VlqxString LongTextUnits(const VlqxChar* s, const LongText& t);

/// The text for the parser: in UTF-8, with each sound long literal emptied and listed in
/// *longTexts. Strings are found by their quotes and backslashes alone; where that goes wrong the
/// parser fails before it, and the caller parses the whole text again.
std::string ShortenedText(const VlqxChar* s, std::size_t n, std::vector<LongText>* longTexts);
