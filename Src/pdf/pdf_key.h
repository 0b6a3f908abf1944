// pdf_key.h: the signer's certificate (PEM or DER, its issuers after it) and its unencrypted PKCS#8
// private key (RSA of 2048 bits or more, ECDSA on P-256), held as libksba and libgcrypt objects.
#ifndef VLQX_PDF_PDF_KEY_H
#define VLQX_PDF_PDF_KEY_H

#include <string>
#include <vector>

#include "pdf/pdf_object.h"

namespace pdf {

class SignerKey {
  public:
    SignerKey() = default;
    SignerKey(const SignerKey&) = delete;
    SignerKey& operator=(const SignerKey&) = delete;
    ~SignerKey();

    // Reads both and checks that the key signs what the certificate's public key verifies; the
    // reason for a refusal in *why.
    Code Load(const std::string& certificate, const std::string& privateKey, std::string* why);

    void* Certificate() const { return cert_; }  // ksba_cert_t
    // The certificates that followed the signer's in its file: its issuers, carried in the CMS.
    const std::vector<void*>& Chain() const { return chain_; }
    bool Ecdsa() const { return ecdsa_; }
    // A signature over a SHA-256 digest as a canonical S-expression (sig-val ...).
    Code SignDigest(const unsigned char digest[32], std::string& sigval) const;

  private:
    void* cert_ = nullptr;  // ksba_cert_t
    std::vector<void*> chain_;
    void* secret_ = nullptr;  // gcry_sexp_t
    bool ecdsa_ = false;
};

// PEM's body decoded, or the bytes as they are when they are not PEM.
bool PemOrDer(const std::string& text, const char* label, std::string& der);
// Every PEM block of that label decoded, in their order; DER bytes as the one block.
bool PemBlocks(const std::string& text, const char* label, std::vector<std::string>& ders);

}  // namespace pdf

#endif
