// timestamp_checks.cpp: the token's file, the window it must fall in and its certificate.
#include "timestamp_checks.h"

#include <cstdio>
#include <filesystem>

#include "evidence/encoding.h"
#include "evidence/files.h"
#include "evidence/manifest.h"
#include "tsa/tsa.h"

namespace {

// Limits for what a verifier reads: a token and a certificate are a few kilobytes.
constexpr std::size_t kMaxTokenBytes = 64 * 1024;
constexpr std::size_t kMaxCertBytes = 64 * 1024;

long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

std::string AsText(const evidence::Bytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// PEM's first certificate, or the bytes as they are (DER).
bool CertificateDer(const std::string& text, std::string* der) {
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    const std::size_t b = text.find(begin), e = text.find(end);
    if (b == std::string::npos) {
        *der = text;
        return !text.empty();
    }
    if (e == std::string::npos || e < b) return false;
    std::string base64;
    for (char c : text.substr(b + begin.size(), e - b - begin.size()))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64 += c;
    evidence::Bytes out;
    if (!evidence::Base64Decode(base64, true, out)) return false;
    der->assign(out.begin(), out.end());
    return true;
}

}  // namespace

std::string ShiftedUtc(const std::string& t, long seconds) {
    int y, mo, d, h, mi, s;
    char rest = 0;
    if (t.size() < 20 ||
        std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &rest) != 7)
        return {};
    long long at = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s + seconds;
    const std::string shifted =
        evidence::Rfc3339Utc(std::chrono::system_clock::time_point(std::chrono::seconds(at)));
    return shifted.substr(0, 4) + shifted.substr(5, 2) + shifted.substr(8, 2) +
           shifted.substr(11, 2) + shifted.substr(14, 2) + shifted.substr(17, 2);
}

void AddTimestampChecks(const evidence::VerifyRequest& request, const TimestampRequest& stamp,
                        std::vector<evidence::VerifyCheck>* checks) {
    bool signatureHolds = false;
    for (const evidence::VerifyCheck& c : *checks)
        if (c.name == "signature") signatureHolds = c.ok;
    const std::string tokenPath = stamp.token.empty() ? request.manifest + ".tsr" : stamp.token;
    std::error_code error;
    const bool present = std::filesystem::exists(std::filesystem::u8path(tokenPath), error);
    evidence::Bytes manifestBytes, signatureBytes, tokenBytes, certBytes;
    evidence::Manifest manifest;
    if (!signatureHolds ||
        !evidence::ReadFileBytes(request.manifest, manifestBytes, evidence::kMaxManifestFileBytes)
             .ok() ||
        !evidence::ParseManifest(AsText(manifestBytes), manifest).ok()) {
        if (present || !stamp.tsaCert.empty())
            checks->push_back({"timestamp", false, "not checked: the signature does not hold"});
        return;
    }
    if (!manifest.signatory.empty() || !manifest.reason.empty() || !manifest.location.empty())
        checks->push_back({"signer", true,
                           "signatory '" + manifest.signatory + "', reason '" + manifest.reason +
                               "', location '" + manifest.location + "'"});
    if (stamp.tsaCert.empty()) {
        if (present)
            checks->push_back(
                {"timestamp", true, "present, not checked: no --tsa-cert given", true});
        return;
    }
    std::string certDer;
    if (!evidence::ReadFileBytes(stamp.tsaCert, certBytes, kMaxCertBytes).ok() ||
        !CertificateDer(AsText(certBytes), &certDer)) {
        checks->push_back({"timestamp", false, "the authority's certificate cannot be read"});
        return;
    }
    evidence::Status read = evidence::ReadFileBytes(tokenPath, tokenBytes, kMaxTokenBytes);
    if (!read.ok()) {
        checks->push_back({"timestamp", false, "no token: " + read.text});
        return;
    }
    if (!evidence::ReadFileBytes(request.signature, signatureBytes,
                                 evidence::kMaxSignatureFileBytes)
             .ok()) {
        checks->push_back({"timestamp", false, "the signature file cannot be read"});
        return;
    }
    tsa::Expected expected;
    const evidence::Digest32 digest =
        evidence::Sha256(signatureBytes.data(), signatureBytes.size());
    expected.digest.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    expected.earliest = ShiftedUtc(manifest.captureStart, -stamp.toleranceSeconds);
    expected.latest = ShiftedUtc(manifest.captureEnd, stamp.toleranceSeconds);
    expected.certDer = certDer;
    std::vector<tsa::Check> lines;
    std::string genTime;
    tsa::Verify(AsText(tokenBytes), expected, &lines, &genTime);
    for (const tsa::Check& line : lines) checks->push_back({line.name, line.ok, line.detail});
}
