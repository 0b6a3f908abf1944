// evidence_fuzz.cpp: the evidence readers on untrusted bytes: envelopes, manifests, signature and
// key files. The first byte picks the reader; the envelope reader holds the identity the seed
// envelopes were sealed to, so mutations reach the payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/age.h"
#include "evidence/canonical_json.h"
#include "evidence/manifest.h"
#include "evidence/minisign.h"

namespace {

// The identity of the seed envelopes (fuzz/corpus/evidence_fuzz/): a fixed test key.
const std::uint8_t kIdentity[32] = {1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                    23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0: {
            std::vector<evidence::AgeIdentity> ids(1);
            ids[0].key.assign(kIdentity, kIdentity + 32);
            evidence::SecretBytes plain;
            evidence::AgeOpen(ids, text.data(), text.size(), plain);
            break;
        }
        case 1: {
            evidence::Manifest manifest;
            evidence::ParseManifest(text, manifest);
            break;
        }
        case 2: {
            std::string out;
            evidence::CanonicalizeJsonText(text, out);
            break;
        }
        case 3: {
            evidence::MinisignPublicKey key;
            evidence::MinisignVerify(key, "m", 1, text, nullptr);
            evidence::ParseMinisignPublicKey(text, key);
            break;
        }
        default: {
            evidence::MinisignSecretKey key;
            evidence::ParseMinisignSecretKey(text, key);
            std::vector<evidence::AgeIdentity> ids;
            evidence::ParseAgeIdentities(text, ids);
            break;
        }
    }
    return 0;
}
