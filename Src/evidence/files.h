// files.h: whole-file reads and writes with the evidence codes, for keys, manifests and
// envelopes. Paths are UTF-8. Every read takes a regular file only and never waits to open it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "evidence/status.h"

namespace evidence {

// The most a file of each kind may hold; a larger one is refused (kFileUnreadable) unread.
/// A minisign key: about 110 bytes public, 350 secret, and a comment line of the user's.
constexpr std::size_t kMaxKeyFileBytes = 1024;
/// An age recipients or identity file: up to kMaxAgeStanzas keys of about 75 bytes, with
/// comments and the public key lines age-keygen writes beside each identity.
constexpr std::size_t kMaxAgeKeysFileBytes = 16 * 1024;
/// A minisign signature: its trusted comment may be up to 8 KiB.
constexpr std::size_t kMaxSignatureFileBytes = 16 * 1024;
/// A manifest lists a handful of files; a megabyte is far beyond any real one.
constexpr std::size_t kMaxManifestFileBytes = 1024 * 1024;
constexpr std::size_t kAnySize = SIZE_MAX;

Status ReadFileBytes(const std::string& path, Bytes& out, std::size_t maxBytes = kAnySize);
Status ReadSecretFile(const std::string& path, SecretBytes& out, std::size_t maxBytes = kAnySize);
Status ReadFileText(const std::string& path, std::string& out, std::size_t maxBytes = kAnySize);
Status WriteFileBytes(const std::string& path, const void* data, std::size_t n);
/// The file's digest in lowercase hex, read in pieces. followLinks off: a name that is a link
/// is refused rather than read through.
Status HashFile(const std::string& path, const std::string& algorithm, std::string& hex,
                bool followLinks = true);

}  // namespace evidence
