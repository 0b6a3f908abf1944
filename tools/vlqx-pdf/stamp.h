// stamp.h: a time-stamping authority, named by its URL, as the PDF signing's stamper.
#pragma once

#include <string>

#include "pdf/pdf_sign.h"

// Asks url (http:// only) over the companion's HTTP client; the token's imprint and nonce are
// checked to be the request's.
pdf::Stamper TimestampAuthority(const std::string& url);
