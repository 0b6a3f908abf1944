// files.cpp: file reads and writes.
#include "evidence/files.h"

#include <filesystem>
#include <fstream>

#include "evidence/crypto.h"

namespace evidence {
namespace {

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

template <class Out>
Status ReadInto(const std::string& path, Out& out) {
    std::error_code error;
    std::filesystem::path p = PathOf(path);
    if (!std::filesystem::exists(p, error)) return Fail(Code::kFileMissing, "no file " + path);
    if (std::filesystem::is_directory(p, error))
        return Fail(Code::kFileUnreadable, path + " is a folder");
    std::ifstream in(p, std::ios::binary);
    if (!in) return Fail(Code::kFileUnreadable, "cannot open " + path);
    out.clear();
    char buffer[16384];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.insert(out.end(), buffer, buffer + in.gcount());
        if (!in) break;
    }
    Wipe(buffer, sizeof buffer);
    if (in.bad()) return Fail(Code::kFileUnreadable, "cannot read " + path);
    return Ok();
}

}  // namespace

Status ReadFileBytes(const std::string& path, Bytes& out) { return ReadInto(path, out); }
Status ReadSecretFile(const std::string& path, SecretBytes& out) { return ReadInto(path, out); }

Status WriteFileBytes(const std::string& path, const void* data, std::size_t n) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    if (!out) return Fail(Code::kFileUnwritable, "cannot create " + path);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    out.close();
    if (!out) return Fail(Code::kFileUnwritable, "cannot write " + path);
    return Ok();
}

Status HashFile(const std::string& path, const std::string& algorithm, std::string& hex) {
    std::error_code error;
    std::filesystem::path p = PathOf(path);
    if (!std::filesystem::is_regular_file(p, error))
        return Fail(Code::kFileMissing, "no file " + path);
    std::ifstream in(p, std::ios::binary);
    if (!in) return Fail(Code::kFileUnreadable, "cannot open " + path);
    Hasher hasher;
    Status status = HasherStart(algorithm, &hasher);
    if (!status.ok()) return status;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        HasherWrite(&hasher, buffer, static_cast<std::size_t>(in.gcount()));
        if (!in) break;
    }
    if (in.bad()) {
        HasherDrop(&hasher);
        return Fail(Code::kFileUnreadable, "cannot read " + path);
    }
    hex = HasherFinishHex(&hasher);
    return Ok();
}

}  // namespace evidence
