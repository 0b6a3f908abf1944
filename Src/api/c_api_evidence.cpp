// c_api_evidence.cpp: the verifier's checks and the opening of sealed pen data, for C hosts.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "evidence/evidence.h"
#include "session/guard.h"
#include "text/utf.h"
#include "vlqx7310.h"

namespace {

// A UTF-16 path as the evidence module takes it (UTF-8); false for null or undecodable text.
bool PathText(const VlqxChar* path, std::string* out) {
    if (path == nullptr) return false;
    try {
        *out = Utf16ToUtf8(VlqxString(path));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::int32_t Verify(const VlqxChar* document, const VlqxChar* manifest, const VlqxChar* signature,
                    const VlqxChar* publicKeyFile, const VlqxChar* filesFolder,
                    VlqxEvidenceCheck check, void* context) {
    evidence::VerifyRequest request;
    if (!PathText(document, &request.document) || !PathText(manifest, &request.manifest) ||
        !PathText(signature, &request.signature) ||
        !PathText(publicKeyFile, &request.publicKey) ||
        (filesFolder != nullptr && !PathText(filesFolder, &request.filesDir)))
        return RC_BAD_ARGUMENT;
    std::vector<evidence::VerifyCheck> checks;
    const evidence::Status status = evidence::VerifyEvidence(request, checks);
    bool held = status.ok();
    for (const evidence::VerifyCheck& c : checks) {
        held = held && c.ok;
        if (check != nullptr) check(context, c.name.c_str(), c.ok ? 1 : 0, c.detail.c_str());
    }
    return held ? 0 : 1;
}

std::int32_t Open(const VlqxChar* identityFile, const VlqxChar* envelope, std::uint8_t** bytes,
                  std::uint32_t* size) {
    std::string identity, sealed;
    if (bytes == nullptr || size == nullptr || !PathText(identityFile, &identity) ||
        !PathText(envelope, &sealed))
        return RC_BAD_ARGUMENT;
    evidence::SecretBytes plain;
    const evidence::Status status = evidence::OpenFile(identity, sealed, plain);
    if (!status.ok()) return static_cast<std::int32_t>(status.code);
    if (plain.size() > 0xFFFFFFFFu) return RC_BAD_ARGUMENT;
    std::uint8_t* out = static_cast<std::uint8_t*>(std::malloc(plain.empty() ? 1 : plain.size()));
    if (out == nullptr) return RC_NO_MEMORY;
    if (!plain.empty()) std::memcpy(out, plain.data(), plain.size());
    *bytes = out;
    *size = static_cast<std::uint32_t>(plain.size());
    return 0;
}

}  // namespace

extern "C" {

std::int32_t VLQX7310_CALL VLQX7310_EvidenceVerify(const VlqxChar* document,
                                                   const VlqxChar* manifest,
                                                   const VlqxChar* signature,
                                                   const VlqxChar* publicKeyFile,
                                                   const VlqxChar* filesFolder,
                                                   VlqxEvidenceCheck check, void* context) {
    return Guarded<std::int32_t>("VLQX7310_EvidenceVerify", RC_BAD_ARGUMENT, RC_NO_MEMORY, [&] {
        return Verify(document, manifest, signature, publicKeyFile, filesFolder, check, context);
    });
}

std::int32_t VLQX7310_CALL VLQX7310_EvidenceOpen(const VlqxChar* identityFile,
                                                 const VlqxChar* envelope, std::uint8_t** bytes,
                                                 std::uint32_t* size) {
    return Guarded<std::int32_t>("VLQX7310_EvidenceOpen", RC_BAD_ARGUMENT, RC_NO_MEMORY,
                                 [&] { return Open(identityFile, envelope, bytes, size); });
}

void VLQX7310_CALL VLQX7310_EvidenceFree(std::uint8_t* bytes, std::uint32_t size) {
    if (bytes == nullptr) return;
    // Pen data: not left in freed memory.
    volatile std::uint8_t* p = bytes;
    for (std::uint32_t i = 0; i < size; ++i) p[i] = 0;
    std::free(bytes);
}

}  // extern "C"
