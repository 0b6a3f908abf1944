// manifest.h: the record that binds a signing result to its document, in canonical JSON.
//
// Fields (all present, no others):
//   "format"    "vlqx-evidence-manifest/1"
//   "session"   the session id, 8-4-4-4-12 lowercase hex
//   "document"  {"alg": "sha256" | "sha384" | "sha512", "digest": lowercase hex}
//   "entries"   [{"name": file name of a result file or data entry, "sha256": lowercase hex}],
//               in the result's order; names are plain file names (no folder part), unique
//   "capture"   {"start": RFC 3339 UTC, "end": RFC 3339 UTC}, "YYYY-MM-DDTHH:MM:SS.mmmZ"
//   "pad"       {"type": integer}
//   "companion" {"version": text}
//   "channels"  [text, ...]: the pen channels the pad measured, in its order
//   "sampling"  {"events", "samples", "medianIntervalUs", "minIntervalUs", "rateHz", "dpi":
//               integers, "serial": text}; absent in manifests of earlier builds (see docs/evidence.md)
// and only when the host named who signed (any of the three not empty):
//   "signer"    {"signatory": text, "reason": text, "location": text}
// The bytes signed are exactly the canonical form (see canonical_json.h).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/status.h"

namespace evidence {

extern const char kManifestFormat[];

struct DocumentDigest {
    std::string alg = "sha256";
    std::string hex;
};

struct ManifestEntry {
    std::string name;
    std::string sha256;  // lowercase hex
};

struct ManifestSampling {
    bool present = false;
    long long events = 0;            // input events that brought the samples
    long long samples = 0;           // samples kept; more than events where the pad merged readings
    long long medianIntervalUs = 0;  // between samples of a stroke, every stroke's pooled
    long long minIntervalUs = 0;
    long long rateHz = 0;  // 1e6 / median, rounded; 0 without an interval above zero
    long long dpi = 0;
    std::string serial;  // the tool's serial in decimal; empty when unknown or not one
};

struct Manifest {
    std::string sessionId;
    DocumentDigest document;
    std::vector<ManifestEntry> entries;
    std::string captureStart;  // RFC 3339 UTC
    std::string captureEnd;
    int padType = 0;
    std::string companionVersion;
    std::vector<std::string> channels;
    ManifestSampling sampling;
    std::string signatory, reason, location;  // all empty: no "signer"
};

/// "2026-12-25T16:26:22.123Z".
std::string Rfc3339Utc(std::chrono::system_clock::time_point when);

/// A manifest entry for bytes held in memory (a data entry of the result).
ManifestEntry EntryForBytes(const std::string& name, const void* data, std::size_t n);
/// One for a file; the entry's name is the file's name without its folder.
Status EntryForFile(const std::string& path, ManifestEntry& entry);

/// kBadManifest, naming the field, when a field is missing or malformed.
Status ManifestJson(const Manifest& manifest, std::string& canonical);
/// Reads a manifest; text that is not exactly the canonical form is refused.
Status ParseManifest(std::string_view text, Manifest& manifest);

/// A plain file name: not empty, no folder separators, not "." or "..".
bool IsPlainFileName(std::string_view name);

}  // namespace evidence
