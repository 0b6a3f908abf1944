// files.h: whole-file reads and writes with the evidence codes, for keys, manifests and
// envelopes. Paths are UTF-8.
#pragma once

#include <string>

#include "evidence/status.h"

namespace evidence {

Status ReadFileBytes(const std::string& path, Bytes& out);
Status ReadSecretFile(const std::string& path, SecretBytes& out);
Status WriteFileBytes(const std::string& path, const void* data, std::size_t n);
/// The file's digest in lowercase hex, read in pieces.
Status HashFile(const std::string& path, const std::string& algorithm, std::string& hex);

}  // namespace evidence
