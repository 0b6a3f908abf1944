// manifest.cpp: building, checking and reading manifests.
#include "evidence/manifest.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "evidence/canonical_json.h"
#include "evidence/crypto.h"
#include "evidence/encoding.h"
#include "evidence/files.h"
#include "evidence/session_id.h"

namespace evidence {

const char kManifestFormat[] = "vlqx-evidence-manifest/1";

namespace {

using nlohmann::json;

// Days since 1970-01-01 to a civil date (proleptic Gregorian), as H. Hinnant's days_from_civil
// inverse: no dependence on the C library's time zone functions.
void CivilFromDays(long long z, int* year, unsigned* month, unsigned* day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int>(yoe + era * 400 + (*month <= 2));
}

bool IsTimestamp(const std::string& t) {
    // YYYY-MM-DDTHH:MM:SS, optional .fraction, then Z.
    static const char kShape[] = "dddd-dd-ddTdd:dd:dd";
    if (t.size() < 20) return false;
    for (std::size_t i = 0; i < 19; ++i) {
        if (kShape[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != kShape[i]) return false;
    }
    std::size_t i = 19;
    if (t[i] == '.') {
        ++i;
        std::size_t digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
        if (digits == 0) return false;
    }
    return i + 1 == t.size() && t[i] == 'Z';
}

Status Bad(const std::string& field, const std::string& why) {
    return Fail(Code::kBadManifest, "manifest field '" + field + "' " + why);
}

Status Check(const Manifest& m) {
    if (!IsSessionIdText(m.sessionId)) return Bad("session", "is not a lowercase UUID");
    std::size_t bytes = 0;
    if (!DigestKnown(m.document.alg, &bytes))
        return Bad("document.alg", "names no known digest: '" + m.document.alg + "'");
    if (!IsLowerHex(m.document.hex, bytes))
        return Bad("document.digest",
                   "is not " + std::to_string(bytes * 2) + " lowercase hex digits");
    std::set<std::string> names;
    for (const ManifestEntry& e : m.entries) {
        if (!IsPlainFileName(e.name))
            return Bad("entries", "holds a name that is not a plain file name: '" + e.name + "'");
        if (!names.insert(e.name).second) return Bad("entries", "names '" + e.name + "' twice");
        if (!IsLowerHex(e.sha256, 32))
            return Bad("entries", "holds a digest that is not SHA-256 hex for '" + e.name + "'");
    }
    if (!IsTimestamp(m.captureStart)) return Bad("capture.start", "is not an RFC 3339 UTC time");
    if (!IsTimestamp(m.captureEnd)) return Bad("capture.end", "is not an RFC 3339 UTC time");
    for (const std::string& c : m.channels)
        if (c.empty()) return Bad("channels", "holds an empty name");
    return Ok();
}

bool HasSigner(const Manifest& m) {
    return !m.signatory.empty() || !m.reason.empty() || !m.location.empty();
}

bool GetString(const json& object, const char* name, std::string* out) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
}

bool HasOnly(const json& object, std::initializer_list<const char*> names) {
    if (!object.is_object() || object.size() != names.size()) return false;
    for (const char* n : names)
        if (!object.contains(n)) return false;
    return true;
}

json SamplingJson(const ManifestSampling& m) {
    return {{"events", m.events},
            {"samples", m.samples},
            {"medianIntervalUs", m.medianIntervalUs},
            {"minIntervalUs", m.minIntervalUs},
            {"rateHz", m.rateHz},
            {"dpi", m.dpi},
            {"serial", m.serial}};
}

bool ParseSampling(const json& v, ManifestSampling* out) {
    if (!HasOnly(v, {"events", "samples", "medianIntervalUs", "minIntervalUs", "rateHz", "dpi",
                     "serial"}) ||
        !GetString(v, "serial", &out->serial))
        return false;
    const struct {
        const char* name;
        long long* value;
    } counts[] = {{"events", &out->events},
                  {"samples", &out->samples},
                  {"medianIntervalUs", &out->medianIntervalUs},
                  {"minIntervalUs", &out->minIntervalUs},
                  {"rateHz", &out->rateHz},
                  {"dpi", &out->dpi}};
    for (const auto& c : counts) {
        if (!v[c.name].is_number_integer() || v[c.name].get<long long>() < 0) return false;
        *c.value = v[c.name].get<long long>();
    }
    out->present = true;
    return true;
}

}  // namespace

std::string Rfc3339Utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    long long days = ms / 86400000;
    long long rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    int year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day,
                  static_cast<int>(rest / 3600000), static_cast<int>(rest / 60000 % 60),
                  static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
    return text;
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    return true;
}

ManifestEntry EntryForBytes(const std::string& name, const void* data, std::size_t n) {
    Digest32 d = Sha256(data, n);
    return {name, Hex(d.data(), d.size())};
}

Status EntryForFile(const std::string& path, ManifestEntry& entry) {
    std::string hex;
    Status s = HashFile(path, "sha256", hex);
    if (!s.ok()) return s;
    entry.name = std::filesystem::u8path(path).filename().u8string();
    entry.sha256 = hex;
    return Ok();
}

