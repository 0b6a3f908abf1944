// evidence_output.cpp: sealing, the manifest and its signature for a signed outcome.
#include "evidence_output.h"

#include <chrono>
#include <vector>

#include "evidence/encoding.h"
#include "evidence/evidence.h"
#include "evidence/manifest.h"
#include "output_files.h"
#include "timestamp_fetch.h"

namespace companion {

SignOutcome WriteEvidenceOutcome(const EvidenceRequest& request,
                                 const std::filesystem::path& folder, const std::string& guid,
                                 const std::vector<EvidenceFile>& files,
                                 const std::vector<std::string>& channels,
                                 const evidence::ManifestSampling& sampling) {
    const SignRequestOptions& options = request.options;
    PlacedFiles placed;
    SignOutcome outcome;
    // Digests of the bytes written, never of what the folder holds afterwards: another process
    // that may write there could have changed a file by then.
    std::vector<evidence::ManifestEntry> entries;
    auto fail = [&placed] {
        RemovePlacedFiles(&placed);
        return OutcomeOf(SIGN_OUTPUT_FAILURE);
    };
    auto put = [&](const std::filesystem::path& path, const void* data, std::size_t n) {
        if (!PlaceNewFile(&placed, path, data, n)) return false;
        outcome.imageFile.push_back(path.u8string());
        entries.push_back(evidence::EntryForBytes(path.filename().u8string(), data, n));
        return true;
    };

    for (const EvidenceFile& file : files) {
        if (file.penData && !options.recipients.empty()) {
            // Sealed in memory: pen data never touch the disk or the result in the clear.
            evidence::Bytes envelope;
            if (!evidence::SealBytes(options.recipients, file.bytes.data(), file.bytes.size(),
                                     envelope)
                     .ok() ||
                !put(folder / (guid + file.suffix + ".age"), envelope.data(), envelope.size()))
                return fail();
            const std::string name = file.prefix.substr(0, file.prefix.size() - 1);
            outcome.imageData.push_back(name + ".age:" +
                                        evidence::Base64(envelope.data(), envelope.size(), true));
        } else {
            if (!put(folder / (guid + file.suffix), file.bytes.data(), file.bytes.size()))
                return fail();
            outcome.imageData.push_back(file.prefix + file.data);
        }
    }

    if (options.digestAlg.empty()) return outcome;
    evidence::Manifest manifest;
    manifest.sessionId = guid;
    manifest.document = {options.digestAlg, options.digestHex};
    manifest.entries = entries;
    manifest.captureStart = request.captureStart;
    manifest.captureEnd = evidence::Rfc3339Utc(std::chrono::system_clock::now());
    manifest.padType = request.padType;
    manifest.companionVersion = request.companionVersion;
    manifest.channels = channels;
    manifest.sampling = sampling;
    manifest.signatory = options.signatory;
    manifest.reason = options.reason;
    manifest.location = options.location;
    std::string text;
    if (!evidence::ManifestJson(manifest, text).ok()) return fail();
    const std::filesystem::path manifestPath = folder / (guid + ".manifest.json");
    if (!put(manifestPath, text.data(), text.size())) return fail();
    outcome.imageData.push_back("manifest:" + text);

    if (!options.signingKey.empty()) {
        std::string signature;
        if (!evidence::SignManifest(options.signingKey, text, signature).ok()) return fail();
        if (!put(folder / (guid + ".manifest.json.minisig"), signature.data(), signature.size()))
            return fail();
        outcome.imageData.push_back("minisig:" + signature);
        if (!options.timestampUrl.empty() &&
            !PutTimestamp(options.timestampUrl, signature, folder / (guid + ".manifest.json.tsr"),
                          put, &outcome))
            return fail();
    }
    // The recipient gets the manifest with the pen data: one envelope opens to what binds them.
    // It cannot be listed in the manifest it holds; the age MAC guards it once opened.
    if (!options.recipients.empty()) {
        evidence::Bytes envelope;
        if (!evidence::SealBytes(options.recipients, text.data(), text.size(), envelope).ok() ||
            !put(folder / (guid + ".manifest.json.age"), envelope.data(), envelope.size()))
            return fail();
        outcome.imageData.push_back("manifest.age:" +
                                    evidence::Base64(envelope.data(), envelope.size(), true));
    }
    return outcome;
}

}  // namespace companion
