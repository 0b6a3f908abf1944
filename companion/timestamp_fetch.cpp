// timestamp_fetch.cpp: the manifest's signature stamped, and the token placed beside it.
#include "timestamp_fetch.h"

#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "net/timestamp_client.h"
#include "platform/platform.h"
#include "text/utf.h"

namespace companion {
bool FetchTimestamp(const std::string& url, const std::string& signatureFile, std::string* tsr,
                    std::string* why) {
    const evidence::Digest32 digest = evidence::Sha256(signatureFile.data(), signatureFile.size());
    std::string token;
    return net::FetchToken(url,
                           std::string(reinterpret_cast<const char*>(digest.data()), digest.size()),
                           tsr, &token, why);
}

bool PutTimestamp(
    const std::string& url, const std::string& signatureFile, const std::filesystem::path& path,
    const std::function<bool(const std::filesystem::path&, const void*, std::size_t)>& put,
    SignOutcome* outcome) {
    std::string tsr, why;
    if (!FetchTimestamp(url, signatureFile, &tsr, &why)) {
        // Asked for and not had: the signing says so rather than deliver without it.
        g_platText.DebugOutput(Utf8ToUtf16Lenient("Velsig_WPF_Wrapper: no timestamp from " + url +
                                                  ": " + why + ": the signing ends with 5")
                                   .c_str());
        return false;
    }
    if (!put(path, tsr.data(), tsr.size())) return false;
    outcome->imageData.push_back(
        "tsr:" +
        evidence::Base64(reinterpret_cast<const std::uint8_t*>(tsr.data()), tsr.size(), true));
    return true;
}

}  // namespace companion
