// files.cpp: file reads and writes.
#include "evidence/files.h"

#include <filesystem>
#include <fstream>

#include "evidence/crypto.h"
#include "evidence/file_os.h"

namespace evidence {
namespace {

std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

template <class Out>
Status ReadInto(const std::string& path, Out& out, std::size_t maxBytes) {
    FileHandle file = 0;
    Status s = OpenRegularFile(path, true, &file);
    if (!s.ok()) return s;
    out.clear();
    char buffer[16384];
    for (;;) {
        const long long got = ReadFileSome(file, buffer, sizeof buffer);
        if (got < 0) {
            s = Fail(Code::kFileUnreadable, "cannot read " + path);
            break;
        }
        if (got == 0) break;
        if (static_cast<std::size_t>(got) > maxBytes - out.size()) {
            s = Fail(Code::kFileUnreadable,
                     path + " is larger than " + std::to_string(maxBytes) + " bytes");
            break;
        }
        out.insert(out.end(), buffer, buffer + got);
    }
    Wipe(buffer, sizeof buffer);
    CloseFileHandle(file);
    if (!s.ok()) out.clear();
    return s;
}

}  // namespace

Status ReadFileBytes(const std::string& path, Bytes& out, std::size_t maxBytes) {
    return ReadInto(path, out, maxBytes);
}
Status ReadSecretFile(const std::string& path, SecretBytes& out, std::size_t maxBytes) {
    return ReadInto(path, out, maxBytes);
}
Status ReadFileText(const std::string& path, std::string& out, std::size_t maxBytes) {
    return ReadInto(path, out, maxBytes);
}

Status WriteFileBytes(const std::string& path, const void* data, std::size_t n) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    if (!out) return Fail(Code::kFileUnwritable, "cannot create " + path);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    out.close();
    if (!out) return Fail(Code::kFileUnwritable, "cannot write " + path);
    return Ok();
}

Status HashFile(const std::string& path, const std::string& algorithm, std::string& hex,
                bool followLinks) {
    FileHandle file = 0;
    Status s = OpenRegularFile(path, followLinks, &file);
    if (!s.ok()) return s;
    Hasher hasher;
    s = HasherStart(algorithm, &hasher);
    if (!s.ok()) {
        CloseFileHandle(file);
        return s;
    }
    char buffer[65536];
    long long got;
    while ((got = ReadFileSome(file, buffer, sizeof buffer)) > 0)
        HasherWrite(&hasher, buffer, static_cast<std::size_t>(got));
    CloseFileHandle(file);
    if (got < 0) {
        HasherDrop(&hasher);
        return Fail(Code::kFileUnreadable, "cannot read " + path);
    }
    hex = HasherFinishHex(&hasher);
    return Ok();
}

}  // namespace evidence
