// evidence.cpp: signing, sealing, opening and verifying over files.
#include "evidence/evidence.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "evidence/files.h"

namespace evidence {
namespace {

std::string_view AsText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string FolderOf(const std::string& path) {
    std::filesystem::path folder = std::filesystem::u8path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.u8string();
}

std::string Join(const std::string& folder, const std::string& name) {
    return (std::filesystem::u8path(folder) / std::filesystem::u8path(name)).u8string();
}

// What a manifest must hold to be a signing's: the image the signer saw, at least.
Status EntriesComplete(const Manifest& manifest) {
    if (manifest.entries.empty())
        return Fail(Code::kBadManifest, "no entries: the signature would cover no file");
    for (const ManifestEntry& entry : manifest.entries)
        if (entry.name.size() > 4 && entry.name.compare(entry.name.size() - 4, 4, ".png") == 0)
            return Status();
    return Fail(Code::kBadManifest, "no entry for the image (a .png)");
}

bool EndsWith(const std::string& text, const char* tail) {
    const std::size_t n = std::char_traits<char>::length(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The recipient's copy cannot be listed in the manifest it holds: it is checked against the
// signed bytes instead, once opened.
void CheckSealedCopy(const VerifyRequest& request, const std::string& folder,
                     const Manifest& manifest, const Bytes& signedBytes,
                     std::vector<VerifyCheck>& checks, Status& first) {
    const std::string name = manifest.sessionId + ".manifest.json.age";
    const std::string path = Join(folder, name);
    std::error_code error;
    const std::filesystem::file_status st =
        std::filesystem::symlink_status(std::filesystem::u8path(path), error);
    const bool present = std::filesystem::exists(st);
    if (request.identity.empty()) {
        bool sealed = false;
        for (const ManifestEntry& entry : manifest.entries)
            sealed = sealed || EndsWith(entry.name, ".age");
        if (!present && !sealed) return;  // nothing was sealed: there is no copy to speak of
        checks.push_back({"sealed manifest", true,
                          present ? "not checked: " + name + " is there, no identity to open it"
                                  : "not checked: no " + name + " and no identity given",
                          true});
        return;
    }
    Status s;
    SecretBytes plain;
    if (std::filesystem::is_symlink(st)) {
        s = Fail(Code::kFileUnreadable, name + " is a link, not followed");
    } else {
        std::vector<AgeIdentity> identities;
        Bytes envelope;
        s = ReadAgeIdentities(request.identity, identities);
        // A manifest's cap, and room for the largest header an envelope may have.
        if (s.ok()) s = ReadFileBytes(path, envelope, kMaxManifestFileBytes + 256 * 1024);
        if (s.ok()) s = AgeOpen(identities, envelope.data(), envelope.size(), plain);
    }
    if (s.ok() && (plain.size() != signedBytes.size() ||
                   !std::equal(plain.begin(), plain.end(), signedBytes.begin()))) {
        Manifest other;
        const std::string text(plain.begin(), plain.end());
        s = Fail(Code::kDigestMismatch,
                 ParseManifest(text, other).ok() && other.sessionId != manifest.sessionId
                     ? "holds the manifest of session " + other.sessionId
                     : "holds other bytes than the signed manifest");
    }
    checks.push_back({"sealed manifest", s.ok(), s.ok() ? "opens to the signed manifest" : s.text});
    if (!s.ok() && first.ok()) first = s;
}

}  // namespace

Status SignManifest(const std::string& secretKeyPath, const std::string& manifestText,
                    std::string& signatureText) {
    MinisignSecretKey key;
    Status s = ReadMinisignSecretKey(secretKeyPath, key);
    if (!s.ok()) return s;
    Manifest manifest;
    std::string comment = "vlqx7310 evidence manifest";
    if (ParseManifest(manifestText, manifest).ok()) comment += " session:" + manifest.sessionId;
    return MinisignSign(key, manifestText.data(), manifestText.size(), comment, signatureText);
}

Status SignFile(const std::string& secretKeyPath, const std::string& path,
                const std::string& signaturePath) {
    Bytes content;
    Status s = ReadFileBytes(path, content);
    if (!s.ok()) return s;
    std::string signature;
    s = SignManifest(secretKeyPath, std::string(AsText(content)), signature);
    if (!s.ok()) return s;
    return WriteFileBytes(signaturePath, signature.data(), signature.size());
}

Status SealBytes(const std::string& recipientsPath, const void* plain, std::size_t n,
                 Bytes& envelope) {
    std::vector<AgeRecipient> recipients;
    Status s = ReadAgeRecipients(recipientsPath, recipients);
    if (!s.ok()) return s;
    return AgeSeal(recipients, plain, n, envelope);
}

Status SealFile(const std::string& recipientsPath, const std::string& path,
                const std::string& envelopePath) {
    SecretBytes content;
    Status s = ReadSecretFile(path, content);
    if (!s.ok()) return s;
    Bytes envelope;
    s = SealBytes(recipientsPath, content.data(), content.size(), envelope);
    if (!s.ok()) return s;
    return WriteFileBytes(envelopePath, envelope.data(), envelope.size());
}

Status OpenFile(const std::string& identityPath, const std::string& envelopePath,
                SecretBytes& plain) {
    std::vector<AgeIdentity> identities;
    Status s = ReadAgeIdentities(identityPath, identities);
    if (!s.ok()) return s;
    Bytes envelope;
    s = ReadFileBytes(envelopePath, envelope);
    if (!s.ok()) return s;
    return AgeOpen(identities, envelope.data(), envelope.size(), plain);
}

Status VerifyEvidence(const VerifyRequest& request, std::vector<VerifyCheck>& checks) {
    checks.clear();
    Status first;
    auto record = [&](const std::string& name, const Status& s, const std::string& good) {
        checks.push_back({name, s.ok(), s.ok() ? good : s.text});
        if (!s.ok() && first.ok()) first = s;
    };

    MinisignPublicKey key;
    Status keyStatus = ReadMinisignPublicKey(request.publicKey, key);
    record("public key", keyStatus, "minisign Ed25519 key");

    Bytes manifestBytes, signatureBytes;
    Status manifestRead = ReadFileBytes(request.manifest, manifestBytes, kMaxManifestFileBytes);
    Status signatureRead = ReadFileBytes(request.signature, signatureBytes, kMaxSignatureFileBytes);
    Status sig = !manifestRead.ok()    ? manifestRead
                 : !signatureRead.ok() ? signatureRead
                 : !keyStatus.ok()     ? Fail(keyStatus.code, "no usable public key")
                                   : MinisignVerify(key, manifestBytes.data(), manifestBytes.size(),
                                                    AsText(signatureBytes), nullptr);
    record("signature", sig, "manifest signed by this key");

    Manifest manifest;
    Status parsed =
        manifestRead.ok() ? ParseManifest(AsText(manifestBytes), manifest) : manifestRead;
    record("manifest", parsed.ok() ? EntriesComplete(manifest) : parsed,
           "canonical, session " + manifest.sessionId);
    if (!parsed.ok()) {
        record("document", Fail(Code::kBadManifest, "not checked: no readable manifest"), "");
        return first;
    }
    // What an unsigned manifest names is not read: its entries could be anything of any size.
    if (!sig.ok()) {
        const Status skipped = Fail(sig.code, "not checked: the signature does not hold");
        record("document", skipped, "");
        for (const ManifestEntry& entry : manifest.entries)
            record("entry " + entry.name, skipped, "");
        if (!request.identity.empty()) record("sealed manifest", skipped, "");
        return first;
    }

    std::string hex;
    Status doc = HashFile(request.document, manifest.document.alg, hex);
    if (doc.ok() && hex != manifest.document.hex)
        doc = Fail(Code::kDigestMismatch, "document " + manifest.document.alg + " " + hex +
                                              " differs from the manifest's " +
                                              manifest.document.hex);
    record("document", doc, manifest.document.alg + " matches");

    const std::string folder =
        request.filesDir.empty() ? FolderOf(request.manifest) : request.filesDir;
    for (const ManifestEntry& entry : manifest.entries) {
        // A link is not followed: what lies outside the folder is not the result's.
        Status e = HashFile(Join(folder, entry.name), "sha256", hex, /*followLinks=*/false);
        if (e.ok() && hex != entry.sha256)
            e = Fail(Code::kDigestMismatch,
                     "sha256 " + hex + " differs from the manifest's " + entry.sha256);
        record("entry " + entry.name, e, "sha256 matches");
    }
    CheckSealedCopy(request, folder, manifest, manifestBytes, checks, first);
    return first;
}

}  // namespace evidence
