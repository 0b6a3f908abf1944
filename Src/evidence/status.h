// status.h: how the evidence functions fail (a code and a text), and the buffers that hold
// secrets and wipe themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace evidence {

// Stable numbers: the C interface hands them to hosts as they are.
enum class Code : int {
    kOk = 0,
    kFileMissing = 1,     // a named file does not exist
    kFileUnreadable = 2,  // it exists but could not be read
    kFileUnwritable = 3,
    kWrongKeyType = 4,  // a key of another kind or algorithm than the call needs
    kWrongKeyLength = 5,
    kBadEncoding = 6,   // base64, bech32, hex or the file's line layout is broken
    kBadChecksum = 7,   // a key file's own checksum does not hold
    kKeyEncrypted = 8,  // a password-protected key, which this module does not open
    kKeyMismatch = 9,   // signature made with another key, or no identity opens the envelope
    kBadSignature = 10,
    kBadEnvelope = 11,  // not an envelope, or it was altered or cut short
    kBadManifest = 12,  // not a manifest, or not in its canonical form
    kBadJson = 13,
    kDigestMismatch = 14,  // a file's digest differs from the manifest's
    kBadArgument = 15,
    kCryptoFailure = 16,  // libgcrypt refused an operation it should do
};

struct Status {
    Code code = Code::kOk;
    std::string text;
    bool ok() const { return code == Code::kOk; }
};

inline Status Ok() { return {}; }
inline Status Fail(Code code, std::string text) { return {code, std::move(text)}; }

/// A short fixed name for each code ("file missing", "bad signature", ...).
const char* CodeName(Code code);

/// Overwrites n bytes in a way the compiler may not drop.
void Wipe(void* data, std::size_t n);

// An allocator that wipes what it gives back, so that a vector of secrets leaves nothing behind
// when it grows, shrinks or dies.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) {
        Wipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const WipingAllocator<U>&) const {
        return false;
    }
};

using Bytes = std::vector<std::uint8_t>;
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace evidence
