// pdf_sign.h: a PDF signed into a new revision: the update prepared, the ByteRange hashed, the
// CMS SignedData made over it, the output written beside its name and renamed into place.
#ifndef VLQX_PDF_PDF_SIGN_H
#define VLQX_PDF_PDF_SIGN_H

#include "pdf/pdf_key.h"
#include "pdf/pdf_update.h"

namespace pdf {

// Detached SignedData over a SHA-256 digest: signed attributes content-type and
// message-digest, the signer's certificate and its chain included.
Code BuildCms(const SignerKey& key, const unsigned char digest[32], std::string& der,
              std::string* why);

// Signs in into out (never the same file); nothing is written unless all succeeded.
Code SignFile(const std::string& in, const std::string& out, const UpdateRequest& request,
              const SignerKey& key, PreparedUpdate* done, std::string* why);

}  // namespace pdf

#endif
