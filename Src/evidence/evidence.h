// evidence.h: the evidence module's whole-file operations, each a plain function a C interface
// can wrap: sign a manifest, seal and open envelopes, verify a signed result.
#pragma once

#include <string>
#include <vector>

#include "evidence/age.h"
#include "evidence/manifest.h"
#include "evidence/minisign.h"
#include "evidence/status.h"

namespace evidence {

/// Signs the manifest's bytes with the minisign secret key file. When the text is a manifest the
/// trusted comment names its session, so `minisign -V` shows whose result it checked; any other
/// text is signed as it is.
Status SignManifest(const std::string& secretKeyPath, const std::string& manifestText,
                    std::string& signatureText);
Status SignFile(const std::string& secretKeyPath, const std::string& path,
                const std::string& signaturePath);

/// Seals bytes to every recipient of the recipients file ("age1..." lines).
Status SealBytes(const std::string& recipientsPath, const void* plain, std::size_t n,
                 Bytes& envelope);
Status SealFile(const std::string& recipientsPath, const std::string& path,
                const std::string& envelopePath);
/// Opens an envelope with the identity file; plain is wiped when it goes.
Status OpenFile(const std::string& identityPath, const std::string& envelopePath,
                SecretBytes& plain);

struct VerifyRequest {
    std::string document;   // the signed document
    std::string manifest;   // <session>.manifest.json
    std::string signature;  // its minisign signature
    std::string publicKey;  // minisign public key file
    std::string filesDir;   // where the entries lie; empty: the manifest's folder
    std::string identity;   // age identity file that opens the sealed copy; empty: not checked
};

struct VerifyCheck {
    std::string name;  // "public key", "signature", "manifest", "document", "entry NAME"
    bool ok = false;
    std::string detail;
    bool skipped = false;  // not run for want of a key, which is no failure ("not checked: ...")
};

/// Runs every check it can and lists each; ok only when all hold, else the first failure's
/// code. A check that cannot run (no readable manifest for the entries, or a signature that
/// does not hold: then nothing the manifest names is read) is listed as failed. An entry whose
/// name is a link is refused, not followed. The manifest must list the image (a .png entry);
/// one listing nothing is a signature over nothing. The sealed copy of the manifest
/// (<session>.manifest.json.age in the entries' folder) must, with an identity, open to the
/// signed bytes; without one, its check is skipped and says so.
Status VerifyEvidence(const VerifyRequest& request, std::vector<VerifyCheck>& checks);

}  // namespace evidence
