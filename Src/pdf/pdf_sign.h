// pdf_sign.h: a PDF signed into a new revision: the update prepared, the ByteRange hashed, the
// CMS SignedData made over it, the output written beside its name and renamed into place.
#ifndef VLQX_PDF_PDF_SIGN_H
#define VLQX_PDF_PDF_SIGN_H

#include <functional>

#include "pdf/pdf_key.h"
#include "pdf/pdf_update.h"

namespace pdf {

// A time-stamping authority's token (DER ContentInfo) over a SHA-256 digest (32 bytes); false
// with *why.
using Stamper =
    std::function<bool(const std::string& digest, std::string* token, std::string* why)>;

// Room the placeholder keeps for a token: the authority's certificates travel in it.
constexpr std::size_t kTokenRoom = 12288;

// Detached SignedData over a SHA-256 digest: signed attributes content-type, message-digest and
// signing-certificate-v2, the signer's certificate and its chain included; with a stamper, the
// token over the signature value as the signature-time-stamp unsigned attribute.
Code BuildCms(const SignerKey& key, const unsigned char digest[32], const Stamper& stamp,
              std::string& der, std::string* why);

// Signs in into out (never the same file); nothing is written unless all succeeded.
Code SignFile(const std::string& in, const std::string& out, const UpdateRequest& request,
              const SignerKey& key, PreparedUpdate* done, std::string* why,
              const Stamper& stamp = {});

}  // namespace pdf

#endif