Status ManifestJson(const Manifest& m, std::string& canonical) {
    Status s = Check(m);
    if (!s.ok()) return s;
    json entries = json::array();
    for (const ManifestEntry& e : m.entries)
        entries.push_back({{"name", e.name}, {"sha256", e.sha256}});
    json value = {
        {"format", kManifestFormat},
        {"session", m.sessionId},
        {"document", {{"alg", m.document.alg}, {"digest", m.document.hex}}},
        {"entries", entries},
        {"capture", {{"start", m.captureStart}, {"end", m.captureEnd}}},
        {"pad", {{"type", m.padType}}},
        {"companion", {{"version", m.companionVersion}}},
        {"channels", m.channels},
    };
    if (m.sampling.present) value["sampling"] = SamplingJson(m.sampling);
    if (HasSigner(m))
        value["signer"] = {
            {"signatory", m.signatory}, {"reason", m.reason}, {"location", m.location}};
    s = CanonicalJson(value, canonical);
    if (!s.ok()) return Fail(Code::kBadManifest, "manifest: " + s.text);
    return Ok();
}

Status ParseManifest(std::string_view text, Manifest& m) {
    std::string canonical;
    Status s = CanonicalizeJsonText(text, canonical);
    if (!s.ok()) return Fail(Code::kBadManifest, "manifest: " + s.text);
    // Anything but the canonical bytes could carry a second reading of the same fields.
    if (canonical != text) return Fail(Code::kBadManifest, "manifest is not in canonical form");
    json v = json::parse(canonical);
    // Manifests of earlier builds have no sampling; one that has it is checked as any field.
    const bool sampled = v.is_object() && v.contains("sampling");
    json sampling = sampled ? v["sampling"] : json();
    if (sampled) v.erase("sampling");
    const bool signer = v.is_object() && v.contains("signer");
    if (!(signer ? HasOnly(v, {"format", "session", "document", "entries", "capture", "pad",
                               "companion", "channels", "signer"})
                 : HasOnly(v, {"format", "session", "document", "entries", "capture", "pad",
                               "companion", "channels"})))
        return Fail(Code::kBadManifest, "manifest fields are not the expected set");
    Manifest out;
    if (signer) {
        const json& who = v["signer"];
        if (!HasOnly(who, {"signatory", "reason", "location"}) ||
            !GetString(who, "signatory", &out.signatory) ||
            !GetString(who, "reason", &out.reason) || !GetString(who, "location", &out.location))
            return Bad("signer", "is not {signatory, reason, location}");
        // Written only when one is given: an empty one has a second form, its absence.
        if (!HasSigner(out)) return Bad("signer", "names nobody");
    }
    std::string format;
    if (!GetString(v, "format", &format) || format != kManifestFormat)
        return Bad("format", "is not " + std::string(kManifestFormat));
    if (!GetString(v, "session", &out.sessionId)) return Bad("session", "is missing");
    const json& doc = v["document"];
    if (!HasOnly(doc, {"alg", "digest"}) || !GetString(doc, "alg", &out.document.alg) ||
        !GetString(doc, "digest", &out.document.hex))
        return Bad("document", "is not {alg, digest}");
    if (!v["entries"].is_array()) return Bad("entries", "is not a list");
    for (const json& e : v["entries"]) {
        ManifestEntry entry;
        if (!HasOnly(e, {"name", "sha256"}) || !GetString(e, "name", &entry.name) ||
            !GetString(e, "sha256", &entry.sha256))
            return Bad("entries", "holds an entry that is not {name, sha256}");
        out.entries.push_back(entry);
    }
    const json& capture = v["capture"];
    if (!HasOnly(capture, {"start", "end"}) || !GetString(capture, "start", &out.captureStart) ||
        !GetString(capture, "end", &out.captureEnd))
        return Bad("capture", "is not {start, end}");
    const json& pad = v["pad"];
    if (!HasOnly(pad, {"type"}) || !pad["type"].is_number_integer())
        return Bad("pad", "is not {type}");
    long long type = pad["type"].get<long long>();
    if (type < INT32_MIN || type > INT32_MAX) return Bad("pad.type", "is out of range");
    out.padType = static_cast<int>(type);
    const json& companion = v["companion"];
    if (!HasOnly(companion, {"version"}) || !GetString(companion, "version", &out.companionVersion))
        return Bad("companion", "is not {version}");
    if (!v["channels"].is_array()) return Bad("channels", "is not a list");
    for (const json& c : v["channels"]) {
        if (!c.is_string()) return Bad("channels", "holds a value that is not text");
        out.channels.push_back(c.get<std::string>());
    }
    if (sampled && !ParseSampling(sampling, &out.sampling))
        return Bad("sampling",
                   "is not {events, samples, medianIntervalUs, minIntervalUs, "
                   "rateHz, dpi, serial} of counts and text");
    s = Check(out);
    if (!s.ok()) return s;
    m = std::move(out);
    return Ok();
}

}  // namespace evidence
